"""Signing and secret-keyed encryption (GlobalName slots 50, 73, 8, 7, 75,
76 and 6) over a store loaded from an image that the packing tool wrote,
against hashlib, `openssl enc -aes-128-cbc` and a Python model of the mixed
signature.

Usage: signing_test.py <path of libVRAXeg-1.1.1.so>

The packing tool is taken from the build directory of the library
(tools/vraxeg-tool); the image is read with the file reader, and the public
key (slot 22) is a stand-in that hands out the key of the certificate the
image was packed for. The pattern and modulus of the mixed signature are
read from the development profile.
"""
import base64
import ctypes
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile

import vraxeg_lib
from vraxeg_lib import BB_P, Checks, contents, new_buffer, take_text

HERE = os.path.dirname(os.path.abspath(__file__))
PROFILE = os.path.join(HERE, "..", "..", "include", "vraxeg", "profile", "development.h")

SLOT_MIXED, SLOT_EXTERNAL, SLOT_REQUEST, SLOT_PUBLIC_KEY = 6, 7, 8, 22
SLOT_DISPATCHER, SLOT_SANDWICH, SLOT_ENCRYPT, SLOT_DECRYPT = 50, 73, 75, 76
FILE_READER_SIZE = 40  # FileImageReader: five words

KEYS = [("21646297", "secret-of-key-zero"), ("23015764", "s3cr=t&one"), ("k2", "x")]


class ErrorRecord(ctypes.Structure):
    _fields_ = [("tag", ctypes.c_char * 48), ("code", ctypes.c_int32),
                ("extra", ctypes.c_int32), ("preserve", ctypes.c_int32)]


class StoreQuery(ctypes.Structure):
    _fields_ = [("index", ctypes.c_int32), ("category", ctypes.c_int32),
                ("type", ctypes.c_int32), ("extData", ctypes.c_char_p),
                ("kind", ctypes.c_uint32), ("release", ctypes.c_void_p),
                ("fill", ctypes.c_void_p)]


def query(index=0, category=0, ext=None):
    return StoreQuery(index, category, 0, ext, 0xFF, None, None)


PUBLIC_KEY = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p)
SIGN4 = ctypes.CFUNCTYPE(ctypes.c_int, BB_P, BB_P, ctypes.c_void_p, ctypes.c_void_p)
REQUEST = ctypes.CFUNCTYPE(None, BB_P, BB_P, BB_P, ctypes.c_void_p, ctypes.c_void_p)
EXTERNAL = ctypes.CFUNCTYPE(ctypes.c_void_p, BB_P, BB_P, ctypes.c_void_p, ctypes.c_void_p)
CRYPT = ctypes.CFUNCTYPE(ctypes.c_int, BB_P, ctypes.POINTER(BB_P), ctypes.c_void_p,
                         ctypes.c_void_p)
READER_INIT = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)


def run(*args, data=None):
    return subprocess.run(args, input=data, capture_output=True, check=True).stdout


def md5hex(b):
    return hashlib.md5(b).hexdigest().encode()


def profile_constants():
    text = open(PROFILE).read()
    pattern = re.search(r"kSignMixedPattern\[7\]\s*=\s*\{([^}]*)\}", text).group(1)
    modulus = re.search(r"kSignMixedModulus\s*=\s*(\d+)", text).group(1)
    return bytes(int(v, 0) for v in pattern.split(",")), int(modulus)


def mixed_model(inp, key, public_key):
    pattern, q = profile_constants()
    ctext = lambda b: b.split(b"\0")[0]
    a = public_key.hex().encode()
    if len(a) < 10 * len(inp):
        a += b"\0" * (10 * len(inp) - len(a))
    m = bytearray()
    for g in range(len(inp)):
        m += a[10 * g:10 * g + 10]
        m.append(inp[g])
    m += a[10 * len(inp):]
    if (len(a) + len(inp)) % 2:
        m.append(0)
    half = len(m) // 2
    for i in range(half):
        m[half + i] ^= m[i]
    number = re.match(rb"\s*([+-]?\d+)", ctext(inp))
    n = max(min(int(number.group(1)), 2**63 - 1), -2**63) if number else 0
    rem = abs(n) % q * (-1 if n < 0 else 1)
    for g in range(0, len(m) - 7, 8):
        for i in range(7):
            m[g + i] ^= pattern[i]
        m[g + 7] ^= rem & 0xFF
    s = hashlib.sha1(bytes(m)).hexdigest().encode()
    k = ctext(inp + key + inp)
    x = bytearray()
    for i in range(min(len(k), len(s))):
        x += bytes([k[i], k[i] ^ s[i]])
    if len(s) > len(k):
        x += b"\t" + s[len(k):]
    elif len(k) > len(s):
        x += bytes([k[len(s)]]) + b"\t" + k[len(s) + 1:]
    return hashlib.md5(bytes(x)).hexdigest().encode()


