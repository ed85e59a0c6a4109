# Takes of the whole display on a Wayland test desktop and checks of their
# movies. Source after lib/common.sh; the takes live in $tmp/<name> (see
# `take`), $helper is the helper.
track() { /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/colour_track.py" "$@"; }

# moves <name> <colour> <at least>: the colour is in nearly every frame of the
# take's screen.mp4 and lies in at least that many different places.
moves() {
  local t frames seen places
  t=$(track "$tmp/$1/take/screen.mp4" "$2")
  frames=$(head -n1 <<<"$t" | cut -d' ' -f2)
  seen=$(tail -n +2 <<<"$t" | grep -vc '^-$' || true)
  places=$(tail -n +2 <<<"$t" | grep -v '^-$' | sort -u | wc -l)
  [ "$seen" -ge $((frames * 9 / 10)) ] || fail "$1: the colour $2 is in $seen of $frames frames"
  [ "$places" -ge "$3" ] || fail "$1: the colour $2 lies in only $places places"
}

# frames_match <name>: screen.mp4 holds the frames of its take's duration at 30 fps.
frames_match() {
  local ms frames
  ms=$(grep -o '"durationMs":[0-9]*' "$tmp/$1/out" | cut -d: -f2)
  frames=$(track "$tmp/$1/take/screen.mp4" 000000)
  frames=$(head -n1 <<<"$frames" | cut -d' ' -f2)
  [ $((frames - (ms * 30 + 500) / 1000)) -ge -1 ] && [ $((frames - (ms * 30 + 500) / 1000)) -le 1 ] ||
    fail "$1: $frames frames for $ms ms"
}

# still_take <name>: a take of the still screen holds the frames of its duration.
still_take() {
  take "$1" "$(printf '{"outDir":"%s","target":{"kind":"display"}}' "$tmp/$1/take")" started sleep:1 send:stop
  [ "$status" = 0 ] || fail "$1: status $status: $(cat "$err")"
  frames_match "$1"
}

# display_take <name>: a take of the 1920x1080 display, on which a
# full-screen moving client (bar 0022ff) runs, starts on the whole display,
# ends on its stop and holds the moving bar frame by frame.
display_take() {
  take "$1" "$(printf '{"outDir":"%s","target":{"kind":"display"}}' "$tmp/$1/take")" started sleep:3 send:stop
  [ "$status" = 0 ] || fail "$1: status $status: $(cat "$err")"
  grep -qx '{"type":"started","encoded":{"w":1920,"h":1080},"region":{"x":0,"y":0,"w":1920,"h":1080,"scale":1},"viewport":{"w":1920,"h":1080}}' "$out" ||
    fail "$1: $(head -n1 "$out")"
  grep -q '"reason":"stop"}$' "$out" || fail "$1: $(tail -n1 "$out")"
  moves "$1" 0022ff 8
  frames_match "$1"
}
