# A GTK 3 application as they come, for the desktop tests: one window that logs the keys and the
# focus it is given, and quits on its own Ctrl+Q accelerator or the window manager's
# WM_DELETE_WINDOW, as GTK applications do. It writes the log lines of EventLog.h.
#
# Usage: python3 gtkclient.py [--title TEXT] --log FILE
import os
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, Gtk  # noqa: E402,F401  (GdkX11 gives the windows their X ids)


def main(arguments):
    log = os.open(arguments[arguments.index("--log") + 1],
                  os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_CLOEXEC, 0o600)
    title = "Morvane GTK client"
    if "--title" in arguments:
        title = arguments[arguments.index("--title") + 1]

    def line(kind, fields=""):
        text = "%d %s%s\n" % (time.clock_gettime_ns(time.CLOCK_MONOTONIC), kind,
                              " " + fields if fields else "")
        os.write(log, text.encode())

    window = Gtk.Window(title=title)
    window.set_default_size(320, 200)
    status = {"ready": False}

    def quit(reason):
        line("quit", "reason=" + reason)
        Gtk.main_quit()
        return True

    accelerators = Gtk.AccelGroup()
    key, modifiers = Gtk.accelerator_parse("<Control>q")
    accelerators.connect(key, modifiers, 0, lambda *_: quit("ctrl-q"))
    window.add_accel_group(accelerators)

    def key_event(kind):
        def handler(widget, event):
            line(kind, "keycode=%d keysym=0x%x state=0x%x" %
                 (event.hardware_keycode, event.keyval, int(event.state)))
            return False  # on to the accelerators
        return handler

    def focus_in(widget, event):
        if not status["ready"]:
            status["ready"] = True
            line("ready", "window=0x%x pid=%d" % (widget.get_window().get_xid(), os.getpid()))
        return False

    window.connect("key-press-event", key_event("KeyPress"))
    window.connect("key-release-event", key_event("KeyRelease"))
    window.connect("focus-in-event", focus_in)
    window.connect("delete-event", lambda *_: quit("delete-window"))
    window.show_all()
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
