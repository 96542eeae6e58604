#!/usr/bin/env python3
"""MD5, SHA-1 and Sha1Base64 of the library against Python's hashlib.

Usage: digests_test.py <path of libVRAXeg-1.1.1.so>
"""
import base64
import ctypes
import hashlib
import random
import sys

import vraxeg_lib
from vraxeg_lib import BB_P, new_buffer, take_text


class Sha1Context(ctypes.Structure):
    _fields_ = [
        ("digestWords", ctypes.c_uint32 * 5),
        ("lengthLow", ctypes.c_uint32),
        ("lengthHigh", ctypes.c_uint32),
        ("block", ctypes.c_uint8 * 64),
        ("blockIndex", ctypes.c_int32),
        ("computed", ctypes.c_int32),
        ("corrupted", ctypes.c_int32),
    ]


def load(path):
    lib = vraxeg_lib.load(path)
    ctx_p = ctypes.POINTER(Sha1Context)
    vraxeg_lib.declare(lib, "_SaGMh__", None, ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p)
    vraxeg_lib.declare(lib, "_SaGMi__", None, BB_P, ctypes.c_void_p)
    vraxeg_lib.declare(lib, "_SaGMj__", ctx_p, ctx_p)
    vraxeg_lib.declare(lib, "_SaGMk__", ctypes.c_int, ctx_p)
    vraxeg_lib.declare(lib, "_SaGMl__", None, ctx_p, ctypes.c_void_p, ctypes.c_uint)
    vraxeg_lib.declare(lib, "_h_x_13_e_", ctypes.c_void_p, BB_P)
    return lib


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    lib = load(sys.argv[1])

    rng = random.Random(1321)
    lengths = list(range(0, 301)) + [55, 56, 63, 64, 65, 1000, 4096, 65535, 65536, 100003]
    failures = 0
    checked = 0
    for n in lengths:
        data = bytes(rng.getrandbits(8) for _ in range(n))
        want_md5 = hashlib.md5(data).digest()
        want_sha1 = hashlib.sha1(data).digest()

        # Md5Digest takes strlen for a length of 0, so only n > 0 is direct.
        if n > 0:
            out = ctypes.create_string_buffer(16)
            lib._SaGMh__(data, n, out)
            if out.raw != want_md5:
                failures += 1
                print("md5 mismatch at length %d" % n)

        bb = new_buffer(lib, data)
        try:
            out = ctypes.create_string_buffer(20)
            lib._SaGMi__(bb, out)
            if out.raw != want_sha1:
                failures += 1
                print("Sha1Digest mismatch at length %d" % n)
            text = take_text(lib._h_x_13_e_(bb))
            if text is None:
                failures += 1
                print("Sha1Base64 returned null at length %d" % n)
            else:
                if text != base64.b64encode(want_sha1):
                    failures += 1
                    print("Sha1Base64 mismatch at length %d: %r" % (n, text))
        finally:
            lib.g_freeByte(bb)

        # The context steps, fed in random pieces.
        ctx = Sha1Context()
        lib._SaGMj__(ctypes.byref(ctx))
        pos = 0
        while pos < n:
            step = rng.randint(1, 130)
            piece = data[pos:pos + step]
            lib._SaGMl__(ctypes.byref(ctx), piece, len(piece))
            pos += step
        if lib._SaGMk__(ctypes.byref(ctx)) != 1:
            failures += 1
            print("Sha1Result failed at length %d" % n)
        else:
            got = b"".join(w.to_bytes(4, "big") for w in ctx.digestWords)
            if got != want_sha1:
                failures += 1
                print("context SHA-1 mismatch at length %d" % n)
        checked += 1

    # The text form of Md5Digest: length 0 hashes up to the first zero byte.
    for text in (b"abc", b"message digest", b"x" * 200):
        out = ctypes.create_string_buffer(16)
        lib._SaGMh__(text, 0, out)
        if out.raw != hashlib.md5(text).digest():
            failures += 1
            print("md5 strlen rule mismatch for %r" % text[:20])

    print("digests: %d lengths checked, %d failures" % (checked, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
