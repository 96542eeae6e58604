#!/usr/bin/env python3
"""MD5, SHA-1 and Sha1Base64 of the library against Python's hashlib.

Usage: digests_test.py <path of libVRAXeg-1.1.1.so>
"""
import base64
import ctypes
import hashlib
import random
import sys


class ByteBuffer(ctypes.Structure):
    pass


BB_P = ctypes.POINTER(ByteBuffer)
APPEND = ctypes.CFUNCTYPE(None, BB_P, ctypes.c_void_p, ctypes.c_int)
APPEND_BYTE = ctypes.CFUNCTYPE(None, BB_P, ctypes.c_int)
ANY = ctypes.c_void_p  # the members this script does not call
ByteBuffer._fields_ = [
    ("data", ctypes.POINTER(ctypes.c_uint8)),
    ("length", ctypes.c_int32),
    ("capacity", ctypes.c_int32),
    ("append", APPEND),
    ("appendByte", APPEND_BYTE),
] + [("member%d" % i, ANY) for i in range(10)]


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
    lib = ctypes.CDLL(path)
    lib.g_newByte.restype = BB_P
    lib.g_newByte.argtypes = []
    lib.g_freeByte.argtypes = [BB_P]
    lib._SaGMh__.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]
    lib._SaGMi__.argtypes = [BB_P, ctypes.c_void_p]
    lib._SaGMj__.argtypes = [ctypes.POINTER(Sha1Context)]
    lib._SaGMj__.restype = ctypes.POINTER(Sha1Context)
    lib._SaGMk__.argtypes = [ctypes.POINTER(Sha1Context)]
    lib._SaGMk__.restype = ctypes.c_int
    lib._SaGMl__.argtypes = [ctypes.POINTER(Sha1Context), ctypes.c_void_p, ctypes.c_uint]
    lib._h_x_13_e_.argtypes = [BB_P]
    lib._h_x_13_e_.restype = ctypes.c_void_p
    return lib


def new_buffer(lib, data):
    bb = lib.g_newByte()
    if not bb:
        raise RuntimeError("g_newByte failed")
    if data:
        bb.contents.append(bb, data, len(data))
    if bb.contents.length != len(data):
        raise RuntimeError("append lost bytes")
    return bb


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    lib = load(sys.argv[1])
    libc = ctypes.CDLL(None)
    libc.free.argtypes = [ctypes.c_void_p]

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
            text_p = lib._h_x_13_e_(bb)
            if not text_p:
                failures += 1
                print("Sha1Base64 returned null at length %d" % n)
            else:
                text = ctypes.string_at(text_p)
                libc.free(text_p)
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
