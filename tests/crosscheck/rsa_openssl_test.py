"""RsaPublicBlock and RsaPublicTransform against OpenSSL's raw RSA.

Usage: rsa_openssl_test.py <path of libVRAXeg-1.1.1.so>

Keys of 1024 bits and shorter (odd sizes included, so some moduli have an
odd number of hex digits) are generated at test time with `openssl genpkey`;
each block is checked against `openssl pkeyutl -encrypt` without padding.
"""
import ctypes
import os
import random
import re
import subprocess
import sys
import tempfile

from vraxeg_lib import ByteBuffer


class RsaPublicKey(ctypes.Structure):
    _fields_ = [("bits", ctypes.c_uint16),
                ("modulus", ctypes.c_ubyte * 128),
                ("exponent", ctypes.c_ubyte * 128)]


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, check=True, capture_output=True).stdout


class OpenSslKey:
    def __init__(self, directory, bits, exponent):
        self.private = os.path.join(directory, f"key{bits}_{exponent}.pem")
        self.public = os.path.join(directory, f"pub{bits}_{exponent}.pem")
        openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", f"rsa_keygen_bits:{bits}",
                "-pkeyopt", f"rsa_keygen_pubexp:{exponent}", "-out", self.private)
        openssl("pkey", "-in", self.private, "-pubout", "-out", self.public)
        text = openssl("rsa", "-in", self.private, "-noout", "-modulus").decode()
        self.n = int(re.search(r"Modulus=([0-9A-F]+)", text).group(1), 16)
        self.e = exponent
        self.k = (self.n.bit_length() + 7) // 8
        self.input_path = os.path.join(directory, "in.bin")

    def raw(self, m):
        """m^e mod n as OpenSSL computes it: k bytes, big-endian."""
        with open(self.input_path, "wb") as f:
            f.write(m.to_bytes(self.k, "big"))
        return openssl("pkeyutl", "-encrypt", "-pubin", "-inkey", self.public,
                       "-pkeyopt", "rsa_padding_mode:none", "-in", self.input_path)


def main():
    lib = ctypes.CDLL(sys.argv[1])
    BB = ctypes.POINTER(ByteBuffer)
    lib.g_newByte.restype = BB
    lib.g_newByteSize.restype = BB
    lib.g_newByteSize.argtypes = [ctypes.c_int]
    lib.g_freeByte.argtypes = [BB]
    lib._t_o_X_b_s_.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint), ctypes.c_char_p,
                                ctypes.c_uint, ctypes.POINTER(RsaPublicKey)]
    lib._t_o_X_b_s_.restype = ctypes.c_int
    lib._SaGMd__.argtypes = [BB, ctypes.c_char_p, BB]
    lib._SaGMd__.restype = None

    def holding(data):
        bb = lib.g_newByteSize(max(len(data), 1))
        ctypes.memmove(bb.contents.data, data, len(data))
        bb.contents.length = len(data)
        return bb

    def contents(bb):
        return ctypes.string_at(bb.contents.data, bb.contents.length)

    rng = random.Random(7)
    failures = 0
    checks = 0

    def expect(what, got, want):
        nonlocal failures, checks
        checks += 1
        if got != want:
            failures += 1
            print(f"FAIL {what}:\n  got  {got.hex()}\n  want {want.hex()}")

    with tempfile.TemporaryDirectory() as directory:
        for bits, exponent in [(1024, 65537), (1024, 3), (1020, 65537), (1023, 65537),
                               (768, 65537), (513, 3), (512, 65537)]:
            key = OpenSslKey(directory, bits, exponent)
            record = RsaPublicKey()
            record.bits = key.k * 8
            for i, byte in enumerate(key.n.to_bytes(128, "big")):
                record.modulus[i] = byte
            for i, byte in enumerate(key.e.to_bytes(128, "big")):
                record.exponent[i] = byte

            # RsaPublicBlock on inputs of 0 to k - 1 bytes.
            for length in sorted({0, 1, 2, key.k - 2, key.k - 1, rng.randint(3, key.k - 3)}):
                message = bytes(rng.getrandbits(8) for _ in range(length))
                if length == key.k - 1 and length:
                    message = b"\xff" * length  # the largest input the key takes
                out = ctypes.create_string_buffer(130)
                out_len = ctypes.c_uint(0)
                code = lib._t_o_X_b_s_(out, ctypes.byref(out_len), message, length,
                                       ctypes.byref(record))
                want = key.raw(int.from_bytes(message, "big"))
                what = f"block {bits}/{exponent} length {length}"
                if code != 0 or out_len.value != key.k:
                    failures += 1
                    print(f"FAIL {what}: code {code} length {out_len.value}")
                    continue
                expect(what, out.raw[:key.k], want)

            # RsaPublicTransform with the key as text: lower, upper and
            # odd digit counts as the key gives them.
            modulus_hex = format(key.n, "x")
            key_text = (modulus_hex + "\n" + format(key.e, "x")).encode()
            if key.k == 128:
                lengths = [1, 127, 254, 255, 300]
            else:
                lengths = [1, key.k - 1]
            for length in lengths:
                message = bytes(rng.getrandbits(8) for _ in range(length))
                text = key_text.upper() if length % 2 else key_text
                src, dst = holding(message), lib.g_newByte()
                lib._SaGMd__(src, text, dst)
                got = contents(dst)
                want = b""
                for start in range(0, length, 127):
                    block = key.raw(int.from_bytes(message[start:start + 127], "big"))
                    want += block + bytes(128 - key.k)
                expect(f"transform {bits}/{exponent} ({len(modulus_hex)} digits) length {length}",
                       got, want)
                lib.g_freeByte(src)
                lib.g_freeByte(dst)

    print(f"rsa: {checks} checks against openssl, {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
