#!/usr/bin/env python3
"""Writes numfmt/pow10_table.cpp, the powers of ten of the number writers.

For every p in [kMinPow10, kMaxPow10], 10^p = T * 2^(B - 127) with
B = floor(p log2 10) and T the 128-bit integer in [2^127, 2^128) rounded up:
T = ceil(10^p * 2^(127 - B)), exact for 0 <= p <= 55 (5^55 < 2^128).

    python3 numfmt/make_pow10_table.py > numfmt/pow10_table.cpp
"""
from fractions import Fraction
import math

MIN_POW10 = -323   # 10^(q+1) for the smallest decimal exponent, q = -324 (2^-1074)
MAX_POW10 = 339    # 10^(15-q) for the same q


def floor_log2_pow10(p):
    """floor(log2 10^p), exactly."""
    b = math.floor(p * 3.321928094887362)
    while Fraction(2) ** b > Fraction(10) ** p:
        b -= 1
    while Fraction(2) ** (b + 1) <= Fraction(10) ** p:
        b += 1
    return b


def entry(p):
    b = floor_log2_pow10(p)
    scaled = Fraction(10) ** p * Fraction(2) ** (127 - b)
    t = math.ceil(scaled)
    assert 2 ** 127 <= t < 2 ** 128, p
    return t


def main():
    print("// numfmt/pow10_table.cpp -- written by numfmt/make_pow10_table.py; do not edit.")
    print("// Powers of ten for the number writers: 10^p = T * 2^(floor(p log2 10) - 127),")
    print("// T in [2^127, 2^128) rounded up, as {high word, low word}, for p from")
    print(f"// {MIN_POW10} to {MAX_POW10}.")
    print('#include "numfmt/detail/decimal.h"')
    print()
    print("namespace numfmt::detail {")
    print()
    print("const Pow10 kPow10[kMaxPow10 - kMinPow10 + 1] = {")
    for p in range(MIN_POW10, MAX_POW10 + 1):
        t = entry(p)
        print(f"    {{0x{t >> 64:016x}u, 0x{t & (2 ** 64 - 1):016x}u}},  // 10^{p}")
    print("};")
    print()
    print("}  // namespace numfmt::detail")


if __name__ == "__main__":
    main()
