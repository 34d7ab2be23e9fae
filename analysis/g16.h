// analysis/g16.h -- the number format of the evlres table: a double written
// as printf("%.16g") writes it, byte for byte, without going through printf.
//
// A finite v != 0 is m * 2^(E-63) with m in [2^63, 2^64) (subnormals
// normalised).  Its decimal exponent q = floor(log10 |v|) is floor(E log10 2)
// or one more, decided by one exact comparison of m with 10^(q+1).  The 16
// significant digits are D = round(|v| * 10^(15-q)), with 10^(15-q) taken
// from a table of 128-bit significands T rounded up (10^p = T * 2^(B-127),
// B = floor(p log2 10)): the product m * T (192 bits, kept whole) exceeds the
// true one by less than m, i.e. by less than 2^-73 of a unit of the 16th
// digit.  Rounding is to nearest with halves to even, as printf does in the
// default rounding mode.  An exact half needs 10^(15-q) * |v| to be a
// multiple of 1/2, which happens only for 15-q in [-22, 23]; for 15-q in
// [0, 55] the table entry is exact and the half is decided exactly.  Where
// the entry is not exact and the computed fraction lies within the error
// bound above one half (about once in 2^73 numbers, or an exact half of a
// number of 17 digits or more), std::to_chars decides: it is exact, and its
// precision form is defined as printf's.  If rounding carries to 10^16,
// D = 10^15 and q grows by one.
//
// Layout (%g with precision 16): the exponent form d.ddde±XX (at least two
// exponent digits) when q < -4 or q >= 16, otherwise the fixed form with
// 16 significant digits; trailing zeros of the fraction and a trailing point
// are dropped.  -0 is "-0"; infinities "inf" and "-inf"; NaN "nan", or
// "-nan" when its sign bit is set, as glibc writes them.
//
// The digits are made eight at a time in one 64-bit word (SWAR), and the text
// is laid out with whole 8- and 16-byte stores that may reach past its end:
// the writer stores into first[0 .. kStoreRoom) whatever the text's length.
#pragma once

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace analysis::g16 {

// Bytes from `first` that write() may store into (the text itself is at most 23).
constexpr int kStoreRoom = 40;

// 10^p = (hi * 2^64 + lo) * 2^(floor(p log2 10) - 127), rounded up.
struct Pow10 {
    std::uint64_t hi, lo;
};
constexpr int kMinPow10 = -323;  // 10^(q+1) at q = -324, the exponent of 2^-1074
constexpr int kMaxPow10 = 339;   // 10^(15-q) at q = -324
extern const Pow10 kPow10[kMaxPow10 - kMinPow10 + 1];  // analysis/g16_table.cpp

// floor(e log10 2) and floor(p log2 10), exact for |e| <= 1200, |p| <= 400.
constexpr int floor_log10_pow2(int e) { return (e * 78913) >> 18; }
constexpr int floor_log2_pow10(int p) { return (p * 1741647) >> 19; }

// A finite |v| > 0 of bit pattern bits as m * 2^(e-63), m in [2^63, 2^64)
// (e = floor(log2 |v|)), with q = floor(log10 |v|).  q is floor(e log10 2)
// or one more: |v| >= 10^(q+1) can hold only when 10^(q+1) lies in the same
// binade, and then it is m >= the top word of T (equality counts only when
// the rest of T is zero: T rounds 10^(q+1) up by less than one unit of its
// last bit).
struct Decomposed {
    std::uint64_t m;
    int e, q;
};
inline Decomposed decompose(std::uint64_t bits) {
    const std::uint64_t field = (bits >> 52) & 0x7FF;
    const std::uint64_t frac = bits & ((std::uint64_t{1} << 52) - 1);
    std::uint64_t m;
    int e;
    if (field != 0) {
        m = (frac | (std::uint64_t{1} << 52)) << 11;
        e = static_cast<int>(field) - 1023;
    } else {  // subnormal: |v| = frac * 2^-1074
        const int z = std::countl_zero(frac);
        m = frac << z;
        e = -1074 + 63 - z;
    }
    int q = floor_log10_pow2(e);
    const Pow10& t = kPow10[q + 1 - kMinPow10];
    q += floor_log2_pow10(q + 1) == e && (m > t.hi || (m == t.hi && t.lo == 0));
    return {m, e, q};
}

// The 192-bit product m * T of a significand with a table entry T = hi:lo,
// as three words, p2 the most significant.
struct Product {
    std::uint64_t p0, p1, p2;
};
inline Product times(std::uint64_t m, const Pow10& t) {
    const unsigned __int128 lo = static_cast<unsigned __int128>(m) * t.lo;
    const unsigned __int128 hi = static_cast<unsigned __int128>(m) * t.hi;
    const unsigned __int128 mid = (hi & ~std::uint64_t{0}) + (lo >> 64);
    return {static_cast<std::uint64_t>(lo), static_cast<std::uint64_t>(mid),
            static_cast<std::uint64_t>(hi >> 64) + static_cast<std::uint64_t>(mid >> 64)};
}

// The decimal digits of n < 10^8 as eight bytes 0..9, most significant
// first in memory (little-endian word): the halves, quarters and digits are
// split side by side in lanes of 32, 16 and 8 bits, each quotient by a
// multiply and shift exact in its range.
inline std::uint64_t digits8(std::uint32_t n) {
    std::uint64_t x = (n / 10000) | (static_cast<std::uint64_t>(n % 10000) << 32);
    std::uint64_t hi = ((x * 10486) >> 20) & 0x0000007F0000007Full;  // lane / 100, lane < 10^4
    x = hi | ((x - hi * 100) << 16);
    hi = ((x * 103) >> 10) & 0x000F000F000F000Full;  // lane / 10, lane < 100
    return hi | ((x - hi * 10) << 8);
}

// "e", the sign and at least two digits of the decimal exponent q, as
// printf's %g writes them, at end with one 8-byte store; returns the end.
inline char* write_exponent(char* end, int q) {
    const unsigned a = static_cast<unsigned>(q < 0 ? -q : q);
    const std::uint64_t sign = q < 0 ? '-' : '+';
    std::uint64_t word;
    int len;
    if (a < 100) {
        word = 'e' | sign << 8 | std::uint64_t{'0' + a / 10} << 16 | std::uint64_t{'0' + a % 10} << 24;
        len = 4;
    } else {
        word = 'e' | sign << 8 | std::uint64_t{'0' + a / 100} << 16 | std::uint64_t{'0' + a / 10 % 10} << 24 |
               std::uint64_t{'0' + a % 10} << 32;
        len = 5;
    }
    std::memcpy(end, &word, 8);
    return end + len;
}

// Writes the finite number of bit pattern `bits` (sign bit clear, not zero)
// into p[0 .. kStoreRoom); returns the end of the text.
inline char* write_positive(char* p, std::uint64_t bits) {
    auto [m, e, q] = decompose(bits);

    // w = |v| * 10^(15-q) = P / 2^shift with P = m * T, w in [10^15, 10^16).
    const int s = 15 - q;
    const auto [p0, p1, p2] = times(m, kPow10[s - kMinPow10]);
    const int shift = 190 - e - floor_log2_pow10(s) - 128;  // 9 .. 14: w's binary point within p2
    std::uint64_t d = p2 >> shift;
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    const std::uint64_t rest = p2 & ((half << 1) - 1);  // the fraction's leading bits
    if (rest != half) {
        d += rest > half;
    } else {
        // The leading bits are those of one half: the words below decide.
        const bool exact = s >= 0 && s <= 55;  // 10^s = 5^s * 2^s fits in the table's 128 bits
        if (p1 != 0) {
            d += 1;  // above one half by more than the table's error
        } else if (p0 == 0) {
            if (exact) d += d & 1;  // an exact half: to even
            // else: T rounded up makes P too large, so the true fraction is below one half
        } else if (exact) {
            d += 1;
        } else {
            // Within the table's error of one half: let the exact routine decide.
            double v;
            std::memcpy(&v, &bits, sizeof v);
            return std::to_chars(p, p + kStoreRoom, v, std::chars_format::general, 16).ptr;
        }
    }
    if (d >= 10000000000000000ull) {  // rounded up to 10^16
        d = 1000000000000000ull;
        ++q;
    }

    // The 16 digits, most significant first, as one 128-bit little-endian string.
    const std::uint64_t first8 = digits8(static_cast<std::uint32_t>(d / 100000000));
    const std::uint64_t last8 = digits8(static_cast<std::uint32_t>(d % 100000000));
    // Trailing zero digits are the top zero bytes of the words (first8 has a
    // non-zero first digit).
    const int zeros = last8 != 0 ? std::countl_zero(last8) / 8 : 8 + std::countl_zero(first8) / 8;
    const int n = 16 - zeros;  // significant digits kept
    constexpr std::uint64_t kZeros = 0x3030303030303030ull;
    const unsigned __int128 text = (static_cast<unsigned __int128>(last8 + kZeros) << 64) | (first8 + kZeros);

    if (q >= -4 && q < 16) {
        if (q >= 0) {
            // q + 1 integer digits, then the point and the rest of the n digits.
            std::memcpy(p, &text, 16);
            const int point = q + 1;  // 1 .. 16
            const unsigned __int128 tail = text >> (8 * (point & 15));  // point 16: no fraction, the store is dropped
            p[point] = '.';
            std::memcpy(p + point + 1, &tail, 16);
            return n > point ? p + n + 1 : p + point;
        }
        // "0." and -q - 1 zeros before the digits.
        std::memcpy(p, "0.000000", 8);
        std::memcpy(p + 1 - q, &text, 16);
        return p + 1 - q + n;
    }

    // d.ddd, then e, the sign and at least two digits of the exponent.
    std::memcpy(p, &text, 16);
    const unsigned __int128 tail = text >> 8;
    p[1] = '.';
    std::memcpy(p + 2, &tail, 16);
    char* end = n > 1 ? p + n + 1 : p + 1;
    return write_exponent(end, q);
}

// The sign, an infinity, a NaN or zero as printf writes them (-0 "-0", NaN
// with its sign bit "-nan"), else positive(p, bits) for the bits of a finite
// non-zero |v| after the sign; returns the end of the text.
template <class Positive>
inline char* write_signed(char* first, double v, Positive positive) {
    static_assert(std::endian::native == std::endian::little, "the digit stores assume a little-endian word");
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    char* p = first;
    *p = '-';
    p += bits >> 63;
    const std::uint64_t magnitude = bits & ~(std::uint64_t{1} << 63);
    if (magnitude >= 0x7FF0000000000000ull) {  // infinity or NaN (the sign stays, as glibc prints "-nan")
        std::memcpy(p, magnitude == 0x7FF0000000000000ull ? "inf" : "nan", 3);
        return p + 3;
    }
    if (magnitude == 0) {
        *p = '0';
        return p + 1;
    }
    return positive(p, magnitude);
}

// Writes v as printf("%.16g") writes it into first[0 .. kStoreRoom), which
// must be writable (bytes past the text may be overwritten); returns the end
// of the text.  Keeps no state.
inline char* write(char* first, double v) {
    return write_signed(first, v, [](char* p, std::uint64_t bits) { return write_positive(p, bits); });
}

}  // namespace analysis::g16
