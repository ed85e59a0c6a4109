#!/usr/bin/env bash
# Terminal output throughput of `vorn-recorder-helper pty` against
# `script -qfc` (util-linux) on this machine: the same command prints the same
# text lines inside the terminal, and everything is read from standard output.
# Rounds alternate between the two so that background load hits both alike;
# the medians are compared.
#   bench/pty_throughput.sh [helper] [megabytes] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
helper=${1:-build/vorn-recorder-helper}
megabytes=${2:-200}
rounds=${3:-5}
bytes=$((megabytes * 1024 * 1024))
# Text lines, as a terminal shows them; the terminal turns each LF into CR LF
# for both runners alike.
producer="yes 'The quick brown fox jumps over the lazy dog 0123456789 ~!@#%^&*()' | head -c $bytes"

# Prints "wall-ms own-cpu-ms bytes-read" for one run of the given command:
# the runner's own CPU time (its threads, not the command's) is read from
# /proc while it is a zombie, so background load moves it far less than the
# wall time.
measure() {
  /usr/bin/python3 - "$@" <<'PY'
import os, subprocess, sys, time
start = time.monotonic()
proc = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
total = 0
while chunk := os.read(proc.stdout.fileno(), 1 << 16):
    total += len(chunk)
os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
wall = time.monotonic() - start
with open(f"/proc/{proc.pid}/stat") as f:
    fields = f.read().rsplit(")", 1)[1].split()
own = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
proc.wait()
print(f"{wall * 1000:.0f} {own * 1000:.0f} {total}")
PY
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
rate() { awk -v mb="$megabytes" -v ms="$1" 'BEGIN {printf "%.1f", mb / (ms / 1000)}'; }

helper_ms=() helper_cpu=()
script_ms=() script_cpu=()
expected=""
for ((i = 1; i <= rounds; i++)); do
  for who in helper script; do
    [ $((i % 2)) -eq 0 ] && who=$([ "$who" = helper ] && echo script || echo helper)
    if [ "$who" = helper ]; then
      read -r ms cpu n < <(measure "$helper" pty 80 24 -- sh -c "$producer")
      helper_ms+=("$ms") helper_cpu+=("$cpu")
    else
      read -r ms cpu n < <(measure script -qfc "$producer" /dev/null)
      script_ms+=("$ms") script_cpu+=("$cpu")
    fi
    expected=${expected:-$n}
    if [ "$n" != "$expected" ]; then
      echo "round $i: $who passed $n bytes, the other $expected" >&2
      exit 1
    fi
    printf 'round %d  %-6s %6d ms  %7s MB/s  own CPU %5d ms\n' "$i" "$who" "$ms" "$(rate "$ms")" "$cpu"
  done
done

h=$(printf '%s\n' "${helper_ms[@]}" | median)
s=$(printf '%s\n' "${script_ms[@]}" | median)
hc=$(printf '%s\n' "${helper_cpu[@]}" | median)
sc=$(printf '%s\n' "${script_cpu[@]}" | median)
echo "command output: $megabytes MB ($expected bytes through the terminal), $rounds rounds, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "helper  median $h ms  $(rate "$h") MB/s  own CPU $hc ms"
echo "script  median $s ms  $(rate "$s") MB/s  own CPU $sc ms"
awk -v h="$h" -v s="$s" 'BEGIN {printf "throughput ratio helper/script: %.2f\n", s / h}'
