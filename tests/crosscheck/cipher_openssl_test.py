#!/usr/bin/env python3
"""The cipher facade against OpenSSL's command line and published vectors.

Every algorithm number in ECB and CBC (ARCFOUR in stream mode), with every
padding type, in both directions. Where `openssl enc` has the cipher it is
the reference; for IDEA, Twofish and Serpent (absent from OpenSSL here) the
block function is checked against published vectors and the modes and
padding are rebuilt in Python on top of it.

Usage: cipher_openssl_test.py <path of libVRAXeg-1.1.1.so>
"""
import ctypes
import os
import subprocess
import sys

from vraxeg_lib import BB_P


class CipherJob(ctypes.Structure):
    _fields_ = [
        ("algorithm", ctypes.c_int),
        ("mode", ctypes.c_int),
        ("flags", ctypes.c_int),
        ("padding", ctypes.c_int),
        ("iv", ctypes.c_char_p),
        ("ivLength", ctypes.c_int),
        ("key", ctypes.c_char_p),
        ("keyLength", ctypes.c_int),
        ("input", ctypes.c_char_p),
        ("inputLength", ctypes.c_int),
        ("output", ctypes.c_void_p),
        ("outputLength", ctypes.POINTER(ctypes.c_int)),
    ]


ECB, CBC, STREAM = 0, 1, 6

# number -> (openssl name without mode, key length, block length)
OPENSSL = {
    0: ("bf", 16, 8),
    1: ("des", 8, 8),
    2: ("des-ede3", 24, 8),
    3: ("rc4", 16, 1),
    5: ("cast5", 16, 8),
    11: ("seed", 16, 16),
    12: ("camellia-128", 16, 16),
    13: ("camellia-192", 24, 16),
    14: ("camellia-256", 32, 16),
    15: ("rc2-40", 5, 8),  # only CBC in OpenSSL; ECB is built from it
    16: ("aes-128", 16, 16),
    17: ("aes-192", 24, 16),
    18: ("aes-256", 32, 16),
}

# number -> (key, plaintext, ciphertext), hex. IDEA: Lai's thesis example;
# Twofish: the designers' paper; Serpent: NESSIE set 1 and 2, vector 0.
VECTORS = {
    4: [("00010002000300040005000600070008", "0000000100020003", "11fbed2b01986de5")],
    6: [("0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff",
         "00000000000000000000000000000000", "37527be0052334b89f0cfccae87cfa20"),
        ("00" * 32, "00" * 16, "57ff739d4dc92c1bd7fc01700cc8216f")],
    7: [("00" * 16, "00" * 16, "9f589f5cf6122c32b6bfec2f2ae8c35a")],
    8: [("80" + "00" * 15, "00" * 16, "264e5481eff42a4606abda06c0bfda3d"),
        ("00" * 16, "80" + "00" * 15, "a3b35de7c358ddd82644678c64b8bcbb")],
    9: [("80" + "00" * 23, "00" * 16, "9e274ead9b737bb21efcfca548602689")],
    10: [("80" + "00" * 31, "00" * 16, "a223aa1288463c0e2be38ebd825616c0")],
}
VECTOR_BLOCK = {4: 8, 6: 16, 7: 16, 8: 16, 9: 16, 10: 16}
VECTOR_KEY = {4: 16, 6: 32, 7: 16, 8: 16, 9: 24, 10: 32}

failures = []
checks = 0


def check(condition, what):
    global checks
    checks += 1
    if not condition:
        failures.append(what)


def load(path):
    lib = ctypes.CDLL(path)
    for name in ("_a_g_9g_m_ode_mp_", "_a_g_8g_m_ode_mp_"):
        fn = getattr(lib, name)
        fn.argtypes = [ctypes.POINTER(CipherJob)]
        fn.restype = ctypes.c_int
    lib._a_g_8g_mp_.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                                ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    lib._a_g_8g_mp_.restype = ctypes.c_int
    lib.g_newByte.restype = BB_P
    lib.g_newByte.argtypes = []
    lib.g_freeByte.argtypes = [BB_P]
    lib._SaGMa__.argtypes = [ctypes.c_char_p, BB_P, BB_P]
    lib._SaGMb__.argtypes = [ctypes.c_char_p, BB_P, BB_P]
    return lib


def sealed_length(n, block, mode, padding):
    if mode == STREAM or padding == 0 or n == 0:
        return n
    return n + block - n % block


