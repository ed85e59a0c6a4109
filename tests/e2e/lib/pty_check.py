"""End-to-end checks of `vorn-recorder-helper pty` that need more than a shell
pipeline: resize lines on descriptor 3, signal forwarding, a closed standard
input, what the command inherits, and bulk output through a slow reader.

usage: pty_check.py HELPER
Prints "ok - NAME" per check; exits 1 at the first failure.
"""
import fcntl
import hashlib
import os
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

HELPER = sys.argv[1]
CHILD = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "pty_child.py")]
WAIT = 20.0  # seconds; the bound of every wait below


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def deadline():
    return time.monotonic() + WAIT


class Run:
    """One helper process with its output read as it comes."""

    def __init__(self, command, resize_pipe=False, stdin=subprocess.PIPE, preexec_fn=None, pass_fds=()):
        self.resize_w = None
        if resize_pipe:
            r, w = os.pipe()
            # The helper must find the read end at descriptor 3.
            self.resize_w = fcntl.fcntl(w, fcntl.F_DUPFD_CLOEXEC, 10)
            os.close(w)
            if r != 3:
                os.dup2(r, 3)
                os.close(r)
            pass_fds = (*pass_fds, 3)
        self.proc = subprocess.Popen([HELPER, "pty", *command], stdin=stdin, stdout=subprocess.PIPE,
                                     pass_fds=pass_fds, preexec_fn=preexec_fn)
        if resize_pipe:
            os.close(3)
        self.out = b""

    def read_some(self, limit):
        ready, _, _ = select.select([self.proc.stdout], [], [], max(0.0, limit - time.monotonic()))
        if not ready:
            return False
        chunk = os.read(self.proc.stdout.fileno(), 65536)
        if not chunk:
            return False
        self.out += chunk
        return True

    def wait_output(self, text, start=0):
        """Waits until `text` appears in the output after offset `start`; returns its end."""
        limit = deadline()
        while True:
            at = self.out.find(text, start)
            if at >= 0:
                return at + len(text)
            if time.monotonic() >= limit or not self.read_some(limit):
                raise Failure(f"no {text!r} in the output; got {self.out[start:]!r}")

    def finish(self):
        """Reads the output to its end and returns the exit status."""
        limit = deadline()
        while self.read_some(limit):
            pass
        try:
            return self.proc.wait(timeout=max(0.1, limit - time.monotonic()))
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise Failure("the helper did not end")

    def resize(self, data):
        os.write(self.resize_w, data)

    def thread_names(self):
        task = f"/proc/{self.proc.pid}/task"
        names = set()
        for tid in os.listdir(task):
            try:
                with open(f"{task}/{tid}/comm") as f:
                    names.add(f.read().strip())
            except OSError:
                pass
        return names


def wait_until(condition, what):
    limit = deadline()
    while not condition():
        if time.monotonic() >= limit:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.01)


def pipe_drained(fd):
    return lambda: struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0] == 0


def check_resize():
    run = Run(["80", "24", "--", *CHILD, "sizes"], resize_pipe=True)
    pos = run.wait_output(b"size 24 80\r\n")
    names = run.thread_names()
    check({"vorn.pty.out", "vorn.pty.in", "vorn.pty.resize"} <= names, f"thread names {names}")

    run.resize(b"100 30\n")
    pos = run.wait_output(b"size 30 100\r\n", pos)

    # One line in two writes: the first half must be read on its own before
    # the second arrives, and only the whole line resizes.
    run.resize(b"12")
    wait_until(pipe_drained(run.resize_w), "the helper to read the first half of a line")
    run.resize(b"0 40\n")
    pos = run.wait_output(b"size 40 120\r\n", pos)

    # Lines that are no size change nothing; the next good one still works.
    run.resize(b"abc\n80 24\r\n0 24\n1001 24\n80\n80 24 1\n80\t24\n\xff\xfe 7\n\n" + b"9" * 10000 + b" 24\n")
    run.resize(b" 90  33 \n")
    end = run.wait_output(b"size 33 90\r\n", pos)
    check(b"size" not in run.out[pos:end - len(b"size 33 90\r\n")],
          f"a bad resize line changed the size: {run.out[pos:end]!r}")

    os.close(run.resize_w)  # the resize loop ends; the command runs on
    wait_until(lambda: "vorn.pty.resize" not in run.thread_names(), "the resize thread to end")
    run.proc.stdin.write(b"quit\n")
    run.proc.stdin.flush()
    status = run.finish()
    check(status == 0, f"exit status {status}")


