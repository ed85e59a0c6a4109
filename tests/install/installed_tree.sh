#!/usr/bin/env bash
# cmake --install into a fresh prefix: the executable in bin/, its two
# modules in lib/<multiarch>/vorn-recorder-helper/ (not beside it), the manual
# page; nothing that points into the build tree (no RPATH/RUNPATH). The
# installed helper, run from another folder, answers --version and loads both
# modules from its own tree: a poster (media module) and a transcript of
# spoken words (speech module). The e2e scripts then run against this tree.
#   installed_tree.sh BUILD_DIR PREFIX VERSION
set -uo pipefail
build=$1 prefix=$2 version=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install"
helper=$prefix/bin/vorn-recorder-helper
[ -x "$helper" ] || fail "no executable at $helper"
modules=$(find "$prefix" -path '*/vorn-recorder-helper/vorn-*.so' -printf '%P\n' | sort | paste -sd' ')
case $modules in
  "lib/vorn-recorder-helper/vorn-media.so lib/vorn-recorder-helper/vorn-speech.so" | \
  "lib/"*"-linux-"*"/vorn-recorder-helper/vorn-media.so lib/"*"-linux-"*"/vorn-recorder-helper/vorn-speech.so") ;;
  *) fail "modules installed as: '$modules'" ;;
esac
[ -f "$prefix/share/man/man1/vorn-recorder-helper.1.gz" ] || fail "no manual page"
for file in "$helper" "$prefix"/lib/*vorn-recorder-helper/vorn-*.so "$prefix"/lib/*/vorn-recorder-helper/vorn-*.so; do
  [ -e "$file" ] || continue
  if readelf -d "$file" | grep -E 'RPATH|RUNPATH'; then fail "$file carries a library path"; fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

[ "$("$helper" --version)" = "vorn-recorder-helper $version" ] || fail "--version: $("$helper" --version 2>&1)"

# The media module: a poster of a small movie.
"$VORN_MOVIE_FIXTURE" make movie.mp4 --frames 10 >/dev/null || fail "fixture movie"
out=$("$helper" poster movie.mp4 0 poster.png 2>&1) || fail "poster: $out"
[ "$out" = '{"ok":true,"path":"poster.png"}' ] && [ -s poster.png ] || fail "poster said: $out"

# The speech module: spoken words, written back.
flite -voice rms -t "one two three" -o speech.wav || fail "flite"
out=$("$helper" transcribe speech.wav en-US 2>&1) || fail "transcribe: $out"
grep -q '"locale":"en-US"' <<<"$out" && grep -q '"words":\[{' <<<"$out" || fail "transcribe said: $out"
echo "installed tree ok: $prefix"
