#!/usr/bin/python3
"""Puts a screen-cast grant into the test desktop's permission store, as
GNOME's share dialog leaves one once answered, so that a portal session that
brings its token shares with no dialog.

usage: seed_grant.py TOKEN monitor [MATCH]
       seed_grant.py TOKEN window APP_ID TITLE

TOKEN is a UUID (the portal's restore token). A monitor grant names the
monitor by vendor:product:serial (default: the headless virtual monitor); a
window grant by its application's id and its title, as gnome-shell knows
them: the back end shares the window of that application whose title is
closest to TITLE, and asks again when the application has none.

The entry is the one xdg-desktop-portal 1.16 and its GNOME back end 43 keep:
table "screencast", id TOKEN, granted to every application (""), with the
back end's restore data ("GNOME", version 1, (created, last used, streams)),
each stream (its id, its source type: 1 monitor, 2 window, what matches it).
Run it with /usr/bin/python3 (gi) on the desktop's session bus.
"""
import sys
import time

from gi.repository import Gio, GLib

MONITOR, WINDOW = 1, 2


def main():
    if len(sys.argv) < 3 or sys.argv[2] not in ("monitor", "window") or (sys.argv[2] == "window" and len(sys.argv) != 5):
        sys.exit(__doc__)
    token, kind = sys.argv[1], sys.argv[2]
    if kind == "monitor":
        match = GLib.Variant("s", sys.argv[3] if len(sys.argv) > 3 else "MetaVendor:MetaVirtualMonitor:0x00")
        source = MONITOR
    else:
        match = GLib.Variant("(ss)", (sys.argv[3], sys.argv[4]))
        source = WINDOW
    now = int(time.time() * 1e6)
    restore = GLib.Variant("(xxa(uuv))", (now, now, [(0, source, match)]))
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync("org.freedesktop.impl.portal.PermissionStore", "/org/freedesktop/impl/portal/PermissionStore",
                  "org.freedesktop.impl.portal.PermissionStore", "Set",
                  GLib.Variant("(sbsa{sas}v)", ("screencast", True, token, {"": ["yes"]},
                                                GLib.Variant("(suv)", ("GNOME", 1, restore)))),
                  None, Gio.DBusCallFlags.NONE, 10000, None)
    print("seeded", token)


if __name__ == "__main__":
    main()
