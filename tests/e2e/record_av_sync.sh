#!/usr/bin/env bash
# Sound and picture of a take stay together: a window flashes as a click
# plays into the microphone (av_flash.py knows both instants), and in the
# take the flash's frame in screen.mp4 and the click in camera.mp4's mic
# track must agree within a frame (33 ms at 30 fps), on an idle machine and
# with every core busy. Each flash is placed in the middle of the frame
# interval it first shows in, so one event alone is known only to half a
# frame; the agreement asked for is that of the median event of six. A
# round over the frame is taken once more before it counts as a failure:
# with ctest's other desktops beside it, one take in ten or so has a median
# a few ms over (the screen is 20-30 ms behind on every take), while a real
# loss of sync shows in both.
set -uo pipefail
helper=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/common.sh"
source "$here/../../scripts/desktop.sh"
desktop_start

busy=()
stop_busy() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null; done
  busy=()
}
trap 'stop_busy' EXIT

# take_round <round> <attempt>: one take with six flashes; its median offset
# in $median ("" when the take failed, which counts as a failure at once).
take_round() {
  local round=$1 attempt=$2
  median=""
  if [ "$round" = loaded ]; then
    for _ in $(seq "$(nproc)"); do
      timeout 60 sh -c 'while :; do :; done' &
      busy+=($!)
    done
  fi
  dir="$tmp/$round.$attempt"
  mkdir -p "$dir"
  config=$(printf '{"outDir":"%s","target":{"kind":"display"},"micId":"default"}' "$dir/take")
  status=$(/usr/bin/python3 "$here/lib/record_take.py" "$helper" "$dir" "$config" started \
    "run:/usr/bin/python3 $here/lib/av_flash.py $dir/events --events 6 --pos 200,200 --size 320x240" sleep:0.3 \
    send:stop)
  stop_busy
  [ "$status" = 0 ] || { fail "$round: status $status, $(cat "$dir/err")"; return 1; }
  # The inner part of the window: clear of its edges and of the frame.
  report=$(/usr/bin/python3 "$here/lib/av_offset.py" "$dir/take" "$dir/events" 220,220,280,200) ||
    { fail "$round: $report"; return 1; }
  echo "$round (take $attempt): $report" | sed 's/^/  /'
  median=$(sed -nE 's/^median ([0-9.]+) ms$/\1/p' <<<"$report")
}

for round in idle loaded; do
  for attempt in 1 2; do
    take_round "$round" "$attempt" || break
    if awk -v m="${median:-999}" 'BEGIN { exit !(m <= 33) }'; then
      break
    elif [ "$attempt" = 2 ]; then
      fail "$round: picture and sound differ by $median ms in two takes"
    fi
  done
done

[ "$failures" = 0 ] && echo "record_av_sync: all passed"
exit "$failures"