def hostile_start():
    """What a careless host may hand down: signals blocked and ignored."""
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGUSR1})
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)


def check_signals(preexec_fn):
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "signals")
        run = Run(["80", "24", "--", *CHILD, "signals", log], preexec_fn=preexec_fn)
        run.wait_output(b"ready")
        run.proc.send_signal(signal.SIGTERM)
        status = run.finish()
        with open(log) as f:
            got = f.read()
        check(got == "HUP\nTERM\n", f"the command got {got!r}")
        check(status == 128 + signal.SIGTERM, f"exit status {status}")


def check_inheritance():
    # An extra descriptor and the resize pipe: the command must see neither.
    null = os.open("/dev/null", os.O_RDONLY)
    extra = fcntl.fcntl(null, fcntl.F_DUPFD, 20)  # clear of descriptor 3
    os.close(null)
    try:
        run = Run(["80", "24", "--", *CHILD, "probe"], resize_pipe=True, pass_fds=(extra,),
                  preexec_fn=hostile_start)
        status = run.finish()
    finally:
        os.close(extra)
    check(status == 0, f"exit status {status}")
    check(b"probed" in run.out and b"fd " not in run.out, f"descriptors leaked into the command: {run.out!r}")

    run = Run(["80", "24", "--", "grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"], preexec_fn=hostile_start)
    status = run.finish()
    lines = run.out.decode().split()
    check(status == 0 and lines == ["SigBlk:", "0" * 16, "SigIgn:", "0" * 16],
          f"the command did not start with default signals: {run.out!r}")


def check_closed_stdin():
    with tempfile.TemporaryDirectory() as tmp:
        fifo = os.path.join(tmp, "go")
        os.mkfifo(fifo)
        run = Run(["80", "24", "--", "sh", "-c", 'echo ready; read x < "$1"; echo "got $x"; exit 5', "sh", fifo])
        run.proc.stdin.close()
        pos = run.wait_output(b"ready\r\n")
        wait_until(lambda: "vorn.pty.in" not in run.thread_names(), "the input thread to end")
        check(run.proc.poll() is None, "the helper ended with its standard input")
        with open(fifo, "w") as f:
            f.write("go\n")
        run.wait_output(b"got go\r\n", pos)
        status = run.finish()
        check(status == 5, f"exit status {status}")


def check_bulk():
    """A few megabytes of arbitrary bytes arrive whole, also when the host
    reads the last of them slowly, after the command has long ended. Runs
    without descriptor 3, so it also shows that the terminal's own descriptor
    is never taken for the resize descriptor."""
    size = 4 * 1024 * 1024
    slow_tail = 128 * 1024
    with tempfile.NamedTemporaryFile() as data:
        payload = os.urandom(size)
        data.write(payload)
        data.flush()
        run = Run(["80", "24", "--", "sh", "-c", 'stty raw -echo && exec cat "$1"', "sh", data.name],
                  stdin=subprocess.DEVNULL)
        limit = deadline()
        while len(run.out) < size - slow_tail and run.read_some(limit):
            pass
        # A slow host: 4 KiB per 40 ms for the rest (not a wait on anything),
        # so the command ends while its last output is still on its way.
        fd = run.proc.stdout.fileno()
        while time.monotonic() < limit:
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            run.out += chunk
            time.sleep(0.04)
        status = run.finish()
        check(status == 0, f"exit status {status}")
        check(len(run.out) == size, f"{len(run.out)} bytes of {size}")
        check(hashlib.sha256(run.out).digest() == hashlib.sha256(payload).digest(), "the bytes differ")


CHECKS = [
    ("resize lines on descriptor 3", check_resize),
    ("SIGTERM reaches the command as SIGHUP, SIGTERM", lambda: check_signals(None)),
    ("signals are forwarded when the host blocked them", lambda: check_signals(hostile_start)),
    ("the command inherits no descriptors and no signal settings", check_inheritance),
    ("a closed standard input leaves the command running", check_closed_stdin),
    ("megabytes of output pass whole to a slow reader", check_bulk),
]

if __name__ == "__main__":
    only = sys.argv[2:]
    for name, fn in CHECKS:
        if only and not any(o in name for o in only):
            continue
        try:
            fn()
        except Failure as e:
            print(f"FAIL - {name}: {e}")
            sys.exit(1)
        print(f"ok - {name}")
