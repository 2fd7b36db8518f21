#!/usr/bin/env python3
"""Reference of the package file digest, written apart from the C++ one to check it.

Usage: file_digest_ref.py FILE...   prints one 8-digit hex digest per file, in order.
"""
import os
import struct
import sys

MASK = 0xFFFFFFFF
BLOCK = 65536


def groups(data, h):
    for lo, hi in struct.iter_unpack("<HH", data[: len(data) // 4 * 4]):
        h = (h + lo) & MASK
        h = ((h << 16) & MASK) ^ ((hi << 11) & MASK) ^ h
        h = (h + (h >> 11)) & MASK
    return h


def avalanche(h):
    h ^= (h << 3) & MASK
    h = (h + (h >> 5)) & MASK
    h ^= (h << 4) & MASK
    h = (h + (h >> 17)) & MASK
    h ^= (h << 25) & MASK
    h = (h + (h >> 6)) & MASK
    return h


def signed_byte(b):
    return struct.unpack("<b", bytes([b]))[0]


def super_fast_hash(data, h):
    h = groups(data, h)
    tail = data[len(data) // 4 * 4 :]
    if len(tail) == 3:
        h = (h + struct.unpack("<H", tail[:2])[0]) & MASK
        h ^= (h << 16) & MASK
        h ^= (signed_byte(tail[2]) << 18) & MASK
        h = (h + (h >> 11)) & MASK
    elif len(tail) == 2:
        h = (h + struct.unpack("<H", tail)[0]) & MASK
        h ^= (h << 11) & MASK
        h = (h + (h >> 17)) & MASK
    elif len(tail) == 1:
        h = (h + signed_byte(tail[0])) & MASK
        h ^= (h << 10) & MASK
        h = (h + (h >> 1)) & MASK
    return avalanche(h)


def file_digest(path):
    size = os.path.getsize(path)
    h = size & MASK
    with open(path, "rb") as f:
        for _ in range(size // BLOCK):
            h = avalanche(groups(f.read(BLOCK), h))
        rest = size % BLOCK
        if rest == 0:
            return h
        return super_fast_hash(f.read(rest), h)


if __name__ == "__main__":
    for name in sys.argv[1:]:
        print("%08X" % file_digest(name))
