// analysis/g6.h -- the number format of the report lines and the Fourier
// rows: a double written as printf("%g") writes it (six significant digits),
// byte for byte, without going through printf.
//
// The method is that of the %.16g writer (analysis/g16.h), with its table of
// 128-bit powers of ten.  A finite v != 0 is m * 2^(e-63) with m in
// [2^63, 2^64); q = floor(log10 |v|) is floor(e log10 2) or one more, decided
// by one exact comparison of m with 10^(q+1).  The six digits are
// D = round(|v| * 10^s), s = 5 - q, from the 192-bit product m * T of m with
// the table entry T of 10^s rounded up; the product exceeds the true one by
// less than m, i.e. by less than 2^-107 of a unit of the sixth digit.
// Rounding is to nearest, halves to even, on the exact binary value.
//
// Exact halves are common at six digits: |v| * 10^s = N + 1/2 needs either
// s in [0, 9] (|v| = a / 2^(s+1) with a odd, a * 5^s < 2 * 10^6: dyadic
// fractions such as 0.0000125 = 1/80000 or 1.5), where the table entry is
// exact (10^s fits in 128 bits for s <= 55) and the half is seen exactly,
// or s < 0 with |v| = (2N+1) * 10^-s / 2 an integer (1234565, 2500005000,
// ...), where the entry is rounded up and the half shows as a product just
// above one half.  That case is decided by comparing 2|v| with (2D+1) * 10^-s
// in integers; a product within the error of one half that is no exact half
// (for -s > 15 or s > 55 only, about once in 2^100 numbers) goes to
// std::to_chars, which is exact and whose precision form is printf's.  If
// rounding carries to 10^6, D = 10^5 and q grows by one.
//
// Layout (%g with precision 6): the exponent form d.ddddde±XX (at least two
// exponent digits) when q < -4 or q >= 6, otherwise the fixed form with six
// significant digits; trailing zeros of the fraction and a trailing point are
// dropped.  -0 is "-0"; infinities "inf" and "-inf"; NaN "nan", or "-nan"
// when its sign bit is set, as glibc writes them.
//
// The six digits are made in one 64-bit word (SWAR, g16::digits8), and the
// text is laid out with whole 8-byte stores that may reach past its end: the
// writer stores into first[0 .. kStoreRoom) whatever the text's length.
#pragma once

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "analysis/g16.h"

namespace analysis::g6 {

// Bytes from `first` that write() may store into: the sign, then at most
// 16 bytes of 8-byte stores (the text itself is at most 13, "-1.23457e-308").
constexpr int kStoreRoom = 17;
constexpr int kMaxText = 13;

namespace detail {

// Whether 2 * (m * 2^(e-63)) == (2d + 1) * 10^j exactly, for 1 <= j <= 22
// and |v| within a unit of d * 10^j (so both sides are below 2^96).
inline bool is_half(std::uint64_t m, int e, std::uint64_t d, int j) {
    unsigned __int128 rhs = 2 * d + 1;
    for (int i = 0; i < j; ++i) rhs *= 10;
    const int up = e - 62;  // 2|v| = m * 2^up
    if (up >= 0) return (static_cast<unsigned __int128>(m) << up) == rhs;
    if (up <= -64) return false;  // 2|v| < 2: no odd multiple of 10^j
    const std::uint64_t low = m & ((std::uint64_t{1} << -up) - 1);
    return low == 0 && (m >> -up) == rhs;
}

}  // namespace detail

// Writes the finite number of bit pattern `bits` (sign bit clear, not zero)
// into p[0 .. kStoreRoom - 1); returns the end of the text.
__attribute__((always_inline)) inline char* write_positive(char* p, std::uint64_t bits) {
    auto [m, e, q] = g16::decompose(bits);

    // w = |v| * 10^(5-q) = P / 2^(shift+128) with P = m * T, w in [10^5, 10^6).
    const int s = 5 - q;
    const auto [p0, p1, p2] = g16::times(m, g16::kPow10[s - g16::kMinPow10]);
    const int shift = 62 - e - g16::floor_log2_pow10(s);  // 43 .. 47: w's binary point within p2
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
        } else if (s < 0 && s >= -22 && detail::is_half(m, e, d, -s)) {
            d += d & 1;  // an integer exactly half way between two multiples of 10^-s: to even
        } else {
            // Within the table's error of one half: let the exact routine decide.
            double v;
            std::memcpy(&v, &bits, sizeof v);
            return std::to_chars(p, p + kMaxText, v, std::chars_format::general, 6).ptr;
        }
    }
    if (d >= 1000000) {  // rounded up to 10^6
        d = 100000;
        ++q;
    }

    // The six digits then two zeros, most significant first; trailing zero
    // digits are the top zero bytes of the word (the first digit is not zero).
    const std::uint64_t digits = g16::digits8(static_cast<std::uint32_t>(d * 100));
    const int n = 8 - std::countl_zero(digits) / 8;  // significant digits kept
    const std::uint64_t text = digits + 0x3030303030303030ull;

    if (q >= -4 && q < 6) {
        if (q >= 0) {
            // q + 1 integer digits, then the point and the rest of the n digits.
            std::memcpy(p, &text, 8);
            const int point = q + 1;  // 1 .. 6
            const std::uint64_t tail = text >> (8 * point);
            p[point] = '.';
            std::memcpy(p + point + 1, &tail, 8);
            return n > point ? p + n + 1 : p + point;
        }
        // "0." and -q - 1 zeros before the digits.
        std::memcpy(p, "0.000000", 8);
        std::memcpy(p + 1 - q, &text, 8);
        return p + 1 - q + n;
    }

    // d.ddddd, then e, the sign and at least two digits of the exponent.
    std::memcpy(p, &text, 8);
    const std::uint64_t tail = text >> 8;
    p[1] = '.';
    std::memcpy(p + 2, &tail, 8);
    char* end = n > 1 ? p + n + 1 : p + 1;
    return g16::write_exponent(end, q);
}

// Writes v as printf("%g") writes it into first[0 .. kStoreRoom), which must
// be writable (bytes past the text may be overwritten); returns the end of
// the text.  Keeps no state.
inline char* write(char* first, double v) {
    return g16::write_signed(first, v, [](char* p, std::uint64_t bits) { return write_positive(p, bits); });
}

}  // namespace analysis::g6
