#!/usr/bin/env bash
# The media module (vorn-media.so, FFmpeg's container and codec layer): the
# helper does not link it, commands that never touch a movie run without it,
# and a command that needs it says plainly that it is missing or broken,
# exit 1. The helper is copied into a folder of its own: it looks for the
# module only from its own path (beside itself, or in an installed tree's lib
# folder), never where the build put it.
set -uo pipefail
helper=$(realpath "$1")
module=$(dirname "$helper")/vorn-media.so
fixture=${VORN_MOVIE_FIXTURE:-$(dirname "$helper")/tests/movie_fixture}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# expect <name> <status> <stdout> <stderr> -- command...
expect() {
  local name=$1 status=$2 out=$3 err=$4
  shift 5
  "$@" >"$tmp/out" 2>"$tmp/err"
  local got=$?
  [ "$got" = "$status" ] || fail "$name: status $got, expected $status ($(cat "$tmp/err"))"
  [ "$(cat "$tmp/out")" = "$out" ] || fail "$name: stdout '$(cat "$tmp/out")', expected '$out'"
  [ "$(cat "$tmp/err")" = "$err" ] || fail "$name: stderr '$(cat "$tmp/err")', expected '$err'"
}

[ -f "$module" ] || fail "no module beside the built helper at $module"
if readelf -d "$helper" | grep -E 'NEEDED.*lib(avformat|avcodec)' >&2; then
  fail "the helper links FFmpeg's container or codec library itself"
fi

"$fixture" make "$tmp/take.mp4" --frames 30 || { echo "FAIL: fixture"; exit 1; }
mkdir "$tmp/alone"
cp "$helper" "$tmp/alone/vorn-recorder-helper"
alone=$tmp/alone/vorn-recorder-helper
missing="The media module $tmp/alone/vorn-media.so could not be loaded: cannot open shared object file: No such file or directory"

# Without the module: what needs no movie runs, what needs one is refused.
"$alone" perm >"$tmp/out" 2>&1 || fail "perm without the module: $(cat "$tmp/out")"
expect "poster, no module" 1 '' "$missing" -- "$alone" poster "$tmp/take.mp4" 0 "$tmp/p.png"
expect "trim, no module" 1 '' "$missing" -- "$alone" trim "$tmp/take.mp4" 0 500 "$tmp/t.mp4"
[ -e "$tmp/p.png" ] || [ -e "$tmp/t.mp4" ] && fail "an output was left behind"

# A file of that name that is no module.
echo "not a library" >"$tmp/alone/vorn-media.so"
"$alone" poster "$tmp/take.mp4" 0 "$tmp/p.png" >"$tmp/out" 2>"$tmp/err"
status=$?
[ "$status" = 1 ] || fail "poster, broken module: status $status"
grep -q "^The media module $tmp/alone/vorn-media.so could not be loaded: .\+" "$tmp/err" ||
  fail "poster, broken module: stderr '$(cat "$tmp/err")'"

# The real module beside the copy is found there.
cp "$module" "$tmp/alone/vorn-media.so"
expect "poster beside its module" 0 '{"ok":true,"path":"'"$tmp/p.png"'"}' '' -- \
  "$alone" poster "$tmp/take.mp4" 0 "$tmp/p.png"

[ "$failures" = 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "media module: all passed"