def run_job(lib, encrypt, algorithm, mode, padding, key, data, iv=None):
    out = ctypes.create_string_buffer(len(data) + 64)
    length = ctypes.c_int(len(out))
    job = CipherJob(algorithm, mode, 0, padding, iv, len(iv) if iv else 0, key, len(key),
                    data, len(data), ctypes.cast(out, ctypes.c_void_p), ctypes.pointer(length))
    fn = lib._a_g_9g_m_ode_mp_ if encrypt else lib._a_g_8g_m_ode_mp_
    code = fn(ctypes.byref(job))
    return code, out.raw, length.value


def our_encrypt(lib, algorithm, mode, padding, key, data, block, iv=None):
    code, raw, _ = run_job(lib, True, algorithm, mode, padding, key, data, iv)
    return code, raw[:sealed_length(len(data), block, mode, padding)]


def our_decrypt(lib, algorithm, mode, padding, key, data, iv=None):
    code, raw, length = run_job(lib, False, algorithm, mode, padding, key, data, iv)
    if mode == STREAM:
        return code, raw[:len(data)]
    return code, raw[:length]


def openssl(name, encrypt, key, data, iv=None, pad=False):
    args = ["openssl", "enc", "-e" if encrypt else "-d", "-" + name, "-K", key.hex(),
            "-provider", "legacy", "-provider", "default"]
    if iv is not None:
        args += ["-iv", iv.hex()]
    if not pad:
        args.append("-nopad")
    done = subprocess.run(args, input=data, capture_output=True)
    if done.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(args), done.stderr.decode(errors="replace")))
    return done.stdout


def pad(data, block, padding):
    """Deterministic padding of types 0-3 (type 4 is type 3 with random filler)."""
    if padding == 0 or not data:
        return data
    p = block - len(data) % block
    if padding == 2:
        return data + bytes([p]) * p
    if padding == 3:
        return data + bytes(p - 1) + bytes([p])
    return data + bytes(p)  # type 1 and above 4


def reference_cipher(encrypt, number, mode, key, data, iv):
    """Unpadded OpenSSL encryption or decryption of whole blocks."""
    name, _, block = OPENSSL[number]
    if mode == STREAM:
        return openssl(name, encrypt, key, data)
    if number == 15:  # RC2-40: CBC only; ECB is CBC with a zero IV per block
        if mode == CBC:
            return openssl("rc2-40-cbc", encrypt, key, data, iv)
        return b"".join(openssl("rc2-40-cbc", encrypt, key, data[i:i + block], bytes(block))
                        for i in range(0, len(data), block))
    if mode == ECB:
        return openssl(name + "-ecb", encrypt, key, data)
    return openssl(name + "-cbc", encrypt, key, data, iv)


def reference_pkcs7(number, mode, key, data, iv):
    """OpenSSL's own PKCS #7 padding (where it has the mode)."""
    name, _, _ = OPENSSL[number]
    if number == 15:
        return None if mode == ECB else openssl("rc2-40-cbc", True, key, data, iv, pad=True)
    return openssl(name + ("-ecb" if mode == ECB else "-cbc"), True, key, data,
                   None if mode == ECB else iv, pad=True)


def lengths_for(block):
    return sorted({1, max(1, block - 1), block, 2 * block + 3, 100})


def check_against_openssl(lib):
    for number, (name, key_length, block) in sorted(OPENSSL.items()):
        key = os.urandom(key_length)
        modes = [STREAM] if number == 3 else [ECB, CBC]
        for mode in modes:
            iv = os.urandom(block) if mode == CBC else None
            for padding in range(5):
                for n in lengths_for(block):
                    data = os.urandom(n)
                    tag = "%s alg %d mode %d padding %d n %d" % (name, number, mode, padding, n)
                    if mode != STREAM and padding == 0 and n % block:
                        code, _ = our_encrypt(lib, number, mode, padding, key, data, block, iv)
                        check(code == 139, tag + ": partial block not refused (%d)" % code)
                        continue
                    code, ours = our_encrypt(lib, number, mode, padding, key, data, block, iv)
                    check(code == 0, tag + ": encrypt code %d" % code)
                    padded = data if mode == STREAM else pad(data, block, padding)
                    if padding == 4 and mode != STREAM:
                        # Random filler: OpenSSL decrypts ours, and the
                        # plaintext and the count must be where they belong.
                        plain = (openssl(name, False, key, ours) if number == 3 else
                                 reference_cipher(False, number, mode, key, ours, iv))
                        check(plain[:n] == data and plain[-1] == len(plain) - n,
                              tag + ": ISO 10126 layout")
                        padded = data + os.urandom(len(padded) - n - 1) + bytes([len(padded) - n])
                    else:
                        want = reference_cipher(True, number, mode, key, padded, iv)
                        check(ours == want, tag + ": ciphertext differs from openssl")
                    if padding == 2 and mode != STREAM:
                        own = reference_pkcs7(number, mode, key, data, iv)
                        if own is not None:
                            check(ours == own, tag + ": differs from openssl's own padding")
                    # The other direction: OpenSSL encrypts, we decrypt.
                    sealed = reference_cipher(True, number, mode, key, padded, iv)
                    code, back = our_decrypt(lib, number, mode, padding, key, sealed, iv)
                    check(code == 0, tag + ": decrypt code %d" % code)
                    want_back = data
                    if padding == 1 and mode != STREAM:
                        want_back = strip_zero_padding(padded, block)
                    check(back == want_back, tag + ": decrypted text differs")


