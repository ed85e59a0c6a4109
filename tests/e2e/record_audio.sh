#!/usr/bin/env bash
# Takes with the microphone and the system audio on the headless desktop:
# camera.mp4 with its named tracks of the right channels, as long as the
# screen's; level lines that follow what the microphone hears and stop while
# paused; a steady tone without clicks; the system audio following a new
# default output; the messages of a start that cannot record what it was
# asked for, which leave no files; a microphone lost during a take, and one
# that stalls; takes started while sound already plays. Written against the
# test desktop's device names (virtmic fed by micfeed, sysaudio), whichever
# audio server serves them.
set -uo pipefail
helper=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/common.sh"
source "$here/../../scripts/desktop.sh"
desktop_start

config() { printf '{"outDir":"%s","target":{"kind":"display"}%s}' "$tmp/$1/take" "${2:-}"; }
types() { sed -E 's/^\{"type":"([a-z_]+)".*/\1/' "$out" | uniq | paste -sd' '; }
# Two channels, as the sinks have: a one-channel sound would be spread over
# both by the server, louder on PipeWire than on PulseAudio.
tone() { printf 'sox -n -c 2 -t wav - synth %s sine %s 2>/dev/null | paplay -d %s' "$1" "$2" "$3"; }

# The microphone hears a full-scale tone a second into the take while the
# system plays another; then a pause.
take both "$(config both ',"micId":"default","systemAudio":true')" started sleep:1 \
  "run:$(tone 2 660 sysaudio) & $(tone 1.5 1000 micfeed); wait" sleep:0.3 send:pause sleep:0.6 send:resume sleep:0.5 \
  send:stop
[ "$status" = 0 ] || fail "both: status $status, $(cat "$err")"
[ "$(types)" = "started level paused resumed level stopped" ] || fail "both: lines $(types)"
grep -q '"files":{"screen":"screen.mp4","events":"events.jsonl","camera":"camera.mp4"},"reason":"stop"}$' "$out" ||
  fail "both: $(tail -1 "$out")"
/usr/bin/python3 - "$tmp/both" <<'PY' || fail "both: camera.mp4 is not as it should be"
import json, subprocess, sys
import numpy as np
take = sys.argv[1] + "/take/"
def streams(movie):
    return json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_entries",
        "stream=index,codec_type,codec_name,channels,sample_rate,duration:stream_tags=handler_name", "-of", "json",
        movie], check=True, capture_output=True).stdout)["streams"]
screen = float(streams(take + "screen.mp4")[0]["duration"])
camera = streams(take + "camera.mp4")
ok = True
got = [(s["codec_type"], s.get("tags", {}).get("handler_name"), s.get("codec_name"), s.get("channels"),
        s.get("sample_rate")) for s in camera]
if got != [("audio", "mic", "aac", 1, "48000"), ("audio", "system", "aac", 2, "48000")]:
    print("tracks:", got); ok = False
for s in camera:
    if abs(float(s["duration"]) - screen) > 0.05:
        print("%s lasts %s s, the screen %.3f s" % (s["tags"]["handler_name"], s["duration"], screen)); ok = False
    pcm = np.frombuffer(subprocess.run(["ffmpeg", "-v", "error", "-i", take + "camera.mp4", "-map",
        "0:%d" % s["index"], "-f", "f32le", "-"], check=True, capture_output=True).stdout, dtype="<f4")
    if np.abs(pcm).max() < 0.5:
        print("%s holds no tone (peak %.3f)" % (s["tags"]["handler_name"], np.abs(pcm).max())); ok = False
sys.exit(0 if ok else 1)
PY
# Silence reads 0; the tone reads what its loudness in the mic track says
# (the test desktop's path from micfeed to virtmic may soften it).
levels=$(sed -nE 's/^\{"type":"level","mic":([0-9.]+)\}$/\1/p' "$out")
first=$(head -1 <<<"$levels")
loudest=$(sort -g <<<"$levels" | tail -1)
heard=$(/usr/bin/python3 - "$tmp/both/take/camera.mp4" <<'PY'
import subprocess, sys
import numpy as np
pcm = np.frombuffer(subprocess.run(["ffmpeg", "-v", "error", "-i", sys.argv[1], "-map", "0:a:0", "-f", "f32le", "-"],
                                   check=True, capture_output=True).stdout, dtype="<f4").astype(np.float64)
# The loudest 125 ms of the track, as the level rule reads it.
window = 6000
power = np.convolve(pcm * pcm, np.ones(window) / window, mode="valid").max()
print("%.3f" % min(1, max(0, (10 * np.log10(power) + 50) / 50)))
PY
)
[ "$first" = 0 ] || fail "both: the first level before the tone is $first"
awk -v l="$loudest" -v h="$heard" 'BEGIN { d = l - h; exit !(d < 0.03 && d > -0.03 && l >= 0.75) }' ||
  fail "both: the loudest level is $loudest, the track says $heard"
