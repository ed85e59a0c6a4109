#!/usr/bin/python3
"""GStreamer's recording of a screen cast of the desktop portal: the peer of
the helper in bench/record_wayland_vs_gstreamer.sh, and the lossless
reference recorded beside either.

usage: portal_gst.py TOKEN SECONDS TIMEFILE PIPELINE

Opens a monitor cast with the restore TOKEN (no dialog), then runs
gst-launch-1.0 pipewiresrc ! PIPELINE (the elements after the source, as
gst-launch takes them) on the portal's PipeWire connection under
/usr/bin/time (user and system CPU seconds and peak kB into TIMEFILE) for
SECONDS, ended by SIGINT (-e: the file is finished). Every wait is bounded.
Run with /usr/bin/python3 (gi).
"""
import os
import signal
import subprocess
import sys
import time

from gi.repository import Gio, GLib

PORTAL, PATH, IFACE = 'org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop', 'org.freedesktop.portal.ScreenCast'


def main():
    token, seconds, timefile, tail = sys.argv[1:5]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    sender = bus.get_unique_name()[1:].replace('.', '_')
    loop = GLib.MainLoop()
    count = [0]

    def request(method, build):
        count[0] += 1
        handle = 'gst%d_%d' % (os.getpid(), count[0])
        path = '%s/request/%s/%s' % (PATH, sender, handle)
        answer = {}

        def on_response(_c, _s, _p, _i, _n, params):
            answer['code'], answer['results'] = params.unpack()
            loop.quit()

        sub = bus.signal_subscribe(None, 'org.freedesktop.portal.Request', 'Response', path, None,
                                   Gio.DBusSignalFlags.NONE, on_response)
        bus.call_sync(PORTAL, PATH, IFACE, method, build(handle), None, 0, 10000, None)
        GLib.timeout_add_seconds(10, loop.quit)
        loop.run()
        bus.signal_unsubscribe(sub)
        if answer.get('code') != 0:
            sys.exit('portal_gst: %s gave %s' % (method, answer.get('code', 'no answer')))
        return answer['results']

    v = GLib.Variant
    session = request('CreateSession', lambda h: v('(a{sv})', ({'handle_token': v('s', h),
                                                                 'session_handle_token': v('s', h)},)))['session_handle']
    request('SelectSources', lambda h: v('(oa{sv})', (session, {
        'handle_token': v('s', h), 'types': v('u', 1), 'multiple': v('b', False), 'cursor_mode': v('u', 1),
        'persist_mode': v('u', 2), 'restore_token': v('s', token)})))
    node = request('Start', lambda h: v('(osa{sv})', (session, '', {'handle_token': v('s', h)})))['streams'][0][0]
    ret, fds = bus.call_with_unix_fd_list_sync(PORTAL, PATH, IFACE, 'OpenPipeWireRemote', v('(oa{sv})', (session, {})),
                                               GLib.VariantType('(h)'), 0, 10000, None, None)
    fd = fds.get(ret.unpack()[0])
    pipeline = 'pipewiresrc fd=%d path=%d do-timestamp=true ! %s' % (fd, node, tail)
    p = subprocess.Popen(['/usr/bin/time', '-f', '%U %S %M', '-o', timefile, 'gst-launch-1.0', '-q', '-e']
                         + pipeline.split(), pass_fds=[fd])
    time.sleep(float(seconds))
    # /usr/bin/time passes no signal on: gst-launch itself gets it.
    for task in os.listdir('/proc/%d/task' % p.pid):
        with open('/proc/%d/task/%s/children' % (p.pid, task)) as f:
            for child in f.read().split():
                os.kill(int(child), signal.SIGINT)
    try:
        p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    bus.call_sync(PORTAL, session, 'org.freedesktop.portal.Session', 'Close', None, None, 0, 5000, None)


if __name__ == '__main__':
    main()
