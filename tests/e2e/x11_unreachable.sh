#!/usr/bin/env bash
# An X server that is gone, refuses the connection or never answers: the
# helper gives its messages within the commands' time limits and never hangs.
# `sources` still answers (no displays, no windows, the fallback message);
# `thumbnail` fails with the listing's message. A server that refuses us
# never gets its own reason onto our standard error beside our messages.
set -uo pipefail
helper=$1
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset XAUTHORITY WAYLAND_DISPLAY
export XDG_RUNTIME_DIR=$tmp HOME=$tmp

permission="Screen Recording is not allowed for the app that runs vorn's recorder (in development this is Electron.app). Allow it in System Settings > Privacy & Security > Screen & System Audio Recording, then quit and reopen the app."
advice="Screen Recording may be off for the app that runs vorn's recorder (in development this is Electron.app), or macOS's screen capture service is busy. Check System Settings > Privacy & Security > Screen & System Audio Recording, then try again."
fallback="Window titles need Screen Recording: $permission"

# run <command...>: the helper with a generous outer bound, so that a hang
# fails the test instead of stalling it; sets rc, out, err.
run() {
  rc=0
  timeout 60 "$helper" "$@" >"$tmp/out" 2>"$tmp/err" || rc=$?
  [ "$rc" != 124 ] || fail "$* hung with DISPLAY=$DISPLAY"
  out=$(cat "$tmp/out")
  err=$(cat "$tmp/err")
}

expect_empty_sources() {
  run sources
  [ "$rc" = 0 ] || fail "sources exited $rc with DISPLAY=$DISPLAY"
  [ "$err" = "$fallback" ] || fail "sources said: $err"
  case $out in '{"displays":[],"windows":[],"cameras":[],"mics":'*) ;; *) fail "sources printed: $out" ;; esac
}

# 1. Nobody listens: a display number without a server.
n=900
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
export DISPLAY=:$n
expect_empty_sources
run thumbnail display 1 "$tmp/x.png"
[ "$rc" = 1 ] || fail "thumbnail without a server exited $rc"
case $err in
  "Listing what is on screen failed: Cannot connect to the X server at :$n ("*"). (ScreenCapture -3802). $advice") ;;
  *) fail "thumbnail without a server said: $err" ;;
esac
[ -z "$out" ] || fail "thumbnail printed $out"

# 2. A server that takes the connection and never says a word.
/usr/bin/python3 - "$tmp/port" <<'EOF' &
import socket, sys, time
for n in range(600, 1000):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", 6000 + n))
    except OSError:
        s.close()
        continue
    s.listen(8)
    open(sys.argv[1] + ".tmp", "w").write(str(n))
    import os; os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    time.sleep(3600)
EOF
pids+=($!)
for _ in $(seq 100); do [ -s "$tmp/port" ] && break; sleep 0.05; done
[ -s "$tmp/port" ] || fail "the silent server did not start"
export DISPLAY=127.0.0.1:$(cat "$tmp/port")
run thumbnail display 1 "$tmp/x.png"
[ "$rc" = 1 ] || fail "thumbnail with a silent server exited $rc"
[ "$err" = "Listing what is on screen got no answer from macOS in 8 s. $advice" ] || fail "silent server: $err"
expect_empty_sources

# 3. A server that wants credentials we do not have, then with them.
xauth -q -f "$tmp/server.auth" add :0 MIT-MAGIC-COOKIE-1 "$(mcookie)" 2>/dev/null
Xvfb -displayfd 3 -auth "$tmp/server.auth" -nolisten tcp -noreset -screen 0 640x480x24 3>"$tmp/displayfd" \
  </dev/null >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -s "$tmp/displayfd" ] && break; sleep 0.05; done
[ -s "$tmp/displayfd" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$tmp/displayfd")
export XAUTHORITY=$tmp/none.auth
: >"$XAUTHORITY"
run thumbnail display 1 "$tmp/x.png"
[ "$rc" = 1 ] && [ "$err" = "$permission" ] || fail "refused connection: status $rc, $err"
expect_empty_sources
# The checks of XInput 2 connect too: their refusal is ours to word, not
# libxcb's ("Authorization required, but no authorization protocol specified").
for command in perm "request accessibility"; do
  run $command
  [ "$rc" = 0 ] && [ -z "$err" ] || fail "$command with a refused connection: status $rc, said: $err"
done
accessibility="Accessibility permission is missing (vorn needs it to see what you click and type). Grant it in System Settings > Privacy & Security > Accessibility (turn on vorn)."
rc=0
echo '{"outDir":"'"$tmp"'/take","target":{"kind":"display"}}' | timeout 60 "$helper" record >"$tmp/out" 2>"$tmp/err" || rc=$?
[ "$rc" = 1 ] && [ "$(cat "$tmp/err")" = "$accessibility" ] ||
  fail "record with a refused connection: status $rc, said: $(cat "$tmp/err")"
export XAUTHORITY=$tmp/client.auth
xauth -q -f "$XAUTHORITY" add "$DISPLAY" MIT-MAGIC-COOKIE-1 "$(xauth -f "$tmp/server.auth" list | awk '{print $3}')" 2>/dev/null
run sources
[ "$rc" = 0 ] && [ -z "$err" ] || fail "sources with credentials: status $rc, $err"
id=$(/usr/bin/python3 -c 'import json,sys; print(json.loads(sys.argv[1])["displays"][0]["id"])' "$out") ||
  fail "sources with credentials printed $out"
run thumbnail display "$id" "$tmp/ok.png" 320
[ "$rc" = 0 ] || fail "thumbnail with credentials: status $rc, $err"
[ "$(/usr/bin/python3 "$here/lib/png_pixels.py" "$tmp/ok.png")" = 320x240 ] || fail "thumbnail with credentials has the wrong size"
echo "unreachable ok"
