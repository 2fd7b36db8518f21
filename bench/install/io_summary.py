#!/usr/bin/env python3
"""Sums the reads and writes of an `strace -ff -y -T -s 0` trace of one install by what they
touch (the downloaded archive, the packages, the decoder's cache, the game's files, the log, the
network) and lists the sizes of the writes.

usage: io_summary.py INSTALL_FOLDER TRACE_FILE...
"""
import collections
import re
import sys

CALL = re.compile(r"^(\w+)\((\d+)<(.*?)>(\(deleted\))?,.*\)\s+=\s+(-?\d+)(?: [A-Z]\w*.*)? <([\d.]+)>$")
WRITES = ("write", "pwrite64", "pwritev", "pwritev2", "writev", "sendto", "sendmsg")
READS = ("read", "pread64", "preadv", "preadv2", "readv", "recvfrom", "recvmsg")


def kind(path, deleted, folder):
    if path.startswith(("socket:", "TCP", "UDP", "UNIX")):
        return "network"
    if path.startswith("pipe:"):
        return "pipe (log copy)"
    if path.endswith(("installer.log", "installer.log.1")):
        return "debug log"
    if deleted:
        return "decoder cache (nameless)"
    if "morvane.7z" in path:
        return "archive"
    if path.endswith((".vpk", ".vpk.kv!")):
        return "packages"
    if "/tmp_download/staged/" in path:
        return "game files, staged"
    if "/tmp_download/" in path:
        return "status folder, other"
    if path.startswith(folder):
        return "game files"
    return "other (libraries, /proc, /sys, settings)"


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    folder = sys.argv[1].rstrip("/") + "/"
    totals = collections.defaultdict(lambda: [0, 0, 0.0])  # (kind, op) -> calls, bytes, seconds
    sizes = collections.defaultdict(collections.Counter)  # kind -> write size -> calls
    for name in sys.argv[2:]:
        with open(name, errors="replace") as trace:
            for line in trace:
                m = CALL.match(line.strip())
                if not m or (m.group(1) not in WRITES and m.group(1) not in READS):
                    continue
                call, path, result, took = m.group(1), m.group(3), int(m.group(5)), float(m.group(6))
                op = "write" if call in WRITES else "read"
                k = kind(path, m.group(4) is not None, folder)
                entry = totals[(k, op)]
                entry[0] += 1
                entry[1] += max(result, 0)
                entry[2] += took
                if op == "write" and result > 0:
                    sizes[k][result] += 1
    print("| touches | op | calls | MiB | seconds in the calls | most common write sizes (bytes x calls) |")
    print("|---|---|---|---|---|---|")
    for (k, op), (calls, size, took) in sorted(totals.items(), key=lambda item: -item[1][2]):
        common = ""
        if op == "write":
            common = ", ".join(f"{s} x {n}" for s, n in sizes[k].most_common(4))
        print(f"| {k} | {op} | {calls} | {size / 1048576:.1f} | {took:.2f} | {common} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
