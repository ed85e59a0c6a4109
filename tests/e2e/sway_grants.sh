#!/usr/bin/env bash
# `sources`, `perm`, `request screen`, `thumbnail` and a window take on a
# wlroots desktop (headless sway; its portal shows no dialog and keeps the
# grant it gives): windows are listed from the compositor with title, app id
# and process; `perm` asks nothing and says false until a grant is kept;
# `request screen` gets one; a window's thumbnail and take show the part of
# the output the window covers.
set -uo pipefail
helper=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/common.sh"
source "$here/../../scripts/desktop-sway.sh"
source "$here/lib/wayland/grants.sh"
source "$here/lib/wayland/take_checks.sh"
png() { /usr/bin/python3 "$here/lib/png_pixels.py" "$@"; }
json() { /usr/bin/python3 -c 'import json,sys; j=json.load(sys.stdin); print(eval(sys.argv[1]))' "$1"; }

desktop_sway_start || { echo "FAIL the desktop did not start"; exit 1; }
cd "$tmp" || exit 1
# Two tiled windows side by side: the moving client on the left, a terminal
# on the right.
desktop_wayland_client --bg '#ffee00' --bar '#0022ff' || { echo "FAIL no client"; exit 1; }
foot --title "Foot window" sleep 600 </dev/null >/dev/null 2>&1 &
desktop_track $!
foot_pid=$!
desktop_wait_for "the terminal" bash -c 'swaymsg -t get_tree | grep -q "\"Foot window\""' || fail "no terminal"

sources=$("$helper" sources)
window() { json "[(w['x'],w['y'],w['w'],w['h'],w['pid'],w['app'],w['bundleId']) for w in j['windows'] if w['title']=='$1']" <<<"$sources"; }
[ "$(window "Foot window")" = "[(960, 0, 960, 1080, $foot_pid, 'Foot', 'foot')]" ] || fail "terminal: $sources"
[ "$(window "Moving client")" = "[(0, 0, 960, 1080, $DESKTOP_CLIENT_PID, 'moving_client.py', 'moving_client.py')]" ] ||
  fail "client: $sources"
display=$(json 'j["displays"][0]["id"]' <<<"$sources")
client=$(json "[w['id'] for w in j['windows'] if w['title']=='Moving client'][0]" <<<"$sources")

# No grant yet: refused without asking.
[ "$("$helper" perm | json 'j["screen"]')" = False ] || fail "perm before a grant"
rc=0
"$helper" thumbnail display "$display" none.png 640 >/dev/null 2>&1 || rc=$?
[ "$rc" = 1 ] || fail "thumbnail without a grant: $rc"

# The request gets the grant (no dialog on this desktop), kept privately.
"$helper" request screen >request.out 2>request.err || fail "request screen: $(cat request.err)"
[ "$(json 'j["screen"]' <request.out)" = True ] || fail "request: $(cat request.out) $(cat request.err)"
grep -Eqx '[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}' "$(grant_folder)/screencast-monitor.token" ||
  fail "no grant kept"
[ "$("$helper" perm | json 'j["screen"]')" = True ] || fail "perm after the grant"

"$helper" thumbnail display "$display" full.png 1920 >/dev/null || fail "thumbnail of the display"
# client_shows SIZE PIXELS: the picture has that size and shows the client
# at every point (its background, or its moving bar passing over one).
client_shows() {
  local size=$1 got
  got=$(cat)
  [ "$(head -n1 <<<"$got")" = "$size" ] && ! tail -n +2 <<<"$got" | grep -qvx 'ffee00\|0022ff' &&
    tail -n +2 <<<"$got" | grep -qx ffee00
}
png full.png 200,540 700,540 | client_shows 1920x1080 || fail "display picture: $(png full.png 200,540 700,540)"
"$helper" thumbnail window "$client" window.png 960 >/dev/null || fail "thumbnail of the window"
png window.png 10,10 480,540 950,1070 | client_shows 960x1080 ||
  fail "window picture: $(png window.png 10,10 480,540 950,1070)"

# A take of the window: the part of the output it covers, its picture moving.
take window "$(printf '{"outDir":"%s","target":{"kind":"window","windowId":%s}}' "$tmp/window/take" "$client")" \
  started sleep:3 send:stop
[ "$status" = 0 ] || fail "window take: status $status: $(cat "$err")"
grep -q '"encoded":{"w":960,"h":1080},"region":{"x":0,"y":0,"w":960,"h":1080,' "$out" || fail "window take: $(head -n1 "$out")"
moves window 0022ff 8
moves window ffee00 1
frames_match window

[ "$failures" = 0 ] || exit 1
echo "sway grants ok"
