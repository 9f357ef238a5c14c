#!/usr/bin/python3
"""Reads and drives the client's widgets through the accessibility bus (AT-SPI), the way a
screen reader does: python3 a11y.py COMMAND [NAME], run with the test desktop's environment.

  labels        prints the texts of the shown labels, one JSON list
  press NAME    activates the shown button or menu item named NAME (its label or accessible
                label)
  names         prints every shown widget as [role, name], one JSON list
  extents       prints every shown widget as [role, name, x, y, width, height] in screen
                pixels, one JSON list
  menu          prints the shown menu items as [name, enabled], one JSON list (the web view's
                context menu among them)

The web page's own tree is not read: only the window's widgets.
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

APPLICATION = "com.zelvara.desktop"


def shown(node):
    # GTK 4.8 marks only windows as showing; a hidden widget is not visible.
    return node.get_state_set().contains(Atspi.StateType.VISIBLE)


def widgets():
    """The shown widgets of the client, depth first; a widget that goes while it is read (the
    window changes under the reader) is skipped with what is below it."""
    desktop = Atspi.get_desktop(0)
    stack = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == APPLICATION:
            stack.append(app)
    while stack:
        node = stack.pop()
        try:
            role = node.get_role_name()
            if role == "document web" or (role != "application" and not shown(node)):
                continue
            children = [node.get_child_at_index(i) for i in range(node.get_child_count())]
        except GLib.Error:
            continue
        yield node
        stack.extend(child for child in reversed(children) if child is not None)


def main():
    command = sys.argv[1]
    if command == "labels":
        print(json.dumps([n.get_name() for n in widgets() if n.get_role_name() == "label"]))
    elif command == "names":
        print(json.dumps([[n.get_role_name(), n.get_name()] for n in widgets()]))
    elif command == "extents":
        boxes = []
        for n in widgets():
            component = n.get_component_iface()
            if component is None:
                continue
            box = component.get_extents(Atspi.CoordType.SCREEN)
            boxes.append([n.get_role_name(), n.get_name(), box.x, box.y, box.width, box.height])
        print(json.dumps(boxes))
    elif command == "menu":
        print(json.dumps([[n.get_name(), n.get_state_set().contains(Atspi.StateType.SENSITIVE)]
                          for n in widgets() if n.get_role_name() == "menu item"]))
    elif command == "press":
        for node in widgets():
            if node.get_role_name() in ("push button", "menu item") \
                    and node.get_name() == sys.argv[2]:
                action = node.get_action_iface()
                if action is not None and action.get_n_actions() > 0:
                    action.do_action(0)
                    print("pressed")
                    return 0
        print(f"no shown button or menu item named {sys.argv[2]!r}", file=sys.stderr)
        return 1
    else:
        print(f"unknown command {command!r}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
