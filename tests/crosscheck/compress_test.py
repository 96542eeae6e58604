"""Length-prefixed compressed format against Python's zlib, through ctypes.

Usage: compress_test.py <path of libVRAXeg-1.1.1.so>
"""
import ctypes
import random
import sys
import zlib


class ByteBuffer(ctypes.Structure):
    _fields_ = [("data", ctypes.POINTER(ctypes.c_uint8)),
                ("length", ctypes.c_int32),
                ("capacity", ctypes.c_int32)]  # function members follow; not used here


class VoBytePair(ctypes.Structure):
    _fields_ = [("bytes", ctypes.c_char_p), ("count", ctypes.c_size_t)]


def main():
    lib = ctypes.CDLL(sys.argv[1])
    BB = ctypes.POINTER(ByteBuffer)
    lib.g_newByte.restype = BB
    lib.g_newByteSize.restype = BB
    lib.g_newByteSize.argtypes = [ctypes.c_int]
    lib.g_freeByte.argtypes = [BB]
    lib._D_E_VIdy_1q_nFo_.argtypes = [BB, BB]
    lib._D_E_VIdy_1q_nFo_.restype = None
    lib._D_E_VIdy_1s_nFo_.argtypes = [BB, ctypes.POINTER(BB)]
    lib._D_E_VIdy_1s_nFo_.restype = ctypes.c_int
    lib._D_E_VIdy_1r_nFo_.argtypes = [ctypes.POINTER(VoBytePair), BB]
    lib._D_E_VIdy_1r_nFo_.restype = ctypes.c_int

    def holding(data):
        bb = lib.g_newByteSize(max(len(data), 1))
        ctypes.memmove(bb.contents.data, data, len(data))
        bb.contents.length = len(data)
        return bb

    def contents(bb):
        return ctypes.string_at(bb.contents.data, bb.contents.length)

    rng = random.Random(1950)
    words = [b"alpha", b"beta", b"gamma", b"delta", b"\n", b"0123", b"ro.build"]
    sizes = [0, 1, 2, 3, 100, 2048, 4095, 65536, 65537, 300000]
    sizes += [rng.randrange(0, 200000) for _ in range(10)]
    failures = 0
    checks = 0

    def check(ok, what):
        nonlocal failures, checks
        checks += 1
        if not ok:
            failures += 1
            print("FAIL:", what)

    for size in sizes:
        for kind in ("random", "text"):
            if kind == "random":
                data = bytes(rng.getrandbits(8) for _ in range(size))
            else:
                parts = []
                total = 0
                while total < size:
                    w = rng.choice(words)
                    parts.append(w)
                    total += len(w)
                data = b"".join(parts)[:size]
            label = "%s/%d" % (kind, size)

            # Our format, read by Python's zlib.
            src, dst = holding(data), lib.g_newByte()
            lib._D_E_VIdy_1q_nFo_(src, dst)
            ours = contents(dst)
            lib.g_freeByte(src)
            lib.g_freeByte(dst)
            check(int.from_bytes(ours[:4], "big") == size, label + " prefix")
            if size == 0:
                check(ours == b"\0\0\0\0", label + " empty form")
            else:
                check(zlib.decompress(ours[4:]) == data, label + " python inflate")
                check(ours[4:] == zlib.compress(data), label + " same stream as python")

            # Python's streams (several levels), read by ours.
            for level in (1, 6, 9):
                stream = zlib.compress(data, level)
                src = holding(size.to_bytes(4, "big") + stream)
                out = BB()
                rc = lib._D_E_VIdy_1s_nFo_(src, ctypes.byref(out))
                check(rc == 0 and contents(out) == data, "%s level %d decompressWithLength" % (label, level))
                if out:
                    lib.g_freeByte(out)
                lib.g_freeByte(src)

                dest = lib.g_newByteSize(size + 1)
                pair = VoBytePair(stream, len(stream))
                rc = lib._D_E_VIdy_1r_nFo_(ctypes.byref(pair), dest)
                check(rc == 0 and contents(dest) == data, "%s level %d inflateInto" % (label, level))
                lib.g_freeByte(dest)

    print("compress crosscheck: %d passed, %d failed" % (checks - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
