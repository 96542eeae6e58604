"""SafeExtend envelopes (GlobalName slot 23) opened with OpenSSL, and
derived-key encryption (slots 9 and 10) against hashlib and OpenSSL.

Usage: safe_extend_test.py <path of libVRAXeg-1.1.1.so>

The store's lookups (slots 0, 3, 4) and the public key (slot 22) are
stand-ins written here. Each envelope is base64-decoded, every 128-byte
block goes through `openssl pkeyutl -decrypt -pkeyopt rsa_padding_mode:none`
with the development receiver key, and the ciphertext so rebuilt through
`openssl enc -d -aes-128-ecb` under the key derived from A and B.
"""
import base64
import ctypes
import hashlib
import os
import subprocess
import sys
import tempfile
import time

import vraxeg_lib
from vraxeg_lib import BB_P, Checks, contents, new_buffer, take_text

HERE = os.path.dirname(os.path.abspath(__file__))
RECEIVER_KEY = os.path.join(HERE, "..", "data", "safe_extend", "development_receiver_key.pem")

SLOT_GET_APP_KEY, SLOT_GET_MMPID, SLOT_GET_EXTRA_DATA = 0, 3, 4
SLOT_ENCRYPT, SLOT_DECRYPT, SLOT_GET_PUBLIC_KEY, SLOT_SAFE_EXTEND = 9, 10, 22, 23

LOOKUP = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)
PUBLIC_KEY = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p)
ENVELOPE = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, BB_P, ctypes.c_char_p,
                            ctypes.c_char_p, ctypes.c_void_p)
CRYPT = ctypes.CFUNCTYPE(None, BB_P, BB_P, BB_P, BB_P, ctypes.c_void_p)


class ErrorRecord(ctypes.Structure):
    _fields_ = [("tag", ctypes.c_char * 48), ("code", ctypes.c_int32),
                ("extra", ctypes.c_int32), ("preserve", ctypes.c_int32)]


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, check=True, capture_output=True).stdout


class Store:
    """Values the stand-ins hand out; None makes the lookup fail (null)."""

    def __init__(self, lib):
        self.lib, self.app_key, self.mmpid, self.extra = lib, b"", b"", None
        self.public_key = b"\x00\x30\x81\x89\x02\x81\x81" + bytes(range(0x40, 0x60))

    def buffer(self, value):
        if value is None:
            return None
        return ctypes.cast(new_buffer(self.lib, value), ctypes.c_void_p).value


def open_envelope(envelope, a, b, workdir):
    """The receiving party's steps, with OpenSSL doing the cryptography."""
    sealed = base64.b64decode(envelope, validate=True)
    if len(sealed) == 0 or len(sealed) % 128:
        raise ValueError("not whole blocks")
    block_path = os.path.join(workdir, "block.bin")
    plain_blocks = []
    for i in range(0, len(sealed), 128):
        with open(block_path, "wb") as f:
            f.write(sealed[i:i + 128])
        plain_blocks.append(openssl("pkeyutl", "-decrypt", "-inkey", RECEIVER_KEY,
                                    "-pkeyopt", "rsa_padding_mode:none", "-in", block_path))
    ciphertext = b"".join(p[1:] for p in plain_blocks[:-1])
    last = int.from_bytes(plain_blocks[-1], "big")
    # The last chunk is the shortest that makes whole AES blocks and holds
    # the block's value.
    length = next(n for n in range(1, 128)
                  if (len(ciphertext) + n) % 16 == 0 and last < 256 ** n)
    ciphertext += last.to_bytes(length, "big")
    key = base64.b64encode(hashlib.sha1(a + b"\n" + b).digest())[:16]
    return openssl("enc", "-d", "-aes-128-ecb", "-K", key.hex(), data=ciphertext)


def expected_report(data, store, seconds):
    report = data.hex().encode() + b"\n" + store.app_key + b"\n" + str(seconds).encode() + b"\n"
    report += store.mmpid + b"\n"
    if store.extra:
        report += store.extra.replace(b"&", b"\n") + b"\n"
    if len(report) % 16 == 0:
        report += b"\n"
    return report


