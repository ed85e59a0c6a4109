#!/usr/bin/env bash
# A disk that fills during a take (here another file fills it two seconds in)
# ends the take at once, with no word from the host: one error line naming
# screen.mp4 with the system's reason, exit 1; screen.mp4 keeps what was
# written before (it decodes without a complaint) and events.jsonl stays.
#
# The take directory lies on a small tmpfs, mounted in a private mount
# namespace (unshare -m) so that nothing outlives the test, or else mounted
# here and unmounted after the take. Where neither is allowed, the test is
# skipped (exit 77).
set -uo pipefail
helper=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/common.sh"
disk=$tmp/disk
size=8m
mkdir -p "$disk" "$tmp/full"
# umount is harmless where nothing is mounted; it must come before the
# scratch folder is removed.
trap 'umount "$disk" 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT

# on_small_disk CMD...: runs CMD with the tmpfs on $disk, then copies the take
# it left there to $tmp/full; exits 97 when the tmpfs cannot be mounted.
on_small_disk='mount -t tmpfs -o "size=$1" tmpfs "$2" 2>/dev/null || exit 97
  "${@:4}"
  cp -a "$2/take" "$3/" 2>/dev/null
  umount "$2"
  exit 0'
if unshare -m true 2>/dev/null; then
  run_on_small_disk() { unshare -m -- bash -c "$on_small_disk" bash "$size" "$disk" "$tmp/full" "$@"; }
elif mount -t tmpfs -o size=1m tmpfs "$disk" 2>/dev/null && umount "$disk"; then
  run_on_small_disk() { bash -c "$on_small_disk" bash "$size" "$disk" "$tmp/full" "$@"; }
else
  echo "record_full_disk: SKIPPED: no small disk can be made here (neither unshare -m nor mount -t tmpfs is allowed)"
  exit 77
fi

source "$here/../../scripts/desktop.sh"
desktop_start
desktop_window --colors red,green,blue --interval-ms 100 --bar --title Moving --pos 200,150 --size 400x300 || exit 1

config=$(printf '{"outDir":"%s","target":{"kind":"display"}}' "$disk/take")
status=$(run_on_small_disk /usr/bin/python3 "$here/lib/record_take.py" "$helper" "$tmp/full" "$config" started \
  sleep:2 "run:cat /dev/zero >'$disk/filler' 2>/dev/null")
[ $? != 97 ] || { echo "record_full_disk: SKIPPED: the tmpfs could not be mounted"; exit 77; }
out=$tmp/full/out
err=$tmp/full/err
message="screen.mp4 failed: No space left on device"
[ "$status" = 1 ] || fail "status $status (a full disk must end the take with 1): $(cat "$out" "$err")"
grep -qxF "{\"type\":\"error\",\"message\":\"$message\"}" "$out" || fail "output: $(cat "$out")"
[ "$(grep -c '"type":"error"' "$out")" = 1 ] || fail "not one error line: $(cat "$out")"
grep -qxF "$message" "$err" || fail "stderr: $(cat "$err")"

movie=$tmp/full/take/screen.mp4
[ -f "$tmp/full/take/events.jsonl" ] || fail "events.jsonl was removed"
[ -s "$movie" ] || fail "no screen.mp4"
complaints=$(ffmpeg -nostdin -v error -i "$movie" -f null - 2>&1)
[ -z "$complaints" ] || fail "decoding what was written: $complaints"
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$movie")
# Written before the disk filled: the first second at least.
[ "${frames:-0}" -ge 30 ] || fail "screen.mp4 keeps ${frames:-no} frames"

[ "$failures" = 0 ] && echo "record_full_disk: all passed ($frames frames kept)"
exit "$failures"
