#!/usr/bin/python3
"""CPU seconds of each thread of a running process, by thread name.

usage: thread_cpu.py PID OUT

Reads /proc/PID/task/*/stat five times a second until PID has ended, keeps
the last user + system time seen of every thread, and writes to OUT one line
per thread name: "NAME THREADS CPU_SECONDS", the most costly first (threads
that a library starts unnamed carry the name of the thread that started
them, so x264's slice threads count under the writer's name, one more
thread each). A thread's last fifth of a second before it ended is missed.
"""
import os
import sys
import time


def main():
    pid, out = int(sys.argv[1]), sys.argv[2]
    tick = os.sysconf('SC_CLK_TCK')
    seen = {}  # tid: (name, seconds)
    while os.path.exists('/proc/%d' % pid):
        try:
            tids = os.listdir('/proc/%d/task' % pid)
        except OSError:
            break
        for tid in tids:
            try:
                with open('/proc/%d/task/%s/stat' % (pid, tid)) as f:
                    stat = f.read()
            except OSError:
                continue
            name = stat[stat.index('(') + 1:stat.rindex(')')]
            fields = stat[stat.rindex(')') + 2:].split()
            seen[tid] = (name, (int(fields[11]) + int(fields[12])) / tick)
        time.sleep(0.2)
    names = {}
    for name, seconds in seen.values():
        count, total = names.get(name, (0, 0.0))
        names[name] = (count + 1, total + seconds)
    with open(out, 'w') as f:
        for name, (count, total) in sorted(names.items(), key=lambda kv: -kv[1][1]):
            f.write('%s %d %.2f\n' % (name.replace(' ', '_'), count, total))


if __name__ == '__main__':
    main()
