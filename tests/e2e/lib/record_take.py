#!/usr/bin/python3
"""Plays the host's side of one record take, step by step.

usage: record_take.py HELPER RESULTDIR CONFIG STEP...

Starts `HELPER record` with CONFIG (one JSON line) on its standard input,
then carries out the steps in order:
  started       wait (at most 20 s) for the "started" line
  await:TYPE:S  wait (at most S seconds) for a line of that "type"
  sleep:S       wait S seconds
  send:TEXT     write TEXT and a line feed to the helper's standard input
  signal:NAME   send the signal (TERM, INT, HUP, KILL) to the helper
  close         close the helper's standard input
  deaf          stop reading the helper's standard output and close it
  kill:PID      end another process (a test window)
  run:COMMAND   run a shell command and wait (at most 20 s) for it
After the steps it waits (at most 60 s) for the helper to end, writes its
standard output to RESULTDIR/out and its standard error to RESULTDIR/err,
and prints its exit status. A step that cannot be done ends with status 3.
A step that cannot be done still leaves what the helper wrote up to then.
When the "started" line came, RESULTDIR/started_at holds the wall-clock time
(seconds since the epoch) at which it was read: the take's time line starts
there, give or take the line's way through the pipe.
"""
import os
import re
import select
import signal
import subprocess
import sys
import threading
import time


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    helper, result_dir, config = sys.argv[1:4]
    steps = sys.argv[4:]
    proc = subprocess.Popen([helper, "record"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    lines = []
    started = threading.Event()
    started_at = []
    seen = threading.Condition()
    types = set()

    # Written to by the "deaf" step: the reader closes its end of the pipe.
    deaf_r, deaf_w = os.pipe()

    def read_out():
        fd = proc.stdout.fileno()
        pending = b""
        while True:
            ready, _, _ = select.select([fd, deaf_r], [], [])
            if deaf_r in ready:
                proc.stdout.close()  # the last reader: the helper's next line fails
                break
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            pending += chunk
            while b"\n" in pending:
                raw, _, pending = pending.partition(b"\n")
                lines.append(raw + b"\n")
                if b'"type":"started"' in raw:
                    started_at.append(time.time())
                    started.set()
                kind = re.search(rb'"type":"(\w+)"', raw)
                if kind:
                    with seen:
                        types.add(kind.group(1).decode())
                        seen.notify_all()
        if pending:
            lines.append(pending)

    err = []
    readers = [threading.Thread(target=read_out),
               threading.Thread(target=lambda: err.append(proc.stderr.read()))]
    for r in readers:
        r.start()
    proc.stdin.write(config.encode() + b"\n")
    proc.stdin.flush()

    def keep_output():
        for r in readers:
            r.join()
        with open(os.path.join(result_dir, "out"), "wb") as f:
            f.write(b"".join(lines))
        with open(os.path.join(result_dir, "err"), "wb") as f:
            f.write(b"".join(err))

    def fail(why):
        # What the helper said up to here stays for the test to show.
        proc.kill()
        proc.wait()
        keep_output()
        print("record_take: " + why, file=sys.stderr)
        sys.exit(3)

    for step in steps:
        name, _, arg = step.partition(":")
        if name == "started":
            if not started.wait(20):
                fail("no started line within 20 s")
        elif name == "await":
            kind, _, limit = arg.partition(":")
            with seen:
                if not seen.wait_for(lambda: kind in types, float(limit)):
                    fail("no %s line within %s s" % (kind, limit))
        elif name == "sleep":
            time.sleep(float(arg))
        elif name == "send":
            proc.stdin.write(arg.encode() + b"\n")
            proc.stdin.flush()
        elif name == "signal":
            proc.send_signal(getattr(signal, "SIG" + arg))
        elif name == "close":
            proc.stdin.close()
        elif name == "deaf":
            os.write(deaf_w, b"x")
            readers[0].join()
        elif name == "kill":
            os.kill(int(arg), signal.SIGTERM)
        elif name == "run":
            try:
                subprocess.run(arg, shell=True, timeout=20)
            except subprocess.TimeoutExpired:
                fail("the command did not end within 20 s: " + arg)
        else:
            fail("unknown step " + step)
    try:
        status = proc.wait(60)
    except subprocess.TimeoutExpired:
        fail("the helper did not end within 60 s")
    keep_output()
    if started_at:
        with open(os.path.join(result_dir, "started_at"), "w") as f:
            f.write("%.6f\n" % started_at[0])
    print(status)


if __name__ == "__main__":
    main()
