#!/usr/bin/env python3
"""Groups the samples of `perf report --no-children --sort dso,sym --stdio` of one install into
what the install does: decoding, the checks' digests, TLS, the kernel's copies to and from files
and sockets, and the rest, in per cent of all samples.

usage: perf report --no-children --sort dso,sym --stdio | cpu_summary.py
       perf report --children --sort sym -g none --stdio | cpu_summary.py --inclusive
The second lists the time spent in and below a few entry points (the system calls by kind, the
digests), which the first cannot tell apart.
"""
import collections
import re
import sys

LINE = re.compile(r"^\s*([\d.]+)%\s+(\S+)\s+\[(.)\]\s+(.*)$")

# First match wins: (bucket, dso pattern, symbol pattern).
BUCKETS = [
    ("entry CRCs", r"", r"crc"),
    ("md5 (archive and package checks)", r"", r"md5"),
    ("package/file digest", r"morvane", r"digest|hash|superfast"),
    ("LZMA decoding", r"liblzma|libarchive", r""),
    ("TLS (decrypt, MAC)", r"libcrypto|libssl", r""),
    ("kernel: copying written bytes into the page cache", r"kernel", r"copy_folio_from_iter|copy_page_from_iter|copy_from_user"),
    ("kernel: copying read bytes out (files, sockets)", r"kernel", r"copy_to_iter|copy_page_to_iter|copy_to_user|copy_user|copy_mc"),
    ("kernel: zeroing new pages", r"kernel", r"clear_page"),
    ("kernel: page cache, file system", r"kernel", r"ext4|filemap|folio|page|jbd2|iomap|block|blk|xas_|lru|mark_buffer"),
    ("kernel: network", r"kernel", r"tcp|skb|inet|ip_|sock|net_|__dev|loopback|napi"),
    ("kernel: other", r"kernel", r""),
    ("libc copies (memcpy/memmove)", r"libc", r"mem(cpy|move|set)"),
    ("libc other", r"libc", r""),
    ("morvane-headless other", r"morvane", r""),
    ("libcurl", r"libcurl", r""),
]


INCLUSIVE_LINE = re.compile(r"^\s*([\d.]+)%\s+([\d.]+)%\s+\[(.)\]\s+(.*)$")

# (what, symbol pattern): the inclusive shares of the matching symbols are summed, so a pattern
# names functions that do not call each other.
ENTRY_POINTS = [
    ("write(): the engine's writes of the download (through stdio), the log", r"^(__x64_sys_write|ksys_write)$"),
    ("pwrite(): the decoder's cache, the game's files", r"^__x64_sys_pwrite64$"),
    ("read(): files", r"^(__x64_sys_read|ksys_read)$"),
    ("pread(): the archive, the cache", r"^__x64_sys_pread64$"),
    ("recv(): the network", r"^__x64_sys_recvfrom$"),
    ("unlink(): deleting the archive, files", r"^__x64_sys_unlink(at)?$"),
    ("rename()", r"^__x64_sys_rename(at2?)?$"),
    ("file digests (manifest, packages, archive check)", r"^verify::HashGroups$"),
    ("crc32 (entry CRCs)", r"^crc32_z$"),
    ("memmove/memcpy in user space", r"^__mem(move|cpy)_\w+$"),
    ("page faults", r"^asm_exc_page_fault$"),
]


# The installer's own functions and the libraries' entry points, for the list of the largest.
OWN = re.compile(r"^(app|workflow|extract|down|verify|platform|report|status)::|^(lzma_code|curl_multi_perform|SSL_read)$")


def inclusive():
    sums = collections.Counter()
    names = collections.defaultdict(set)
    own = {}
    for line in sys.stdin:
        m = INCLUSIVE_LINE.match(line)
        if not m:
            continue
        total, sym = float(m.group(1)), m.group(4).strip()
        if sym.endswith("(inlined)"):
            continue  # the same samples again, under the function it was inlined into
        if OWN.search(sym) and total >= 1.0:
            own[sym] = max(total, own.get(sym, 0))
        for what, pattern in ENTRY_POINTS:
            if re.search(pattern, sym):
                sums[what] += total
                names[what].add(sym)
    print("| in and below | % of samples | symbols |")
    print("|---|---|---|")
    for what, _ in ENTRY_POINTS:
        if what in sums:
            print(f"| {what} | {sums[what]:.1f} | {', '.join(sorted(names[what]))} |")
    print()
    print("| the installer's functions and the libraries' entry points, in and below | % of samples |")
    print("|---|---|")
    for sym, total in sorted(own.items(), key=lambda item: -item[1])[:30]:
        print(f"| {sym[:110]} | {total:.1f} |")
    return 0


def main():
    if sys.argv[1:] == ["--inclusive"]:
        return inclusive()
    share = collections.Counter()
    top = collections.defaultdict(collections.Counter)
    for line in sys.stdin:
        m = LINE.match(line)
        if not m:
            continue
        percent, dso, sym = float(m.group(1)), m.group(2), m.group(4).strip()
        bucket = "other: " + dso
        for name, dso_re, sym_re in BUCKETS:
            if re.search(dso_re, dso) and re.search(sym_re, sym, re.IGNORECASE):
                bucket = name
                break
        share[bucket] += percent
        top[bucket][sym] += percent
    print("| where the CPU time goes | % of samples | largest symbols |")
    print("|---|---|---|")
    for bucket, percent in share.most_common():
        if percent < 0.5:
            continue
        symbols = ", ".join(f"{s} {p:.1f}" for s, p in top[bucket].most_common(3))
        print(f"| {bucket} | {percent:.1f} | {symbols} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