[ "$(grep -c '"type":"level"' "$out")" -ge 16 ] || fail "both: $(grep -c '"type":"level"' "$out") level lines"

# System audio alone: a file of its one track. (A silent output's monitor
# sends silence on both servers, on PulseAudio only once the sink next wakes;
# something plays all the same.)
take system "$(config system ',"systemAudio":true')" started "run:$(tone 0.5 440 sysaudio)" sleep:0.3 send:stop
[ "$status" = 0 ] || fail "system: status $status"
! grep -q '"type":"level"' "$out" || fail "system: level lines without a microphone"
[ "$(ffprobe -v error -show_entries stream=channels:stream_tags=handler_name -of csv=p=0 \
  "$tmp/system/take/camera.mp4")" = "2,system" ] || fail "system: camera.mp4 tracks"

# A steady tone in both tracks, playing from before the take starts to after
# it ends, has no clicks: the time line's corrections while the server's
# timing settles are made by resampling, not by cutting or padding the
# sound. A `parec` of the same output shows that the server sends it clean;
# on a loaded machine the server itself now and then misses its time and
# clicks (the reference shows it), and such a round says nothing of the take,
# so it is taken again.
steady_round() {
  local name=$1 reference players=() track clicks
  parec -d sysaudio.monitor --format=float32le --rate=48000 --channels=2 --latency-msec=20 >"$tmp/$name.raw" &
  reference=$!
  desktop_track "$reference"
  for sink in sysaudio micfeed; do
    bash -c "$(tone 4 300 $sink)" &
    players+=($!)
  done
  take "$name" "$(config "$name" ',"micId":"virtmic","systemAudio":true')" started sleep:1.5 send:stop
  wait "${players[@]}"
  kill "$reference"
  wait "$reference" 2>/dev/null
  [ "$status" = 0 ] || { fail "steady: status $status, $(cat "$err")"; return 0; }
  clicks=$(/usr/bin/python3 "$here/lib/tone_clicks.py" "$tmp/$name.raw" 300 --raw 2 2>&1)
  if [[ $clicks != "clicks 0 "* ]]; then
    echo "steady: the server's own sound has $clicks; taken again"
    return 1
  fi
  for track in 0 1; do
    ffmpeg -v error -i "$tmp/$name/take/camera.mp4" -map "0:a:$track" -c copy "$tmp/$name/track$track.m4a" ||
      fail "steady: no track $track"
    clicks=$(/usr/bin/python3 "$here/lib/tone_clicks.py" "$tmp/$name/track$track.m4a" 300 2>&1)
    [[ $clicks == "clicks 0 "* ]] || fail "steady: track $track has $clicks"
  done
}
judged=""
for attempt in 1 2 3; do
  if steady_round "steady$attempt"; then judged=1; break; fi
done
[ -n "$judged" ] || echo "steady: the server never sent the tone clean in three rounds; not judged"

# The system audio follows the default output: what plays on the new
# default after a switch during the take is in the track, and so is what
# plays on the next default once that one goes away (once the server has
# chosen it and the take has followed: on a loaded machine WirePlumber and
# the take's own stream take their time).
headphones=$(pactl load-module module-null-sink sink_name=headphones sink_properties=device.description=Headphones)
desktop_wait_for "the headphones" bash -c 'pactl list short sinks | grep -q headphones'
# "run:" steps that wait until the helper records from the given source.
cat >"$tmp/records_from" <<'SH'
#!/bin/sh
index=$(pactl list short sources | awk -v s="$1" '$2 == s { print $1 }')
[ -n "$index" ] && pactl -f json list source-outputs | /usr/bin/python3 -c '
import json, sys
sys.exit(0 if any(o["source"] == int(sys.argv[1]) and
                  o["properties"].get("application.process.binary") == "vorn-recorder-helper"
                  for o in json.load(sys.stdin)) else 1)' "$index"
SH
chmod +x "$tmp/records_from"
follows() { printf 'run:until %s %s; do sleep 0.05; done' "$tmp/records_from" "$1"; }
take follow "$(config follow ',"systemAudio":true')" started "run:$(tone 0.5 440 sysaudio)" \
  "run:pactl set-default-sink headphones" "$(follows headphones.monitor)" "run:$(tone 1 880 headphones)" \
  "run:pactl unload-module $headphones" "$(follows '$(pactl get-default-sink | grep -vx headphones).monitor')" \
  "run:$(tone 1 660 @DEFAULT_SINK@)" send:stop