def interleave(a, b):
    """XorInterleave for texts of equal length."""
    return b"".join(bytes([x, x ^ y]) for x, y in zip(a, b))


def main():
    lib = vraxeg_lib.load(sys.argv[1])
    checks = Checks("safe_extend")
    table = (ctypes.c_void_p * 77).in_dll(lib, "GlobalName")
    saved = {i: table[i] for i in (0, 3, 4, 22)}
    store = Store(lib)
    stand_ins = {
        SLOT_GET_APP_KEY: LOOKUP(lambda query, err: store.buffer(store.app_key)),
        SLOT_GET_MMPID: LOOKUP(lambda query, err: store.buffer(store.mmpid)),
        SLOT_GET_EXTRA_DATA: LOOKUP(lambda query, err: store.buffer(store.extra)),
        SLOT_GET_PUBLIC_KEY: PUBLIC_KEY(lambda err: store.buffer(store.public_key)),
    }
    for slot, fn in stand_ins.items():
        table[slot] = ctypes.cast(fn, ctypes.c_void_p).value
    try:
        envelope_fn = ENVELOPE(table[SLOT_SAFE_EXTEND])
        cases = [
            (b"", b"", b"", None, b"A", b"B"),
            (b"\x00\xff report", b"21646297", b"MMP-77", b"a=1&b=2", b"imei-1", b"imsi-2"),
            # 16-byte multiples, and records long enough for three blocks.
            (b"\x01" * 6, b"K" * 5, b"M" * 3, None, b"x", b"y"),
            (os.urandom(40), b"appkey", b"mmpid", b"&".join(b"k%d=%s" % (i, b"v" * i)
                                                            for i in range(20)), b"A", b"B"),
        ]
        with tempfile.TemporaryDirectory() as workdir:
            marker = ctypes.c_int(1)
            for data, app_key, mmpid, extra, a, b in cases:
                store.app_key, store.mmpid, store.extra = app_key, mmpid, extra
                before = int(time.time())
                envelope = take_text(envelope_fn(ctypes.addressof(marker), new_buffer(lib, data),
                                                 a, b, None))
                after = int(time.time())
                if not checks.check(envelope is not None, f"no envelope for {data!r}"):
                    continue
                report = open_envelope(envelope, a, b, workdir)
                # time() reads the coarse clock, which may trail time.time().
                wanted = [expected_report(data, store, s) for s in range(before - 1, after + 1)]
                checks.check(report in wanted, f"report {report!r} not among {wanted!r}")
                checks.check(len(report) % 16 != 0, "report length is a multiple of 16")
            checks.check(envelope_fn(None, new_buffer(lib, b"d"), b"a", b"b", None) is None,
                         "null marker gives an envelope")

        # Derived-key encryption: key = base64(sha1(interleave || key))[:16].
        encrypt, decrypt = CRYPT(table[SLOT_ENCRYPT]), CRYPT(table[SLOT_DECRYPT])
        a, b = b"356938035643809", b"460001234567890"
        key = base64.b64encode(hashlib.sha1(interleave(a, b) + store.public_key).digest())[:16]
        for size in (1, 15, 16, 17, 100, 1000):
            data = os.urandom(size)
            err, out = ErrorRecord(), lib.g_newByte()
            encrypt(new_buffer(lib, a), new_buffer(lib, b), new_buffer(lib, data), out,
                    ctypes.byref(err))
            wanted = base64.b64encode(openssl("enc", "-aes-128-ecb", "-K", key.hex(), data=data))
            checks.check(err.code == 0 and contents(out) == wanted, f"encrypt of {size} bytes")
            back = lib.g_newByte()
            decrypt(new_buffer(lib, a), new_buffer(lib, b), new_buffer(lib, wanted), back,
                    ctypes.byref(err))
            checks.check(err.code == 0 and contents(back) == data, f"decrypt of {size} bytes")
    finally:
        for slot, address in saved.items():
            table[slot] = address
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
