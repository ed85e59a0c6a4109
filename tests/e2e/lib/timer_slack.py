#!/usr/bin/python3
"""Runs a program with a given timer slack, so that its timers wake late.

usage: timer_slack.py NANOSECONDS PROGRAM [ARGS...]

The slack is set on this process and then the program replaces it; every
thread the program starts inherits the value. An idle desktop machine wakes
timers within microseconds; a loaded one, or a laptop saving power, wakes
them milliseconds late, which this brings about on demand.
"""
import ctypes
import os
import sys

PR_SET_TIMERSLACK = 29

if len(sys.argv) < 3:
    sys.exit(__doc__)
libc = ctypes.CDLL(None, use_errno=True)
if libc.prctl(PR_SET_TIMERSLACK, ctypes.c_ulong(int(sys.argv[1])), 0, 0, 0) != 0:
    sys.exit("timer_slack: prctl: " + os.strerror(ctypes.get_errno()))
os.execv(sys.argv[2], sys.argv[2:])