def strip_zero_padding(padded, block):
    kept = len(padded)
    while kept > len(padded) - block and padded[kept - 1] == 0:
        kept -= 1
    return padded[:kept]


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def check_against_vectors(lib):
    for number, vectors in sorted(VECTORS.items()):
        block, key_length = VECTOR_BLOCK[number], VECTOR_KEY[number]
        for key_hex, plain_hex, cipher_hex in vectors:
            key, plain, want = (bytes.fromhex(key_hex), bytes.fromhex(plain_hex),
                                bytes.fromhex(cipher_hex))
            code, ours = our_encrypt(lib, number, ECB, 0, key, plain, block)
            check(code == 0 and ours == want, "alg %d vector %s: got %s" % (number, key_hex, ours.hex()))
            code, back = our_decrypt(lib, number, ECB, 0, key, want)
            check(code == 0 and back == plain, "alg %d vector %s: decrypt" % (number, key_hex))

        # The block function is now trusted; CBC and padding are rebuilt
        # around it block by block.
        key = os.urandom(key_length)

        def block_encrypt(b):
            return our_encrypt(lib, number, ECB, 0, key, b, block)[1]

        for mode in (ECB, CBC):
            iv = os.urandom(block) if mode == CBC else None
            for padding in (0, 1, 2, 3):
                for n in lengths_for(block):
                    if padding == 0 and n % block:
                        continue
                    tag = "alg %d mode %d padding %d n %d" % (number, mode, padding, n)
                    data = os.urandom(n)
                    padded = pad(data, block, padding)
                    want, chain = b"", iv
                    for i in range(0, len(padded), block):
                        piece = padded[i:i + block]
                        if mode == CBC:
                            piece = xor(piece, chain)
                        sealed_block = block_encrypt(piece)
                        chain = sealed_block
                        want += sealed_block
                    code, ours = our_encrypt(lib, number, mode, padding, key, data, block, iv)
                    check(code == 0 and ours == want, tag + ": ciphertext differs")
                    code, back = our_decrypt(lib, number, mode, padding, key, want, iv)
                    want_back = strip_zero_padding(padded, block) if padding == 1 else data
                    check(code == 0 and back == want_back, tag + ": decrypted text differs")


def check_simple_and_buffers(lib):
    key = os.urandom(16)
    for n in (5, 16, 17, 1000):
        data = os.urandom(n)
        want = openssl("aes-128-ecb", True, key, data, pad=True)
        out = ctypes.create_string_buffer(n + 16)
        code = lib._a_g_8g_mp_(16, key, 16, data, n, ctypes.cast(out, ctypes.c_void_p), n + 16)
        check(code == 0 and out.raw[:len(want)] == want, "CipherEncryptSimple n %d" % n)

        source, sealed, opened = lib.g_newByte(), lib.g_newByte(), lib.g_newByte()
        source.contents.append(source, data, n)
        lib._SaGMa__(key, source, sealed)
        got = ctypes.string_at(sealed.contents.data, sealed.contents.length)
        check(got == want, "AesEncryptBuffer n %d" % n)
        lib._SaGMb__(key, sealed, opened)
        got = ctypes.string_at(opened.contents.data, opened.contents.length)
        check(got == data, "AesDecryptBuffer n %d" % n)
        for bb in (source, sealed, opened):
            lib.g_freeByte(bb)


def main():
    lib = load(sys.argv[1])
    check_against_openssl(lib)
    check_against_vectors(lib)
    check_simple_and_buffers(lib)
    for failure in failures[:30]:
        print("FAIL", failure)
    print("cipher crosscheck: %d checks, %d failed" % (checks, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
