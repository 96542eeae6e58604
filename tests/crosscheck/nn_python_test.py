"""Multi-precision routines against Python's integers, through ctypes.

Usage: nn_python_test.py <path of libVRAXeg-1.1.1.so>

Random operands of 1 to 33 digits (with varied significant digits), the
in-place forms the RSA code relies on, and the edge values 0, 1 and
all-ones digits.
"""
import ctypes
import math
import random
import sys

MAX_DIGITS = 33
MASK = (1 << 32) - 1


def digits_of(value, count):
    arr = (ctypes.c_uint32 * max(count, 1))()
    for i in range(count):
        arr[i] = (value >> (32 * i)) & MASK
    return arr


def value_of(arr, count):
    v = 0
    for i in reversed(range(count)):
        v = (v << 32) | arr[i]
    return v


class Checker:
    def __init__(self, lib, rng):
        self.lib = lib
        self.rng = rng
        self.failures = 0
        self.checks = 0

    def expect(self, what, got, want, context):
        self.checks += 1
        if got != want:
            self.failures += 1
            if self.failures <= 10:
                print(f"FAIL {what}: got {got:#x} want {want:#x} ({context})")

    def operand(self, count, significant=None):
        """A value of up to `significant` digits, biased towards edges."""
        if significant is None:
            significant = self.rng.randint(0, count)
        kind = self.rng.random()
        if significant == 0:
            return 0
        if kind < 0.1:
            return (1 << (32 * significant)) - 1  # all-ones digits
        if kind < 0.15:
            return 1 << (32 * significant - 1)  # only the top bit
        top = self.rng.getrandbits(32) | 1
        return (top << (32 * (significant - 1))) | self.rng.getrandbits(32 * (significant - 1))


