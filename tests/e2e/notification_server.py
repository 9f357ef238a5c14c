#!/usr/bin/python3
"""A stand-in for the desktop's notification server on the test's private session bus.

It owns org.freedesktop.Notifications, answers as a server with actions, body and persistence
would, prints every call it gets as one JSON line on standard output, and on the line
"click ID" from standard input emits ActionInvoked(ID, "default") as a server does when the user
clicks a notification. Run with the test desktop's environment.
"""

import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""
PATH = "/org/freedesktop/Notifications"
NAME = "org.freedesktop.Notifications"

connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
next_id = [0]


def emit(record):
    print(json.dumps(record), flush=True)


def on_call(conn, sender, path, interface, method, parameters, invocation):
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body", "persistence"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "zelvara-e2e", "1", "1.2")))
    elif method == "Notify":
        app_name, replaces, icon, summary, body, actions, hints, timeout = parameters.unpack()
        next_id[0] += 1
        number = replaces or next_id[0]
        emit({"method": "Notify", "id": number, "app_name": app_name, "app_icon": icon,
              "summary": summary, "body": body, "actions": actions,
              "hints": {k: v for k, v in hints.items() if isinstance(v, (str, bool, int))}})
        invocation.return_value(GLib.Variant("(u)", (number,)))
    elif method == "CloseNotification":
        (number,) = parameters.unpack()
        emit({"method": "CloseNotification", "id": number})
        invocation.return_value(None)
        conn.emit_signal(None, PATH, NAME, "NotificationClosed", GLib.Variant("(uu)", (number, 3)))


def on_input(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    if len(words) == 2 and words[0] == "click":
        connection.emit_signal(None, PATH, NAME, "ActionInvoked",
                               GLib.Variant("(us)", (int(words[1]), "default")))
        connection.flush_sync(None)
    return True


node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
connection.register_object(PATH, node.interfaces[0], on_call, None, None)
owned = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "RequestName", GLib.Variant("(su)", (NAME, 4)), None,
                             Gio.DBusCallFlags.NONE, -1, None)
emit({"method": "ready", "owner": owned.unpack()[0] == 1})
loop = GLib.MainLoop()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_input)
loop.run()