pactl set-default-sink sysaudio
[ "$status" = 0 ] || fail "follow: status $status, $(cat "$err")"
[ ! -s "$err" ] || fail "follow: stderr $(cat "$err")"
/usr/bin/python3 - "$tmp/follow/take/camera.mp4" <<'PY' || fail "follow: the system track is not as it should be"
import subprocess, sys
import numpy as np
pcm = np.frombuffer(subprocess.run(["ffmpeg", "-v", "error", "-i", sys.argv[1], "-map", "0:a:0", "-ac", "1", "-f",
                                    "f32le", "-"], check=True, capture_output=True).stdout, dtype="<f4").astype(float)
ok = True
for freq in (440, 880, 660):
    # The tone alone (a band of 40 Hz around it), its loudest 100 ms.
    spectrum = np.fft.rfft(pcm)
    freqs = np.fft.rfftfreq(len(pcm), 1 / 48000)
    spectrum[np.abs(freqs - freq) > 20] = 0
    band = np.fft.irfft(spectrum, n=len(pcm))
    rms = np.sqrt(np.convolve(band * band, np.ones(4800) / 4800, mode="valid").max())
    if rms < 0.2:
        print("the %d Hz tone is missing (RMS %.3f)" % (freq, rms)); ok = False
sys.exit(0 if ok else 1)
PY

# What cannot be recorded is refused with one line, before anything is made.
# Ids are those `sources` lists: not the server's index of a source, nor its
# special names.
index=$(pactl list short sources | awk '$2 == "virtmic" { print $1 }')
while IFS='|' read -r name envword more message; do
  take_env=()
  [ -n "$envword" ] && take_env=("$envword")
  take "$name" "$(config "$name" "$more")"
  take_env=()
  [ "$status" = 1 ] || fail "$name: status $status"
  [ "$(cat "$out")" = "{\"type\":\"error\",\"message\":\"$message\"}" ] || fail "$name: $(cat "$out")"
  grep -qxF "$message" "$err" || fail "$name: stderr $(cat "$err")"
  [ ! -e "$tmp/$name/take" ] || fail "$name: left $(ls -A "$tmp/$name/take")"
done <<ROWS
nomic||,"micId":"nosuchmic"|No microphone with id nosuchmic (was it unplugged?).
monitor||,"micId":"sysaudio.monitor"|No microphone with id sysaudio.monitor (was it unplugged?).
defaultcamera||,"cameraId":"default"|No camera with id default (was it unplugged?).
noserver|PULSE_SERVER=unix:/nonexistent/native|,"micId":"default"|No audio server answered (PulseAudio or PipeWire), so the microphone cannot be recorded.
noserversystem|PULSE_SERVER=unix:/nonexistent/native|,"systemAudio":true|No audio server answered (PulseAudio or PipeWire), so the system audio cannot be recorded.
emptymic||,"micId":""|No microphone with id  (was it unplugged?).
indexmic||,"micId":"$index"|No microphone with id $index (was it unplugged?).
specialmic||,"micId":"@DEFAULT_SOURCE@"|No microphone with id @DEFAULT_SOURCE@ (was it unplugged?).
ROWS

# A microphone that goes away ends nothing: one line names it, the take
# goes on, its level reads 0 and its track lasts as long as the screen's. It
# goes while it hears a tone. (Last: the test microphone is gone after it.)
take lost "$(config lost ',"micId":"virtmic"')" started "run:$(tone 2 1000 micfeed) &" sleep:0.7 \
  "run:pactl unload-module \$(pactl list modules short | awk '/module-remap-source/ { print \$1; exit }')" sleep:0.5 \
  send:stop
[ "$status" = 0 ] && grep -q '"camera":"camera.mp4"},"reason":"stop"}$' "$out" || fail "lost: status $status, $(tail -1 "$out")"
[ "$(grep -c '^The microphone VirtualMic stopped (.*); the take goes on with silence in its place\.$' "$err")" = 1 ] ||
  fail "lost: stderr $(cat "$err")"
grep -q '"mic":0\.[1-9]' "$out" || fail "lost: the tone was never heard: $(grep -c level "$out") level lines"
[ "$(grep '"type":"level"' "$out" | tail -1)" = '{"type":"level","mic":0}' ] ||
  fail "lost: the last level line is $(grep '"type":"level"' "$out" | tail -1)"
