"""The library as the cross-checks see it through ctypes: the ByteBuffer
layout, loading, and building and reading buffers through their members;
and the body key worked out in Python, for the checks that open bodies."""
import ctypes
import math
import struct


class ByteBuffer(ctypes.Structure):
    pass


BB_P = ctypes.POINTER(ByteBuffer)
_APPEND = ctypes.CFUNCTYPE(None, BB_P, ctypes.c_void_p, ctypes.c_int)
_APPEND_BYTE = ctypes.CFUNCTYPE(None, BB_P, ctypes.c_int)
_ANY = ctypes.c_void_p  # members the cross-checks do not call
ByteBuffer._fields_ = [
    ("data", ctypes.POINTER(ctypes.c_uint8)),
    ("length", ctypes.c_int32),
    ("capacity", ctypes.c_int32),
    ("append", _APPEND),
    ("appendByte", _APPEND_BYTE),
] + [("member%d" % i, _ANY) for i in range(10)]


def load(path):
    """Loads the library with the ByteBuffer constructors declared."""
    lib = ctypes.CDLL(path)
    lib.g_newByte.restype = BB_P
    lib.g_newByte.argtypes = []
    lib.g_newByteSize.restype = BB_P
    lib.g_newByteSize.argtypes = [ctypes.c_int]
    lib.g_freeByte.argtypes = [BB_P]
    lib.g_freeByte.restype = None
    return lib


def declare(lib, name, restype, *argtypes):
    fn = getattr(lib, name)
    fn.restype = restype
    fn.argtypes = list(argtypes)
    return fn


def new_buffer(lib, data):
    """A new ByteBuffer holding data, built with its own append member."""
    bb = lib.g_newByte()
    if not bb:
        raise RuntimeError("g_newByte failed")
    if data:
        bb.contents.append(bb, data, len(data))
    if bb.contents.length != len(data):
        raise RuntimeError("append lost bytes")
    return bb


def contents(bb):
    b = bb.contents
    return ctypes.string_at(b.data, b.length) if b.length else b""


_libc = ctypes.CDLL(None)
_libc.free.argtypes = [ctypes.c_void_p]


def take_text(address):
    """The bytes of a malloc'd NUL-terminated result, which is then freed."""
    if not address:
        return None
    text = ctypes.string_at(address)
    _libc.free(address)
    return text


class Checks:
    """Counts checks and failures and prints the closing line."""

    def __init__(self, name):
        self.name, self.passed, self.failed = name, 0, 0

    def check(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print("FAIL:", what)
        return ok

    def finish(self):
        print(f"{self.name}: {self.passed} passed, {self.failed} failed")
        return 1 if self.failed else 0


def f32(x):
    """x rounded to single precision, as the library's float arithmetic keeps it."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def body_key(material, suite, divisors):
    """The 64-byte security-body key in emulated single precision."""
    m = bytearray(material)
    while len(m) % 256:
        r = len(m) % 256
        m += m[:r] if r <= 127 else m[:256 - r]
    if len(m) >= 512:
        for i in range(256):
            m[i] ^= m[256 + i]
    c0 = f32(math.sqrt(2) / 4)
    key = []
    for b in range(4):
        t = 0.0
        for x in m[64 * b:64 * b + 8]:
            t = f32(t + f32(f32(float(x)) * c0))
        f = 0.0
        for _ in range(8):
            f = f32(f + f32(c0 * t))
        q = [int(f32(f / d)) & 0xFF for d in divisors]
        key += [q[i] for i in (0, 7, 1, 6, 2, 5, 3, 4, 4, 3, 5, 2, 6, 1, 7, 0)]
    b0, b1, b2, b3 = (suite & 0xFFFFFFFF).to_bytes(4, "little")
    for i in range(16):
        key[i] ^= b0 ^ b1
        key[i + 16] ^= key[i] ^ b0
        key[i + 32] ^= b2 ^ b3
        key[i + 48] ^= key[i + 32] ^ b2
    return bytes(key)
