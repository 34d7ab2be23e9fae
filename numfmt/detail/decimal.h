// numfmt/detail/decimal.h -- the one algorithm behind the %.16g and %g
// writers of numfmt/numfmt.h: a double rounded to D significant decimal
// digits and laid out as printf's %g with precision D lays it out.
//
// A finite v != 0 is m * 2^(e-63) with m in [2^63, 2^64) (subnormals
// normalised).  Its decimal exponent q = floor(log10 |v|) is floor(e log10 2)
// or one more, decided by one exact comparison of m with 10^(q+1).  The D
// digits are N = round(|v| * 10^s), s = D - 1 - q, with 10^s taken from a
// table of 128-bit significands T rounded up (10^p = T * 2^(B-127),
// B = floor(p log2 10)): the product m * T (192 bits, kept whole) exceeds
// the true one by less than m, i.e. by less than 2^-(121-3.33 D) of a unit
// of the last digit.  Rounding is to nearest with halves to even on the
// exact binary value, as printf does in the default rounding mode.
//
// Where the leading bits of the fraction are those of one half, the words
// below decide.  An exact half |v| * 10^s = N + 1/2 needs either s in
// [0, 55] -- the table entry is then exact (5^55 < 2^128) and the half is
// seen exactly -- or s < 0 with |v| an integer, where the entry is rounded
// up and the half shows as a product just above one half: for D <= 8 that
// case is decided by comparing 2|v| with (2N+1) * 10^-s in integers.  What
// is then still within the table's error of one half (about once in 2^73
// numbers at 16 digits, once in 2^100 at 6, or an exact half of an integer
// of more than 17 digits at 16) goes to std::to_chars, which is exact and
// whose precision form is defined as printf's.  If rounding carries to
// 10^D, N = 10^(D-1) and q grows by one.
//
// Layout: the exponent form d.ddde±XX (at least two exponent digits) when
// q < -4 or q >= D, otherwise the fixed form with D significant digits;
// trailing zeros of the fraction and a trailing point are dropped.  -0 is
// "-0"; infinities "inf" and "-inf"; NaN "nan", or "-nan" when its sign bit
// is set, as glibc writes them.  The digits are made eight at a time in one
// 64-bit word (SWAR) and the text is laid out with whole stores of the
// digits' word (8 bytes for D <= 8, 16 for D = 16) that may reach past its
// end: the writer stores into a fixed room whatever the text's length.
#pragma once

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace numfmt::detail {

// 10^p = (hi * 2^64 + lo) * 2^(floor(p log2 10) - 127), rounded up.
struct Pow10 {
    std::uint64_t hi, lo;
};
constexpr int kMinPow10 = -323;  // 10^(q+1) at q = -324, the exponent of 2^-1074
constexpr int kMaxPow10 = 339;   // 10^(15-q) at q = -324
extern const Pow10 kPow10[kMaxPow10 - kMinPow10 + 1];  // numfmt/pow10_table.cpp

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

// Whether 2 * (m * 2^(e-63)) == (2n + 1) * 10^j exactly, for 1 <= j <= 22
// and |v| within a unit of n * 10^j with n < 10^8 (so both sides are below
// 2^128).
inline bool is_half(std::uint64_t m, int e, std::uint64_t n, int j) {
    unsigned __int128 rhs = 2 * n + 1;
    for (int i = 0; i < j; ++i) rhs *= 10;
    const int up = e - 62;  // 2|v| = m * 2^up
    if (up >= 0) return (static_cast<unsigned __int128>(m) << up) == rhs;
    if (up <= -64) return false;  // 2|v| < 2: no odd multiple of 10^j
    const std::uint64_t low = m & ((std::uint64_t{1} << -up) - 1);
    return low == 0 && (m >> -up) == rhs;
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

constexpr std::uint64_t pow10(int p) { return p == 0 ? 1 : 10 * pow10(p - 1); }

// N = round(|v| * 10^(D-1-q)) for the finite |v| > 0 of m, e, q, with q
// moved up by one when rounding carries to 10^D.  False when the product
// lies within the table's error of one half: the caller then asks
// std::to_chars.
template <int D>
inline bool round_digits(std::uint64_t m, int e, int& q, std::uint64_t& n) {
    // w = |v| * 10^s = P / 2^(shift+128) with P = m * T, w in [10^(D-1), 10^D).
    const int s = D - 1 - q;
    const auto [p0, p1, p2] = times(m, kPow10[s - kMinPow10]);
    const int shift = 62 - e - floor_log2_pow10(s);  // w's binary point within p2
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
        } else if (D <= 8 && s < 0 && s >= -22 && is_half(m, e, d, -s)) {
            d += d & 1;  // an integer exactly half way between two multiples of 10^-s: to even
        } else {
            return false;  // within the table's error of one half
        }
    }
    if (d >= pow10(D)) {  // rounded up to 10^D
        d = pow10(D - 1);
        ++q;
    }
    n = d;
    return true;
}

