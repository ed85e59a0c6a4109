"""Commands that run inside the helper's terminal for the pty tests.

  sizes          print "size ROWS COLS" now and after every SIGWINCH; exit on a "quit" line
  signals FILE   record SIGHUP and SIGTERM in FILE; die by SIGTERM
  probe          print the descriptors above 2 that are open, one "fd N" line each
"""
import fcntl
import os
import signal
import struct
import sys
import termios

# Never outlive a failed test by much: an alarm ends a forgotten child.
signal.alarm(60)


def print_size():
    rows, cols, _, _ = struct.unpack("HHHH", fcntl.ioctl(0, termios.TIOCGWINSZ, b"\0" * 8))
    print(f"size {rows} {cols}", flush=True)


def sizes():
    attrs = termios.tcgetattr(0)
    attrs[3] &= ~termios.ECHO  # keep the test's own input out of the output
    termios.tcsetattr(0, termios.TCSANOW, attrs)
    signal.signal(signal.SIGWINCH, lambda *_: print_size())
    print_size()
    for line in sys.stdin:
        if line.strip() == "quit":
            return


def signals(path):
    log = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)

    def on_hup(*_):
        os.write(log, b"HUP\n")

    def on_term(*_):
        os.write(log, b"TERM\n")
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGTERM)

    signal.signal(signal.SIGHUP, on_hup)
    signal.signal(signal.SIGTERM, on_term)
    print("ready", flush=True)
    while True:
        signal.pause()


def probe():
    for fd in range(3, 1024):
        try:
            os.fstat(fd)
        except OSError:
            continue
        print(f"fd {fd}", flush=True)
    print("probed", flush=True)


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "sizes":
        sizes()
    elif mode == "signals":
        signals(sys.argv[2])
    elif mode == "probe":
        probe()
