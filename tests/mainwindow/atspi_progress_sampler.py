#!/usr/bin/python3
"""Reads a program's amount and speed lines through AT-SPI every 200 ms, with the bytes of the
downloads on disk below an install folder taken right after each reading.

  atspi_progress_sampler.py APP INSTALL_FOLDER SECONDS

One JSON list of {"amount": text, "speed": text, "disk": bytes}. Exit status 0, 1 when APP or its
lines are not found within 30 s, 2 on bad arguments.
"""
import json
import os
import sys
import time

import pyatspi

from atspi_reader import find_app, walk

PACKAGES = ("morvane.7z", "art.vpk", "data.vpk")


def downloaded_on_disk(folder):
    total = 0
    for root, _, files in os.walk(folder):
        for name in files:
            if name.endswith(".kv!") or name in PACKAGES:
                try:
                    total += os.stat(os.path.join(root, name), follow_symlinks=False).st_size
                except OSError:
                    pass
    return total


def lines_of(app):
    found = {}
    for node in walk(app):
        if node.description in ("Amount downloaded", "Download speed"):
            found[node.description] = node
    return found.get("Amount downloaded"), found.get("Download speed")


def text_of(node):
    try:
        text = node.queryText().getText(0, -1)
    except NotImplementedError:
        text = ""
    return text or node.name or ""


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    deadline = time.monotonic() + 30
    amount = speed = None
    while amount is None or speed is None:
        if time.monotonic() > deadline:
            return 1
        app = find_app(argv[1])
        if app is not None:
            amount, speed = lines_of(app)
        if amount is None or speed is None:
            time.sleep(0.5)
    samples = []
    end = time.monotonic() + float(argv[3])
    while time.monotonic() < end:
        time.sleep(0.2)
        samples.append({"amount": text_of(amount), "speed": text_of(speed), "disk": downloaded_on_disk(argv[2])})
    json.dump(samples, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
