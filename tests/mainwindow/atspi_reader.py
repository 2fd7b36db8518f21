#!/usr/bin/python3
"""Reads a running program through AT-SPI, as a screen reader does.

  atspi_reader.py dump APP            one JSON list of every object of APP's windows
  atspi_reader.py press APP NAME      does the press (or toggle) action of the object named NAME
  atspi_reader.py settext APP NAME T  sets the text of the editable object named NAME

Exit status 0, 1 when APP or NAME is not there, 2 on bad arguments.
"""
import json
import sys

import pyatspi

MAX_OBJECTS = 3000


def find_app(name):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == name:
            return app
    return None


def describe(node):
    entry = {
        "role": node.getRoleName(),
        "name": node.name or "",
        "description": node.description or "",
        "states": sorted(pyatspi.stateToString(s) for s in node.getState().getStates()),
    }
    try:
        value = node.queryValue()
        entry["value"] = [value.currentValue, value.minimumValue, value.maximumValue]
    except NotImplementedError:
        pass
    try:
        text = node.queryText()
        entry["text"] = text.getText(0, -1)
    except NotImplementedError:
        pass
    return entry


def walk(node):
    stack, seen = [node], 0
    while stack and seen < MAX_OBJECTS:
        current = stack.pop()
        if current is None:
            continue
        seen += 1
        yield current
        stack.extend(reversed([current.getChildAtIndex(i) for i in range(current.childCount)]))


def named(app, name):
    for node in walk(app):
        if node.name == name:
            return node
    return None


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i).lower() in ("press", "toggle", "click"):
            return action.doAction(i)
    return False


def main(argv):
    if len(argv) < 3 or argv[1] not in ("dump", "press", "settext"):
        print(__doc__, file=sys.stderr)
        return 2
    app = find_app(argv[2])
    if app is None:
        return 1
    if argv[1] == "dump":
        json.dump([describe(node) for node in walk(app)], sys.stdout)
        return 0
    if len(argv) < 4:
        return 2
    node = named(app, argv[3])
    if node is None:
        return 1
    if argv[1] == "press":
        return 0 if press(node) else 1
    if len(argv) < 5:
        return 2
    return 0 if node.queryEditableText().setTextContents(argv[4]) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
