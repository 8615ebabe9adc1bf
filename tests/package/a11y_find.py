#!/usr/bin/python3
"""Waits until the running Norvane exposes, through the accessibility bus
(AT-SPI), an object whose name or text contains each of the given strings.
Usage: a11y_find.py SECONDS STRING...   Exit 0 when all were found, 1 otherwise
(then the objects seen are printed)."""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def texts(node, depth, out):
    if node is None or depth > 30:
        return
    try:
        role = node.get_role_name()
        name = node.get_name() or ""
    except Exception:  # the object went away while we looked
        return
    text = ""
    try:
        if "Text" in node.get_interfaces():
            text = Atspi.Text.get_text(node, 0, min(Atspi.Text.get_character_count(node), 4000))
    except Exception:
        pass
    out.append((role, name, text))
    try:
        count = min(node.get_child_count(), 2000)
    except Exception:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        texts(child, depth + 1, out)


def snapshot():
    out = []
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and (app.get_name() or "").lower() == "norvane":
            texts(app, 0, out)
    return out


def main():
    deadline = time.monotonic() + float(sys.argv[1])
    wanted = sys.argv[2:]
    seen = []
    while True:
        seen = snapshot()
        missing = [w for w in wanted if not any(w in name or w in text for _, name, text in seen)]
        if not missing:
            return 0
        if time.monotonic() > deadline:
            break
        time.sleep(0.5)
    print("not found: %s" % missing)
    for role, name, text in seen:
        print("%s | %s | %s" % (role, name, text[:120].replace("\n", "\\n")))
    return 1


if __name__ == "__main__":
    sys.exit(main())
