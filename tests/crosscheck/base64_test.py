#!/usr/bin/env python3
"""Base64Encode and Base64Decode of the library against Python's base64.

Usage: base64_test.py <path of libVRAXeg-1.1.1.so>
"""
import base64
import random
import sys

import vraxeg_lib
from vraxeg_lib import BB_P, contents, new_buffer


WHITESPACE = b" \t\r\n"


def load(path):
    lib = vraxeg_lib.load(path)
    for name in ("_h_x_2_e_", "_h_x_3_e_"):
        vraxeg_lib.declare(lib, name, BB_P, BB_P)
    return lib


def with_whitespace(rng, text):
    out = bytearray(text)
    for _ in range(rng.randint(1, 6)):
        out.insert(rng.randint(0, len(out)), rng.choice(WHITESPACE))
    return bytes(out)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    lib = load(sys.argv[1])
    rng = random.Random(4648)
    lengths = list(range(0, 301)) + [55, 56, 63, 64, 65, 1000, 4096, 65535, 65536, 100003]
    failures = 0
    for n in lengths:
        data = bytes(rng.getrandbits(8) for _ in range(n))
        want = base64.b64encode(data)

        src = new_buffer(lib, data)
        enc = lib._h_x_2_e_(src)
        lib.g_freeByte(src)
        if not enc:
            failures += 1
            print("Base64Encode returned null at length %d" % n)
            continue
        got = contents(enc)
        if got != want:
            failures += 1
            print("Base64Encode mismatch at length %d" % n)
        if enc.contents.capacity != ((n + 2) * 4) // 3:
            failures += 1
            print("Base64Encode capacity %d at length %d" % (enc.contents.capacity, n))
        lib.g_freeByte(enc)

        for text in (want, with_whitespace(rng, want)):
            if len(text) < 4:
                continue
            src = new_buffer(lib, text)
            dec = lib._h_x_3_e_(src)
            lib.g_freeByte(src)
            if not dec:
                failures += 1
                print("Base64Decode returned null for %r" % text[:40])
                continue
            if contents(dec) != data:
                failures += 1
                print("Base64Decode mismatch at length %d" % n)
            if dec.contents.length > dec.contents.capacity or \
                    dec.contents.capacity != (len(text) // 4) * 3:
                failures += 1
                print("Base64Decode capacity rule broken at length %d" % n)
            lib.g_freeByte(dec)

    # A character outside the alphabet anywhere fails the whole call, as
    # Python's strict decoder does.
    for bad in (b"QUJD!A==", b"QU=JD", b"QUJ\x00", b"QUJD-_=="):
        src = new_buffer(lib, bad)
        dec = lib._h_x_3_e_(src)
        lib.g_freeByte(src)
        try:
            base64.b64decode(bad, validate=True)
            python_ok = True
        except ValueError:
            python_ok = False
        if dec:
            lib.g_freeByte(dec)
            failures += 1
            print("Base64Decode accepted %r" % bad)
        if python_ok:
            failures += 1
            print("Python accepted %r; the row is wrong" % bad)

    print("base64: %d lengths checked, %d failures" % (len(lengths), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