screen_s=$(ffprobe -v error -show_entries stream=duration -of csv=p=0 "$tmp/lost/take/screen.mp4")
mic_s=$(ffprobe -v error -show_entries stream=duration -of csv=p=0 "$tmp/lost/take/camera.mp4")
awk -v a="$screen_s" -v b="$mic_s" 'BEGIN { d = a - b; exit !(d < 0.05 && d > -0.05) }' ||
  fail "lost: the mic track lasts $mic_s s, the screen $screen_s s"

# On plain PulseAudio from here.
desktop_stop
VORN_DESKTOP_AUDIO=pulseaudio desktop_start || { fail "the PulseAudio desktop did not start"; exit "$failures"; }

# Takes started while sound already plays: a PulseAudio sink that plays a
# large buffer has rendered that far ahead and sends a new stream of its
# monitor (and of the microphone fed by it) nothing until it wakes, up to
# 2 s later. The take starts once both streams send sound: however short,
# each track holds its tone from start to end. A few takes, as the sinks'
# wake-ups fall at other moments of each.
sox -n -c 2 "$tmp/playing-sysaudio.wav" synth 120 sine 440
sox -n -c 2 "$tmp/playing-micfeed.wav" synth 120 sine 1000
players=()
for sink in sysaudio micfeed; do
  paplay -d "$sink" "$tmp/playing-$sink.wav" &
  players+=($!)
  desktop_track $!
done
desktop_wait_for "the players" bash -c '[ "$(pactl list short sink-inputs | wc -l)" = 2 ]'
for n in 1 2 3 4; do
  take "playing$n" "$(config "playing$n" ',"micId":"virtmic","systemAudio":true')" started sleep:0.3 send:stop
  [ "$status" = 0 ] && [ ! -s "$err" ] || fail "playing$n: status $status, $(cat "$err")"
  /usr/bin/python3 - "$tmp/playing$n/take/camera.mp4" <<'PY' || fail "playing$n: a track lacks its tone"
import os, subprocess, sys
import numpy as np
if not os.path.exists(sys.argv[1]):
    sys.exit("no camera.mp4")
ok = True
for track, name in enumerate(("mic", "system")):
    pcm = np.frombuffer(subprocess.run(["ffmpeg", "-v", "error", "-i", sys.argv[1], "-map", "0:a:%d" % track, "-ac",
                                        "1", "-f", "f32le", "-"], check=True, capture_output=True).stdout,
                        dtype="<f4").astype(float)
    # The tone's RMS is 0.7 and more; every 50 ms of the track holds it.
    n = len(pcm) // 2400
    rms = np.sqrt((pcm[: n * 2400].reshape(n, 2400) ** 2).mean(axis=1))
    if n == 0 or rms.min() < 0.3:
        print("%s: RMS of each 50 ms: %s" % (name, " ".join("%.2f" % r for r in rms))); ok = False
sys.exit(0 if ok else 1)
PY
done
kill "${players[@]}"
wait "${players[@]}" 2>/dev/null

# A microphone that stops sending without going away: a pipe source whose
# writer sends a second of tone and then nothing (PulseAudio's sends nothing
# then, PipeWire's fills in silence, hence PulseAudio here). Its level reads
# 0, and the stall is told once, in the words of a loss.
pipe="$DESKTOP_DIR/pipemic"
pactl load-module module-pipe-source source_name=pipemic file="$pipe" format=float32le rate=48000 channels=1 \
  source_properties=device.description=PipeMic >/dev/null
desktop_wait_for "the pipe source" test -p "$pipe"
# The writer starts once the take has (a line through the gate), and keeps
# the pipe open until the desktop ends it.
gate="$tmp/gate"
mkfifo "$gate"
(read -r _ <"$gate"; sox -n -t raw -e float -b 32 -c 1 -r 48000 - synth 1 sine 500; exec sleep 60) >"$pipe" &
desktop_track $!
take stalled "$(config stalled ',"micId":"pipemic"')" started "run:echo >$gate" sleep:3.5 send:stop
[ "$status" = 0 ] || fail "stalled: status $status, $(cat "$err")"
[ "$(cat "$err")" = "The microphone PipeMic stopped (nothing came from it for 2 s); the take goes on with silence in its place." ] ||
  fail "stalled: stderr $(cat "$err")"
grep -q '"mic":0\.[5-9]' "$out" || fail "stalled: the tone was never heard: $(grep -c level "$out") level lines"
[ "$(grep '"type":"level"' "$out" | tail -1)" = '{"type":"level","mic":0}' ] ||
  fail "stalled: the last level line is $(grep '"type":"level"' "$out" | tail -1)"

[ "$failures" = 0 ] && echo "record_audio: all passed"
exit "$failures"
