# Checks of a take's movie on a Wayland test desktop. Source after
# lib/common.sh; the takes live in $tmp/<name> (see `take`).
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
