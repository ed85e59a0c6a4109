#!/usr/bin/python3
"""Input log benchmark: XTest input at a fixed rate during a take.

usage: input_events.py HELPER OUTDIR RATE SECONDS [--quiet]

Starts `HELPER record` on the whole display, sends RATE input events per
second for SECONDS through XTest (moves, with a key press and a wheel notch
in every ten events), and reads events.jsonl as it grows. Prints what was
sent and written per type, the helper's CPU seconds during the input, its
resident memory before and after, and the delay from sending a key press to
its line in the file (median, p99). With --quiet nothing is sent (the
baseline take).
"""
import ctypes
import json
import os
import subprocess
import sys
import threading
import time


def proc_cpu(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thread_cpu(pid):
    """CPU seconds per thread name."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        out[name] = out.get(name, 0) + (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return out


def proc_rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    helper, outdir, rate, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    quiet = "--quiet" in sys.argv
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    display = x11.XOpenDisplay(None)
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    keycode = x11.XKeysymToKeycode(display, 0x78)  # 'x'
    for fn in ("XTestFakeMotionEvent", "XTestFakeKeyEvent", "XTestFakeButtonEvent", "XFlush"):
        getattr(xtst if fn.startswith("XTest") else x11, fn).argtypes = None
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    x11.XFlush.argtypes = [ctypes.c_void_p]

    events = os.path.join(outdir, "events.jsonl")
    proc = subprocess.Popen([helper, "record"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    proc.stdin.write(json.dumps({"outDir": outdir, "target": {"kind": "display"}}).encode() + b"\n")
    proc.stdin.flush()
    first = proc.stdout.readline()
    if b'"started"' not in first:
        sys.exit("no started line: %r" % first)
    time.sleep(1)  # the take settles: focus line, first frames
    arrivals = []  # (monotonic, line) of each line as it appears
    done = threading.Event()

    def tail():
        with open(events, "rb") as f:
            buf = b""
            while True:
                chunk = f.read()
                now = time.monotonic()
                if chunk:
                    buf += chunk
                    *whole, buf = buf.split(b"\n")
                    arrivals.extend((now, json.loads(w)) for w in whole)
                elif done.is_set():
                    return
                else:
                    time.sleep(0.0005)

    reader = threading.Thread(target=tail)
    reader.start()
    rss_before = proc_rss_kb(proc.pid)
    cpu_before = proc_cpu(proc.pid)
    threads_before = thread_cpu(proc.pid)
    sent = {"move": 0, "key": 0, "scroll": 0}
    key_sent = []
    start = time.monotonic()
    n = 0
    total = int(rate * seconds)
    while n < total:
        due = start + n / rate
        now = time.monotonic()
        if now < due:
            time.sleep(due - now)
        if not quiet:
            kind = n % 10
            if kind == 3:
                key_sent.append(time.monotonic())
                xtst.XTestFakeKeyEvent(display, keycode, 1, 0)
                xtst.XTestFakeKeyEvent(display, keycode, 0, 0)
                sent["key"] += 1
            elif kind == 7:
                xtst.XTestFakeButtonEvent(display, 5, 1, 0)
                xtst.XTestFakeButtonEvent(display, 5, 0, 0)
                sent["scroll"] += 1
            else:
                xtst.XTestFakeMotionEvent(display, -1, 300 + n % 200, 300 + (n // 200) % 200, 0)
                sent["move"] += 1
            x11.XFlush(display)
        n += 1
    elapsed = time.monotonic() - start
    time.sleep(1)  # the log catches up
    cpu = proc_cpu(proc.pid) - cpu_before
    threads = thread_cpu(proc.pid)
    by_thread = sorted(((threads[k] - threads_before.get(k, 0), k) for k in threads), reverse=True)
    rss_after = proc_rss_kb(proc.pid)
    proc.stdin.write(b"stop\n")
    proc.stdin.flush()
    proc.wait(timeout=60)
    done.set()
    reader.join()
    written = {"move": 0, "key": 0, "scroll": 0}
    key_arrivals = []
    for at, line in arrivals:
        if line["type"] in written:
            written[line["type"]] += 1
        if line["type"] == "key":
            key_arrivals.append(at)
    delays = sorted((a - s) * 1000 for s, a in zip(key_sent, key_arrivals))
    print("sent %s in %.2f s (%.0f events/s)" % (sent, elapsed, sum(sent.values()) / elapsed))
    print("written %s" % written)
    print("cpu %.3f s over %.1f s of input (%.3f CPU s/s)" % (cpu, elapsed + 1, cpu / (elapsed + 1)))
    print("rss before %d kB after %d kB" % (rss_before, rss_after))
    print("cpu by thread: " + ", ".join("%s %.2f s" % (k, v) for v, k in by_thread[:6]))
    if delays:
        print("key to line delay: median %.2f ms, p99 %.2f ms, max %.2f ms" %
              (delays[len(delays) // 2], delays[int(len(delays) * 0.99)], delays[-1]))


if __name__ == "__main__":
    main()
