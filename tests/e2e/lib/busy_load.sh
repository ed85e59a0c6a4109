# A busy machine for a take to be recorded on; source it after
# scripts/desktop.sh, whose exit ends what it starts.

# load_start LOOPS / load_stop: the busy machine, scaled to its cores: two
# real-time encodes and LOOPS busy loops per core.
load_start() {
  local i
  load_pids=()
  for i in 1 2; do
    ffmpeg -hide_banner -loglevel error -nostdin -re -f lavfi -i testsrc2=size=1920x1080:rate=60 \
      -c:v libx264 -preset medium -f null - </dev/null &
    load_pids+=($!)
  done
  for ((i = 0; i < $1 * $(nproc); i++)); do
    (while :; do :; done) &
    load_pids+=($!)
  done
  for i in "${load_pids[@]}"; do desktop_track "$i"; done
}
load_stop() {
  local pid
  for pid in "${load_pids[@]}"; do desktop_close "$pid"; done
}
