#!/usr/bin/env bash
# A take of a still screen is as sharp as ffmpeg's own recording of it at
# the same bitrate and settings: against a lossless grab of the screen, the
# PSNR over RGB of a frame of the take is at least that of the same frame of
# ffmpeg's recording (less a little noise). Two full-screen scenes: a colour
# test card, and a terminal full of varied text.
#
# ffmpeg converts to YUV with the matrix and range the take is tagged with
# (BT.709 video range), not with its own default (BT.601): after 4:2:0
# subsampling BT.709 keeps less of red and blue, and on these scenes the
# conversion alone scores 0.7 dB below BT.601 (text 36.3 against 37.0, card
# 33.2 against 34.0), more than the noise allowed. Each movie is turned back
# into RGB as its own tags say.
set -uo pipefail
helper=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/common.sh"
source "$here/../../scripts/desktop.sh"
desktop_start || exit 1

fps=30
size=1920x1080
seconds=2
# The frame compared: 1.5 s in, once the encoder has settled. ffmpeg is held
# to a number of frames rather than a time, since it writes fewer frames a
# second when it falls behind on a loaded machine.
frame=45
noise_db=0.3
# The preset the helper's writer picks for this size on this machine, so that
# both sides spend the same effort; the benchmark tool built beside the
# helper knows it.
preset=$("$(dirname "$helper")/bench/x11_stream_rate" --preset --size "$size" --fps "$fps" 2>/dev/null) || preset=veryfast

# pixels_sum INPUT...: the MD5 of the first picture of an ffmpeg input as RGB.
pixels_sum() {
  ffmpeg -hide_banner -loglevel error -nostdin "$@" -frames:v 1 -pix_fmt rgb24 -f framemd5 - | grep -v '^#' |
    awk -F, '{print $NF}'
}

# screen_still: three grabs 0.2 s apart are the same.
screen_still() {
  local sums
  sums=$(ffmpeg -hide_banner -loglevel error -nostdin -f x11grab -draw_mouse 0 -framerate 5 -video_size "$size" \
    -i "$DISPLAY" -frames:v 3 -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}' | sort -u | wc -l)
  [ "$sums" = 1 ]
}

# colours MOVIE: the matrix and range the movie is tagged with, as swscale
# names them (untagged: BT.601 video range, as decoders assume).
colours() {
  local tags matrix=bt601 range=tv
  tags=$(ffprobe -v error -select_streams v:0 -show_entries stream=color_space,color_range -of default=nw=1 "$1")
  grep -qx 'color_space=bt709' <<<"$tags" && matrix=bt709
  grep -qx 'color_range=pc' <<<"$tags" && range=pc
  echo "$matrix $range"
}

# rgb_psnr MOVIE REF.png: the PSNR over RGB of the movie's frame $frame
# against the picture, the movie decoded by its own colour tags.
rgb_psnr() {
  local movie=$1 ref=$2 matrix range
  read -r matrix range < <(colours "$movie")
  ffmpeg -hide_banner -nostdin -i "$movie" -i "$ref" -lavfi \
    "[0:v]trim=start_frame=$frame:end_frame=$((frame + 1)),scale=in_color_matrix=$matrix:in_range=$range,format=gbrp[a];[1:v]format=gbrp[b];[a][b]psnr" \
    -f null - 2>&1 | sed -nE 's/.*PSNR .*average:([0-9.]+|inf).*/\1/p'
}

# still_scene NAME WINDOW COMMAND...: shows a full-screen scene, waits until
# the window named WINDOW is shown and the screen is still, then records it
# both ways and compares.
still_scene() {
  local name=$1 window=$2 dir="$tmp/$1" pid status ours theirs matrix range
  shift 2
  mkdir -p "$dir"
  "$@" </dev/null >"$dir/scene.log" 2>&1 &
  pid=$!
  desktop_track "$pid"
  if ! desktop_wait_for "the $name window" xdotool search --onlyvisible --name "^$window\$" ||
    ! desktop_wait_for "the $name scene to be still" screen_still; then
    fail "$name: the scene did not show: $(tail -3 "$dir/scene.log")"
    desktop_close "$pid"
    return
  fi
  ffmpeg -hide_banner -loglevel error -nostdin -f x11grab -draw_mouse 0 -video_size "$size" -i "$DISPLAY" \
    -frames:v 1 -y "$dir/ref.png" || { fail "$name: no grab"; desktop_close "$pid"; return; }
  status=$(/usr/bin/python3 "$here/lib/record_take.py" "$helper" "$dir" \
    "$(printf '{"outDir":"%s","target":{"kind":"display"},"fps":%d}' "$dir/take" "$fps")" \
    started "sleep:$seconds" send:stop)
  [ "$status" = 0 ] && [ -s "$dir/take/screen.mp4" ] || { fail "$name: status $status: $(cat "$dir/err")"; desktop_close "$pid"; return; }
  read -r matrix range < <(colours "$dir/take/screen.mp4")
  ffmpeg -hide_banner -loglevel error -nostdin -f x11grab -draw_mouse 0 -framerate "$fps" -video_size "$size" \
    -i "$DISPLAY" -frames:v $((seconds * fps)) -vf "scale=out_color_matrix=$matrix:out_range=$range,format=yuv420p" \
    -colorspace "${matrix/bt601/smpte170m}" -color_range "$range" \
    -c:v libx264 -preset "$preset" -profile:v high -b:v 4976640 -g 60 -bf 0 -y "$dir/ffmpeg.mp4" ||
    fail "$name: ffmpeg could not record"
  [ "$(pixels_sum -f x11grab -draw_mouse 0 -video_size "$size" -i "$DISPLAY")" = "$(pixels_sum -i "$dir/ref.png")" ] ||
    fail "$name: the screen changed during the recordings"
  desktop_close "$pid"
  ours=$(rgb_psnr "$dir/take/screen.mp4" "$dir/ref.png")
  theirs=$(rgb_psnr "$dir/ffmpeg.mp4" "$dir/ref.png")
  printf '%s: PSNR over RGB of frame %d: helper %s dB, ffmpeg %s dB (preset %s, %s %s range)\n' "$name" "$frame" \
    "${ours:-none}" "${theirs:-none}" "$preset" "$matrix" "$range"
  [ -n "$ours" ] && [ -n "$theirs" ] || { fail "$name: no PSNR"; return; }
  [ "$ours" = inf ] || { [ "$theirs" != inf ] && awk -v a="$ours" -v b="$theirs" -v n="$noise_db" 'BEGIN { exit !(a >= b - n) }'; } ||
    fail "$name: the helper's picture is blurred: $ours dB against ffmpeg's $theirs dB"
}

ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "testsrc2=size=$size" -frames:v 1 -y "$tmp/card.png" ||
  { fail "no test card"; exit 1; }
still_scene card card feh --fullscreen --hide-pointer --title card "$tmp/card.png"
still_scene text text-shown xterm -fullscreen -T text -fa Monospace -fs 10 -bg black -fg gray85 \
  -e /usr/bin/python3 "$here/lib/text_lines.py" still 200 text-shown

[ "$failures" = 0 ] && echo "record_quality: all passed"
exit $((failures > 0))
