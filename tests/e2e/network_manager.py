#!/usr/bin/python3
"""A stand-in for NetworkManager on the test session's private system bus.

GIO's network monitor asks NetworkManager, when it runs, whether the network is up; this
stand-in answers with the State and Connectivity properties and changes them when a line
"online" or "offline" arrives on standard input, announcing the change with the two signals that
NetworkManager sends. It prints "ready" once it owns its name.

  network_manager.py ADDRESS online|offline
"""

import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.NetworkManager"
PATH = "/org/freedesktop/NetworkManager"
INTERFACE = """<node>
  <interface name="org.freedesktop.NetworkManager">
    <property name="State" type="u" access="read"/>
    <property name="Connectivity" type="u" access="read"/>
    <property name="Metered" type="u" access="read"/>
    <signal name="PropertiesChanged"><arg type="a{sv}" name="properties"/></signal>
  </interface>
</node>"""

# NetworkManager's values: State CONNECTED_GLOBAL / DISCONNECTED, Connectivity FULL / NONE,
# Metered NO.
STATES = {"online": (70, 4), "offline": (20, 1)}


def main():
    address, initial = sys.argv[1], sys.argv[2]
    state = {"name": initial}
    connection = Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]

    def properties():
        nm_state, connectivity = STATES[state["name"]]
        return {"State": GLib.Variant("u", nm_state),
                "Connectivity": GLib.Variant("u", connectivity),
                "Metered": GLib.Variant("u", 4)}

    def get_property(_connection, _sender, _path, _interface, name):
        return properties()[name]

    def method_call(_connection, _sender, _path, _interface, _method, _parameters, invocation):
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", "no methods")

    connection.register_object(PATH, info, method_call, get_property, None)

    def on_line(channel, _condition):
        line = channel.readline().strip()
        if not line:
            loop.quit()
            return False
        if line in STATES and line != state["name"]:
            state["name"] = line
            changed = properties()
            # The standard signal updates what clients have cached; NetworkManager's own signal
            # is the one GIO's monitor acts on.
            connection.emit_signal(None, PATH, "org.freedesktop.DBus.Properties",
                                   "PropertiesChanged",
                                   GLib.Variant("(sa{sv}as)", (NAME, changed, [])))
            connection.emit_signal(None, PATH, NAME, "PropertiesChanged",
                                   GLib.Variant("(a{sv})", (changed,)))
            connection.flush_sync(None)
        print("done " + line, flush=True)
        return True

    def on_acquired(*_args):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(connection, NAME, Gio.BusNameOwnerFlags.NONE, on_acquired,
                                   None)
    loop = GLib.MainLoop()
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, on_line)
    loop.run()


if __name__ == "__main__":
    main()
