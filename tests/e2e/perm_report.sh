#!/usr/bin/env bash
# perm and request on the headless desktop: the report's keys, order and
# types, each key's real source (a display that cannot be reached, an
# accessibility bus that is not running), the preflight switch, and the
# message for an unknown kind.
set -euo pipefail
helper=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/desktop.sh"

fail() { echo "FAIL: $*" >&2; exit 1; }

# check_report JSON-LINE EXPECTED-SCREEN EXPECTED-ACCESSIBILITY
check_report() {
  /usr/bin/python3 - "$@" <<'EOF'
import json, sys
line, screen, ax = sys.argv[1], sys.argv[2] == "true", sys.argv[3] == "true"
r = json.loads(line)
assert list(r) == ["screen", "accessibility", "microphone", "camera", "secureInput"], list(r)
assert r["screen"] is screen, ("screen", r)
assert r["accessibility"] is ax, ("accessibility", r)
assert r["microphone"] in ("granted", "denied", "undetermined"), r
assert r["camera"] in ("granted", "denied", "undetermined"), r
assert "secureInput" in r and r["secureInput"] is None, r
EOF
}

desktop_start

# Everything there: the virtual microphone makes the audio server's answer "granted".
report=$("$helper" perm)
check_report "$report" true true || fail "perm on the desktop: $report"
grep -q '"microphone":"granted"' <<<"$report" || fail "virtmic not seen: $report"
[ "$(grep -c . <<<"$report")" = 1 ] || fail "perm printed more than one line"

# An X server that cannot be reached: the screen test and XInput 2 fail.
report=$(DISPLAY=:999 "$helper" perm)
check_report "$report" false false || fail "perm without a display: $report"
# ... unless only the preflight is asked for; "0" is not "1".
report=$(DISPLAY=:999 VORN_PERM_PREFLIGHT_ONLY=1 "$helper" perm)
check_report "$report" true false || fail "preflight only: $report"
report=$(DISPLAY=:999 VORN_PERM_PREFLIGHT_ONLY=0 "$helper" perm)
check_report "$report" false false || fail "preflight switch 0: $report"

# No audio server at all: nothing can be asked.
report=$(PULSE_SERVER=unix:/nonexistent "$helper" perm)
grep -q '"microphone":"undetermined"' <<<"$report" || fail "no audio server: $report"

for kind in screen microphone camera; do
  report=$("$helper" request "$kind")
  check_report "$report" true true || fail "request $kind: $report"
done

# An unknown kind: the message, status 1, no report.
set +e
stdout=$("$helper" request speaker 2>"$DESKTOP_DIR/err")
status=$?
set -e
[ "$status" = 1 ] || fail "request speaker exited $status"
[ -z "$stdout" ] || fail "request speaker printed a report: $stdout"
expected='Unknown permission "speaker": use screen, accessibility, microphone or camera.'
[ "$(cat "$DESKTOP_DIR/err")" = "$expected" ] || fail "request speaker said: $(cat "$DESKTOP_DIR/err")"

# A capture service that never answers counts as no screen access, within
# the listing's bound.
report=$(VORN_TEST_SCREEN_HANG=1 "$helper" perm)
check_report "$report" false true || fail "perm with a hung capture service: $report"

# A session bus without the accessibility bus: perm does not start it,
# request accessibility does (and the report after it says so).
# Last, because the accessibility bus started there replaces the desktop's
# root-window entry; its own runtime directory keeps its socket apart.
bus_dir=$(mktemp -d "$DESKTOP_DIR/bus.XXXX")
XDG_RUNTIME_DIR=$bus_dir dbus-daemon --session --nofork --nopidfile --address="unix:path=$bus_dir/socket" --print-address=3 \
  3>"$bus_dir/address" </dev/null >/dev/null 2>&1 &
bus_pid=$!
desktop_track "$bus_pid"
desktop_wait_for "a second session bus" grep -q . "$bus_dir/address"
other_bus=$(head -n1 "$bus_dir/address")
report=$(DBUS_SESSION_BUS_ADDRESS=$other_bus "$helper" perm)
check_report "$report" true false || fail "perm with no accessibility bus: $report"
report=$(DBUS_SESSION_BUS_ADDRESS=$other_bus "$helper" request accessibility)
check_report "$report" true true || fail "request accessibility: $report"
desktop_close "$bus_pid"  # the accessibility bus it started ends with it

desktop_stop
echo "perm report ok"
