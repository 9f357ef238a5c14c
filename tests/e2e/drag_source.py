#!/usr/bin/python3
"""A window that offers one thing to drag, as a file manager or a browser would:
python3 drag_source.py file PATH | link URL. It fills its 300x300 window; a drag that starts
anywhere in it carries a file list (PATH) or a link (URL, with its text). It prints "ready"
once it is on screen, "cancelled" when a drag is cancelled, and "ended" when a drag has ended,
and then quits."""

import sys

import gi

gi.require_version("Gtk", "4.0")
gi.require_version("Gdk", "4.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402


def content(kind, value):
    if kind == "file":
        files = Gdk.FileList.new_from_list([Gio.File.new_for_path(value)])
        return Gdk.ContentProvider.new_for_value(files)
    return Gdk.ContentProvider.new_union([
        Gdk.ContentProvider.new_for_bytes("text/uri-list", GLib.Bytes((value + "\r\n").encode())),
        Gdk.ContentProvider.new_for_bytes("text/plain;charset=utf-8", GLib.Bytes(value.encode())),
    ])


def main():
    kind, value = sys.argv[1], sys.argv[2]
    app = Gtk.Application(application_id="com.zelvara.e2e.DragSource",
                          flags=Gio.ApplicationFlags.NON_UNIQUE)

    def activate(app):
        window = Gtk.Window(application=app, title="drag-source")
        window.set_default_size(300, 300)
        area = Gtk.Label(label=f"drag {kind}")
        area.set_hexpand(True)
        area.set_vexpand(True)
        source = Gtk.DragSource(actions=Gdk.DragAction.COPY)
        source.connect("prepare", lambda *_: content(kind, value))
        source.connect("drag-end", lambda s, drag, delete: print("ended", flush=True) or app.quit())
        source.connect("drag-cancel",
                       lambda s, drag, reason: print("cancelled", flush=True) or False)
        area.add_controller(source)
        window.set_child(area)
        window.connect("map", lambda *_: print("ready", flush=True))
        window.present()

    app.connect("activate", activate)
    return app.run([])


if __name__ == "__main__":
    sys.exit(main())
