#!/usr/bin/env python3
"""Finds the window cases of window_test.cpp in exact rational arithmetic and
prints each with the fraction that places it: products r * y just below the
smallest normal number m = 2^-1022, and the step's 0.5 * k.

    tests/model/find_window_cases.py [--seed S] [--count N]

Windows, as fractions of m (the exact product is m * (1 - d)):
  WebAssembly  d in (2^-54, 2^-53]: gradual underflow rounds it to m, x86-64
               rounds to 53 bits (m - 2^-1075), a tiny number, and flushes it;
  AArch64      d in (0, 2^-54]: x86-64 rounds to m, AArch64 decides tininess
               before rounding and flushes.
The expected results in the table are x86-64's; this script only finds inputs
and says which window each lies in.
"""

import argparse
import random
import struct
from fractions import Fraction

M = Fraction(1, 2**1022)
WASM = (Fraction(1, 2**54), Fraction(1, 2**53))
AARCH64 = (Fraction(0), Fraction(1, 2**54))


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def window_of(r, y):
    product = abs(Fraction(r) * Fraction(y))
    d = 1 - product / M
    if WASM[0] < d <= WASM[1]:
        return "WebAssembly", d
    if AARCH64[0] < d <= AARCH64[1]:
        return "AArch64", d
    return None, d


def describe(d):
    """d as a multiple of 2^-54 (the windows are (1, 2] and (0, 1] of it)."""
    return f"1 - {float(d * 2**54):.6f} * 2^-54"


def found_product(rng, window):
    """A random r in (0.5, 1) of some scale and the y whose product lands in window."""
    lo, hi = window
    while True:
        scale = rng.choice((0, 0, rng.randint(1, 60), rng.randint(61, 900)))
        r = (1 + rng.getrandbits(52) / 2**52) / 2 / 2**scale
        # The y nearest below and above m * (1 - (lo + hi) / 2) / r.
        target = M * (1 - (lo + hi) / 2) / Fraction(r)
        y = float(target)
        for candidate in (y, float.fromhex(y.hex()), y - 2 * abs(y) * 2**-53, y + 2 * abs(y) * 2**-53):
            name, d = window_of(r, candidate)
            if d > lo and d <= hi and candidate >= 2.0**-1022:
                return r, candidate, d


def half_case():
    """k = 2^-1021 - 2^-1074: 0.5 * k is exactly m * (1 - 2^-53), WebAssembly's lower end,
    and s with s * h = k exactly rounded (x0 = 0, r any: k1 = s * h)."""
    k = Fraction(2**53 - 1, 2**1074)
    assert 1 - (k / 2) / M == Fraction(1, 2**53)
    h = Fraction(0x1999999999999A, 2**56)
    s = float(k / h)
    for step in range(-4, 5):
        candidate = s + step * 2.0**-1070
        product = Fraction(candidate) * h
        if float(product) == float(k):  # rounded to nearest in the normal range
            return candidate, float(k)
    raise SystemExit("no s found")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seed", type=int, default=38)
    parser.add_argument("--count", type=int, default=3)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    print("# the issue's example and the windows' ends")
    for r, y in ((float.fromhex("0x1.3ceb3ff2f6ea1p-1"), float.fromhex("0x1.9d9503f738f61p-1022")),
                 (1 - 2.0**-53, 2.0**-1022), (1 - 2.0**-52, 2.0**-1022),
                 (float.fromhex("0x1.ffffffc000000p-1"), float.fromhex("0x1.0000002000000p-1022"))):
        name, d = window_of(r, y)
        print(f"0x{bits(r):016X} 0x{bits(y):016X}  {name or 'neither'}: product = m ({describe(d)}) = m (1 - {d})")
    for title, window in (("WebAssembly", WASM), ("AArch64", AARCH64)):
        print(f"# {title}, drawn")
        for _ in range(args.count):
            r, y, d = found_product(rng, window)
            print(f"0x{bits(r):016X} 0x{bits(y):016X}  product = m ({describe(d)}) = m (1 - {d})")
    s, k = half_case()
    print(f"# 0.5 * k at WebAssembly's lower end: s = 0x{bits(s):016X}, k = s * h = 0x{bits(k):016X}")


if __name__ == "__main__":
    main()