// The D digits of n, most significant first, as bytes '0'..'9' in one word
// of W bytes (W = 8 for D <= 8, 16 for D = 16), padded with zero digits, and
// how many of them are significant (trailing zero digits are the top zero
// bytes of the digit word, the first digit is not zero).
template <int D>
struct DigitText {
    using Word = std::conditional_t<(D <= 8), std::uint64_t, unsigned __int128>;
    Word text;
    int significant;
};
template <int D>
inline DigitText<D> digit_text(std::uint64_t n) {
    static_assert(D <= 8 || D == 16, "digit words of 8 or 16 bytes");
    constexpr std::uint64_t kZeros = 0x3030303030303030ull;
    if constexpr (D <= 8) {
        const std::uint64_t digits = digits8(static_cast<std::uint32_t>(n * pow10(8 - D)));
        return {digits + kZeros, 8 - std::countl_zero(digits) / 8};
    } else {
        const std::uint64_t first8 = digits8(static_cast<std::uint32_t>(n / 100000000));
        const std::uint64_t last8 = digits8(static_cast<std::uint32_t>(n % 100000000));
        const int zeros = last8 != 0 ? std::countl_zero(last8) / 8 : 8 + std::countl_zero(first8) / 8;
        return {(static_cast<unsigned __int128>(last8 + kZeros) << 64) | (first8 + kZeros), 16 - zeros};
    }
}

// Writes the finite number of bit pattern `bits` (sign bit clear, not zero)
// with D significant digits into p[0 .. room); returns the end of the text.
template <int D>
__attribute__((always_inline)) inline char* write_positive(char* p, std::uint64_t bits) {
    auto [m, e, q] = decompose(bits);
    std::uint64_t n;
    if (!round_digits<D>(m, e, q, n)) {
        double v;
        std::memcpy(&v, &bits, sizeof v);
        constexpr int kText = D + 7;  // the digits, the point, "e-308"
        return std::to_chars(p, p + kText, v, std::chars_format::general, D).ptr;
    }
    const auto [text, significant] = digit_text<D>(n);
    constexpr int W = sizeof text;

    if (q >= -4 && q < D) {
        if (q >= 0) {
            // q + 1 integer digits, then the point and the rest of the digits.
            std::memcpy(p, &text, W);
            const int point = q + 1;  // 1 .. D
            const auto tail = text >> (8 * (point % W));  // point W: no fraction, the store is dropped
            p[point] = '.';
            std::memcpy(p + point + 1, &tail, W);
            return significant > point ? p + significant + 1 : p + point;
        }
        // "0." and -q - 1 zeros before the digits.
        std::memcpy(p, "0.000000", 8);
        std::memcpy(p + 1 - q, &text, W);
        return p + 1 - q + significant;
    }

    // d.ddd, then e, the sign and at least two digits of the exponent.
    std::memcpy(p, &text, W);
    const auto tail = text >> 8;
    p[1] = '.';
    std::memcpy(p + 2, &tail, W);
    char* end = significant > 1 ? p + significant + 1 : p + 1;
    return write_exponent(end, q);
}

// The sign, an infinity, a NaN or zero as printf writes them (-0 "-0", NaN
// with its sign bit "-nan"), else write_positive<D> for the bits of a finite
// non-zero |v| after the sign; returns the end of the text.
template <int D>
inline char* write_g(char* first, double v) {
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
    return write_positive<D>(p, magnitude);
}

}  // namespace numfmt::detail
