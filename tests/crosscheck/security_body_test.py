#!/usr/bin/env python3
"""The security body against Python and OpenSSL's command line.

The body key that GetSecBodyKey derives is recomputed here in emulated
single precision (every operation rounded through a 4-byte float) with the
development profile's row divisors; a body compressed by Python's zlib is
sealed through GlobalName slot 74, and the token is opened with Python's
base64 and `openssl enc` for both cipher layers, with the key bytes each
layer is given. The store's key lookups (slots 0 and 22) are Python
stand-ins.

Usage: security_body_test.py <path of libVRAXeg-1.1.1.so>
"""
import base64
import ctypes
import struct
import subprocess
import sys
import zlib

from vraxeg_lib import BB_P, Checks, body_key, contents, declare, load, new_buffer

ROW_DIVISORS = [3, 5, 7, 11, 13, 17, 19, 23]
PUBLIC_KEY = bytes((i * 37 + 11) & 0xFF for i in range(270))
APP_KEY = b"app-secret-0"
EXTRA_DATA = b"named-extra-secret"


class StoreQuery(ctypes.Structure):
    _fields_ = [("index", ctypes.c_int32), ("category", ctypes.c_int32), ("type", ctypes.c_int32),
                ("extData", ctypes.c_char_p), ("kind", ctypes.c_uint32),
                ("release", ctypes.c_void_p), ("fill", ctypes.c_void_p)]


class ErrorRecord(ctypes.Structure):
    _fields_ = [("tag", ctypes.c_char * 48), ("code", ctypes.c_int32),
                ("extra", ctypes.c_int32), ("preserve", ctypes.c_int32)]


# (suite, first-layer openssl name and key length, second-layer name and key length)
SUITES = [
    (0x00010001, "aes-128-ecb", 16, "cast5-ecb", 16),
    (0x00200001, "aes-128-ecb", 16, "rc4", 16),
    (0x00040004, "aes-256-ecb", 32, "des-ede3-ecb", 24),
    (0x00100008, "camellia-128-ecb", 16, "bf-ecb", 16),
    (0x00080040, "seed-ecb", 16, "des-ecb", 8),
    (0x00200020, "camellia-256-ecb", 32, "rc4", 16),
]


def openssl_decrypt(name, key, data):
    command = ["openssl", "enc", "-d", "-" + name, "-K", key.hex(), "-nosalt",
               "-provider", "legacy", "-provider", "default"]
    done = subprocess.run(command, input=data, capture_output=True)
    return done.stdout if done.returncode == 0 else None


def main():
    lib = load(sys.argv[1])
    checks = Checks("security_body")
    get_key = declare(lib, "GetSecBodyKey", None, BB_P, BB_P, ctypes.c_int32,
                      ctypes.POINTER(StoreQuery), ctypes.POINTER(ErrorRecord))
    sealed_size = declare(lib, "_E_S_Xdy_130_C_", ctypes.c_int, ctypes.c_int32, ctypes.c_int32)
    table = (ctypes.c_void_p * 77).in_dll(lib, "GlobalName")

    key_fn = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p)
    app_fn = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)
    keep = [key_fn(lambda err: ctypes.cast(new_buffer(lib, PUBLIC_KEY), ctypes.c_void_p).value),
            app_fn(lambda q, err: ctypes.cast(new_buffer(lib, APP_KEY), ctypes.c_void_p).value)]
    table[22] = ctypes.cast(keep[0], ctypes.c_void_p).value
    table[0] = ctypes.cast(keep[1], ctypes.c_void_p).value
    seal_fn = ctypes.CFUNCTYPE(None, BB_P, BB_P, ctypes.c_int32, BB_P,
                               ctypes.POINTER(StoreQuery), ctypes.POINTER(ErrorRecord))
    seal = seal_fn(table[74])

    # No package information in this process: the IMEI and IMSI are empty.
    key_text = b"body-key-text"
    for secret, extra in ((APP_KEY, None), (EXTRA_DATA, EXTRA_DATA)):
        for suite, first, k1, second, k2 in SUITES:
            what = f"suite {suite:#010x} secret {secret!r}"
            want_key = body_key(key_text + PUBLIC_KEY + secret, suite, ROW_DIVISORS)
            query = StoreQuery(-1, 0, 0, extra, 0xFF, None, None)
            err = ErrorRecord()
            key = lib.g_newByteSize(64)
            text = new_buffer(lib, key_text)
            get_key(key, text, suite, ctypes.byref(query), ctypes.byref(err))
            checks.check(err.code == 0 and contents(key) == want_key, what + ": body key")
            lib.g_freeByte(key)

            plain = bytes((i * 7 + 3) & 0xFF for i in range(1500)) + b"device profile " * 20
            compressed = struct.pack(">I", len(plain)) + zlib.compress(plain)
            body = new_buffer(lib, compressed)
            output = lib.g_newByteSize(sealed_size(len(compressed), suite) + 24)
            seal(body, text, suite, output, ctypes.byref(query), ctypes.byref(err))
            token = contents(output)
            checks.check(err.code == 0 and len(token) > 0, what + ": sealed")
            sealed = base64.b64decode(token, validate=True)
            checks.check(base64.b64encode(sealed) == token, what + ": canonical base64")
            checks.check(len(sealed) == sealed_size(len(compressed), suite), what + ": sealed size")
            inner = openssl_decrypt(second, want_key[32:32 + k2], sealed)
            checks.check(inner is not None and len(inner) % 16 == 0, what + ": second layer")
            opened = openssl_decrypt(first, want_key[:k1], inner or b"")
            checks.check(opened == compressed, what + ": first layer gives the compressed body")
            if opened == compressed:
                checks.check(zlib.decompress(opened[4:]) == plain, what + ": inflates")
            for bb in (body, output, text):
                lib.g_freeByte(bb)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
