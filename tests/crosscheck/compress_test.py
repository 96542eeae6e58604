"""Length-prefixed compressed format against Python's zlib, through ctypes.

Usage: compress_test.py <path of libVRAXeg-1.1.1.so>
"""
import ctypes
import random
import sys
import zlib

import vraxeg_lib
from vraxeg_lib import BB_P, contents, new_buffer


class VoBytePair(ctypes.Structure):
    _fields_ = [("bytes", ctypes.c_char_p), ("count", ctypes.c_size_t)]


def main():
    lib = vraxeg_lib.load(sys.argv[1])
    BB = BB_P
    vraxeg_lib.declare(lib, "_D_E_VIdy_1q_nFo_", None, BB, BB)
    vraxeg_lib.declare(lib, "_D_E_VIdy_1s_nFo_", ctypes.c_int, BB, ctypes.POINTER(BB))
    vraxeg_lib.declare(lib, "_D_E_VIdy_1r_nFo_", ctypes.c_int, ctypes.POINTER(VoBytePair), BB)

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
            src, dst = new_buffer(lib, data), lib.g_newByte()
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
                src = new_buffer(lib, size.to_bytes(4, "big") + stream)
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