def main():
    checks = Checks("signing")
    lib_path = sys.argv[1]
    tool = os.path.join(os.path.dirname(os.path.abspath(lib_path)), "tools", "vraxeg-tool")
    if not os.path.exists(tool):
        print("signing: skipped, no packing tool beside the library")
        return 0
    lib = vraxeg_lib.load(lib_path)
    table = (ctypes.c_void_p * 77).in_dll(lib, "GlobalName")
    slot = lambda kind, n: kind(table[n])

    with tempfile.TemporaryDirectory() as tmp:
        cert, der = os.path.join(tmp, "cert.pem"), os.path.join(tmp, "key.der")
        run("openssl", "req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout",
            os.path.join(tmp, "key.pem"), "-out", cert, "-days", "30", "-subj", "/CN=SigningCheck")
        pub = run("openssl", "x509", "-in", cert, "-pubkey", "-noout")
        run("openssl", "rsa", "-pubin", "-RSAPublicKey_out", "-outform", "DER", "-out", der,
            data=pub)
        key_bytes = b"\0" + open(der, "rb").read()
        config = os.path.join(tmp, "config.json")
        with open(os.open(config, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            json.dump({"appKeys": [{"key": k, "secret": s} for k, s in KEYS]}, f)
        image = os.path.join(tmp, "qz_11.jpg")
        run(tool, "pack", "--development", "-c", config, "--cert", cert, "-o", image, "--seed", "5")

        stand_in = PUBLIC_KEY(lambda err: ctypes.cast(new_buffer(lib, key_bytes), ctypes.c_void_p).value)
        table[SLOT_PUBLIC_KEY] = ctypes.cast(stand_in, ctypes.c_void_p).value
        arm = lib["__SI_i__"]  # ctypes refuses dunder names as attributes
        arm.restype = None
        arm.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p,
                        ctypes.c_void_p]
        path = ctypes.c_char_p(image.encode())
        arm(ctypes.cast(lib._D_E_VIdy_1m_nFo_, ctypes.c_void_p),
            ctypes.cast(lib._D_E_VIdy_1n_nFo_, ctypes.c_void_p), FILE_READER_SIZE,
            ctypes.addressof(path), None)

        err = ErrorRecord()
        inputs = [b"", b"abc", bytes(range(256)), b"a=b=c&d", b"x" * 3000, b"=&=&"]
        for index, (app_key, secret) in enumerate(KEYS):
            key, sec = app_key.encode(), secret.encode()
            for inp in inputs:
                what = f"key {index} input {inp[:12]!r}"
                out = lib.g_newByte()
                slot(SIGN4, SLOT_SANDWICH)(new_buffer(lib, inp), out, ctypes.byref(query(index)),
                                           ctypes.byref(err))
                checks.check(err.code == 0 and contents(out) == md5hex(sec + inp + sec).upper(),
                             "md5 sandwich " + what)
                value = inp.split(b"=", 1)[1] if b"=" in inp else inp
                for category, expected in [(0, md5hex(value + sec)),
                                           (2, hashlib.sha1(sec + inp + sec).hexdigest().encode())]:
                    out = lib.g_newByte()
                    slot(SIGN4, SLOT_DISPATCHER)(new_buffer(lib, inp), out,
                                                 ctypes.byref(query(0, category, app_key.encode())),
                                                 ctypes.byref(err))
                    checks.check(err.code == 0 and contents(out) == expected,
                                 f"dispatcher category {category} " + what)
                out = lib.g_newByte()
                slot(REQUEST, SLOT_REQUEST)(new_buffer(lib, inp), out, new_buffer(lib, b"tok"),
                                            ctypes.byref(query(index)), ctypes.byref(err))
                checks.check(err.code == 0 and contents(out) == md5hex(key + md5hex(sec) + inp + b"tok"),
                             "request " + what)
                time_value = inp.split(b"\0")[0].replace(b"^", b"")
                params = b"API=a^V=1^IMEI=e^IMSI=s^TIME=" + time_value
                text = take_text(slot(EXTERNAL, SLOT_EXTERNAL)(
                    new_buffer(lib, params), new_buffer(lib, inp), ctypes.byref(query(index)),
                    ctypes.byref(err)))
                signed = (sec + b"&" + md5hex(key) + b"&a&1&e&s&" + md5hex(inp.split(b"\0")[0]) +
                          b"&" + time_value)
                checks.check(err.code == 0 and text == md5hex(signed), "external request " + what)

                holder = BB_P()
                code = slot(CRYPT, SLOT_ENCRYPT)(new_buffer(lib, inp), ctypes.byref(holder),
                                                 ctypes.byref(query(index)), ctypes.byref(err))
                if not inp:
                    checks.check(code == -1 and not holder, "empty data gives no ciphertext")
                    continue
                k = md5hex(sec)[:16].hex()
                expected = base64.b64encode(run("openssl", "enc", "-aes-128-cbc", "-K", k, "-iv", k,
                                                data=inp))
                checks.check(code == 0 and holder and contents(holder) == expected,
                             "encrypt matches openssl " + what)
                back = BB_P()
                slot(CRYPT, SLOT_DECRYPT)(new_buffer(lib, expected), ctypes.byref(back),
                                          ctypes.byref(query(index)), ctypes.byref(err))
                checks.check(back and contents(back) == inp, "decrypt " + what)

            for inp in [b"12345", b"abc", b"-77", b""]:
                out = lib.g_newByte()
                slot(ctypes.CFUNCTYPE(None, BB_P, BB_P, ctypes.c_void_p, ctypes.c_void_p),
                     SLOT_MIXED)(out, new_buffer(lib, inp), ctypes.byref(query(index)),
                                 ctypes.byref(err))
                checks.check(err.code == 0 and contents(out) == mixed_model(inp, key, key_bytes),
                             f"mixed signature key {index} input {inp!r}")
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
