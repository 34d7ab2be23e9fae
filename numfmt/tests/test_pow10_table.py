"""The powers of ten of the number writers (numfmt/pow10_table.cpp), checked
entry by entry with exact rational arithmetic: 10^p = T * 2^(B - 127) with
B = floor(p log2 10) (the writer's floor_log2_pow10) and T = ceil(10^p *
2^(127 - B)) in [2^127, 2^128), for every p of the table."""
from fractions import Fraction
import math
import pathlib
import re

TABLE = pathlib.Path(__file__).resolve().parents[1] / "pow10_table.cpp"
ENTRY = re.compile(r"\{0x([0-9a-f]{16})u, 0x([0-9a-f]{16})u\},\s*// 10\^(-?\d+)")


def entries():
    return [(int(p), int(hi, 16) << 64 | int(lo, 16)) for hi, lo, p in ENTRY.findall(TABLE.read_text())]


def test_table_covers_every_exponent_once_in_order():
    ps = [p for p, _ in entries()]
    # 10^(q+1) and 10^(15-q) for q from -324 (2^-1074) to 308 (the largest double)
    assert ps == list(range(-323, 340))


def test_entries_are_powers_of_ten_rounded_up():
    for p, t in entries():
        b = (p * 1741647) >> 19  # the writer's floor(p log2 10)
        ten = Fraction(10) ** p
        assert Fraction(2) ** b <= ten < Fraction(2) ** (b + 1), p
        scaled = ten * Fraction(2) ** (127 - b)
        assert 2**127 <= t < 2**128, p
        assert t - 1 < scaled <= t, p
        # exact exactly where 5^p fits in 128 bits, as the writer assumes
        assert (scaled == t) == (0 <= p <= 55), p


def test_decimal_exponent_estimate_is_floor_of_log10_of_two_powers():
    # floor(e log10 2) as the writer computes it, for every binary exponent of a double
    for e in range(-1074, 1024):
        q = (e * 78913) >> 18
        assert Fraction(10) ** q <= Fraction(2) ** e < Fraction(10) ** (q + 1), e