def run(lib, rng):
    u32p = ctypes.POINTER(ctypes.c_uint32)
    U = ctypes.c_uint
    for name, args, res in [
        ("NN_Mult", [u32p, u32p, u32p, U], None),
        ("NN_Div", [u32p, u32p, u32p, U, u32p, U], None),
        ("NN_Mod", [u32p, u32p, U, u32p, U], None),
        ("NN_ModMult", [u32p, u32p, u32p, u32p, U], None),
        ("NN_ModExp", [u32p, u32p, u32p, U, u32p, U], None),
        ("NN_ModInv", [u32p, u32p, u32p, U], None),
        ("NN_Gcd", [u32p, u32p, u32p, U], None),
        ("NN_Add", [u32p, u32p, u32p, U], ctypes.c_uint32),
        ("NN_Sub", [u32p, u32p, u32p, U], ctypes.c_uint32),
        ("NN_LShift", [u32p, u32p, U, U], ctypes.c_uint32),
        ("NN_RShift", [u32p, u32p, U, U], ctypes.c_uint32),
        ("NN_Cmp", [u32p, u32p, U], ctypes.c_int),
        ("NN_Digits", [u32p, U], U),
        ("NN_Bits", [u32p, U], U),
        ("NN_Decode", [u32p, U, ctypes.c_char_p, U], None),
        ("NN_Encode", [ctypes.c_char_p, U, u32p, U], None),
        ("NN_Assign2Exp", [u32p, U, U], None),
    ]:
        fn = getattr(lib, name)
        fn.argtypes = args
        fn.restype = res

    ck = Checker(lib, rng)

    def n_digits():
        return rng.randint(1, MAX_DIGITS)

    for _ in range(1500):
        n = n_digits()
        b, c = ck.operand(n), ck.operand(n)
        ctx = f"n={n} b={b:#x} c={c:#x}"
        # NN_Mult, also in place: a shares b's array (2n digits long).
        a = digits_of(0, 2 * n)
        lib.NN_Mult(a, digits_of(b, n), digits_of(c, n), n)
        ck.expect("Mult", value_of(a, 2 * n), b * c, ctx)
        inplace = digits_of(b, 2 * n)
        lib.NN_Mult(inplace, inplace, inplace, n)
        ck.expect("Mult in place", value_of(inplace, 2 * n), b * b, ctx)
        # NN_Add / NN_Sub in place.
        x = digits_of(b, n)
        carry = lib.NN_Add(x, x, digits_of(c, n), n)
        ck.expect("Add", value_of(x, n) | (carry << (32 * n)), b + c, ctx)
        x = digits_of(b, n)
        borrow = lib.NN_Sub(x, x, digits_of(c, n), n)
        ck.expect("Sub", value_of(x, n) - (borrow << (32 * n)), b - c, ctx)
        # Shifts in place.
        k = rng.randrange(32)
        x = digits_of(b, n)
        out = lib.NN_LShift(x, x, k, n)
        ck.expect("LShift", (out << (32 * n)) | value_of(x, n), b << k, ctx)
        x = digits_of(b, n)
        out = lib.NN_RShift(x, x, k, n)
        ck.expect("RShift", value_of(x, n), b >> k, ctx)
        ck.expect("RShift out", out, ((b & ((1 << k) - 1)) << (32 - k)) & MASK if k else 0, ctx)
        # Compare, digit and bit counts.
        ck.expect("Cmp", lib.NN_Cmp(digits_of(b, n), digits_of(c, n), n) & MASK,
                  (1 if b > c else (-1 if b < c else 0)) & MASK, ctx)
        ck.expect("Digits", lib.NN_Digits(digits_of(b, n), n), (b.bit_length() + 31) // 32, ctx)
        ck.expect("Bits", lib.NN_Bits(digits_of(b, n), n), b.bit_length(), ctx)
        # Decode / Encode against int.to_bytes.
        raw = b.to_bytes(4 * n, "big")
        x = digits_of(0, n)
        lib.NN_Decode(x, n, raw, len(raw))
        ck.expect("Decode", value_of(x, n), b, ctx)
        length = rng.randint(0, 4 * n + 8)
        buf = ctypes.create_string_buffer(length + 1)
        lib.NN_Encode(buf, length, digits_of(b, n), n)
        want = (b % (1 << (8 * length))).to_bytes(length, "big") if length else b""
        ck.expect("Encode", int.from_bytes(buf.raw[:length], "big"), int.from_bytes(want, "big"), ctx)
        e = rng.randrange(32 * n + 4)
        x = digits_of(0, n)
        lib.NN_Assign2Exp(x, e, n)
        ck.expect("Assign2Exp", value_of(x, n), (1 << e) if e < 32 * n else 0, ctx)

    for _ in range(1500):
        # Division: a dividend of up to 66 digits, as NN_ModMult passes.
        cd = rng.randint(1, 2 * MAX_DIGITS)
        dd = n_digits()
        c = ck.operand(cd)
        d = ck.operand(dd, rng.randint(1, dd))
        ctx = f"cd={cd} dd={dd} c={c:#x} d={d:#x}"
        q, r = digits_of(0, cd), digits_of(0, dd)
        lib.NN_Div(q, r, digits_of(c, cd), cd, digits_of(d, dd), dd)
        ck.expect("Div q", value_of(q, cd), c // d, ctx)
        ck.expect("Div r", value_of(r, dd), c % d, ctx)
        # The remainder written over the dividend's own array.
        if cd <= dd:
            x = digits_of(c, dd)
            lib.NN_Div(digits_of(0, dd), x, x, cd, digits_of(d, dd), dd)
            ck.expect("Div in place", value_of(x, dd), c % d, ctx)
        x = digits_of(0, dd)
        lib.NN_Mod(x, digits_of(c, cd), cd, digits_of(d, dd), dd)
        ck.expect("Mod", value_of(x, dd), c % d, ctx)

    for i in range(1200):
        n = n_digits()
        d = ck.operand(n, rng.randint(1, n))
        if i % 3 == 0:
            d |= 1  # odd moduli take the Montgomery path
        elif i % 3 == 1:
            d &= ~1
            d = d or 2
        b = ck.operand(n)
        c = ck.operand(n)
        ctx = f"n={n} b={b:#x} c={c:#x} d={d:#x}"
        # ModMult as the exponentiation squares: one array for all three.
        t = digits_of(b, n)
        lib.NN_ModMult(t, t, t, digits_of(d, n), n)
        ck.expect("ModMult square in place", value_of(t, n), b * b % d, ctx)
        t = digits_of(0, n)
        lib.NN_ModMult(t, digits_of(b, n), digits_of(c, n), digits_of(d, n), n)
        ck.expect("ModMult", value_of(t, n), b * c % d, ctx)
        # ModExp with a short or full exponent, into the base's array.
        ed = rng.choice([1, 1, rng.randint(1, n)])
        e = rng.choice([65537, 3, ck.operand(ed)])
        ed = max(ed, (e.bit_length() + 31) // 32)
        if ed > MAX_DIGITS:
            continue
        x = digits_of(b, n)
        lib.NN_ModExp(x, x, digits_of(e, ed), ed, digits_of(d, n), n)
        ck.expect("ModExp", value_of(x, n), pow(b, e, d), ctx + f" e={e:#x}")
        # Inverse and gcd.
        if d > 1 or i % 2 == 0:
            g = math.gcd(b, d)
            x = digits_of(0, n)
            lib.NN_Gcd(x, digits_of(b, n), digits_of(d, n), n)
            ck.expect("Gcd", value_of(x, n), g, ctx)
            x = digits_of(0, n)
            lib.NN_ModInv(x, digits_of(b, n), digits_of(d, n), n)
            ck.expect("ModInv", value_of(x, n), pow(b, -1, d) if g == 1 else 0, ctx)

    # Coprime pairs for the inverse: the random ones above are often not.
    for _ in range(500):
        n = n_digits()
        d = ck.operand(n, rng.randint(1, n)) | 1
        b = ck.operand(n)
        while math.gcd(b, d) != 1:
            b += 1
        if b >= 1 << (32 * n):
            continue
        x = digits_of(0, n)
        lib.NN_ModInv(x, digits_of(b, n), digits_of(d, n), n)
        ck.expect("ModInv coprime", value_of(x, n), pow(b, -1, d), f"b={b:#x} d={d:#x}")
    return ck


def main():
    lib = ctypes.CDLL(sys.argv[1])
    ck = run(lib, random.Random(2026))
    print(f"nn: {ck.checks} checks, {ck.failures} failures")
    return 1 if ck.failures else 0


if __name__ == "__main__":
    sys.exit(main())
