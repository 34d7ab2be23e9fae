// The %.16g writer of numfmt/numfmt.h against the C library's
// snprintf("%.16g") on a few million doubles chosen where the digits, the
// exponent or the layout are delicate: every binade and decade boundary,
// exact halves of the 16th digit, near-halves, carries to the next power of
// ten, subnormals, integers, short decimals and grid abscissae.  Every text
// is written into a heap block of exactly numfmt::kG16Room bytes, so a store
// beyond the room shows under AddressSanitizer.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "numfmt/numfmt.h"
#include "writer_support.h"

namespace {

struct WriterG16 {
    static char* write(char* first, double v) { return numfmt::g16(first, v); }
    static constexpr int room = numfmt::kG16Room;
    static constexpr const char* format = "%.16g";
};
using Compare = testing_support::WriterCheck<WriterG16>;
using testing_support::from_bits;
using testing_support::kScale;

}  // namespace

// Zero, infinities, NaNs of both signs and with payloads, the extremes.
TEST(G16Writer, SpecialsMatchPrintf) {
    Compare c;
    const double lim = std::numeric_limits<double>::max(), tiny = std::numeric_limits<double>::min();
    for (double v : {0.0, double{INFINITY}, double{NAN}, lim, tiny, std::numeric_limits<double>::denorm_min(), 1.0, 0.5, 1e16,
                     1e15, 1e-4, 1e-5, 9999999999999999.0, 9999999999999998.0, 0.0001, 0.00009999999999999999,
                     0.1, 0.30000000000000004, 0.6000000000000001, 1e21, 1e22, 1e17, 123456789012345678.0, 2.5e-308,
                     16.9915, 1999 * 0.0085, 1.0 / 3, 2.0 / 3, 9.999999999999999e22, 4503599627370496.5,
                     0.00001234567890123456})
        c.both(v);
    for (std::uint64_t payload : {1ull, 2ull, 0x8000000000000ull, 0xFFFFFFFFFFFFFull})
        c.both(from_bits(0x7FF0000000000000ull | payload));
    EXPECT_TRUE(c.verdict());
}

// Uniform bit patterns (every exponent alike, NaN payloads included), and
// uniform significands within the decades that evlres values mostly have.
TEST(G16Writer, RandomDoublesMatchPrintf) {
    Compare c;
    std::mt19937_64 rng(20240621);
    for (int i = 0; i < 1000000 / kScale; ++i) c(from_bits(rng()));
    std::uniform_int_distribution<int> field(1023 - 60, 1023 + 60);
    for (int i = 0; i < 400000 / kScale; ++i)
        c(from_bits((rng() & 0x800FFFFFFFFFFFFFull) | static_cast<std::uint64_t>(field(rng)) << 52));
    // Leading digits 4 to 10, where the spacing of doubles is about one unit
    // of the 16th digit, with their neighbours.
    std::uniform_real_distribution<double> lead(4.0, 10.0);
    std::uniform_int_distribution<int> exponent(-320, 300);
    for (int i = 0; i < 40000 / kScale; ++i) c.around(lead(rng) * std::pow(10.0, exponent(rng)), 3);
    EXPECT_TRUE(c.verdict());
}

// The decimal exponent changes at every power of ten and is estimated from
// the binary one: eight neighbours on each side of every power of ten that is
// a double (or rounds to one) and of every power of two.
TEST(G16Writer, NeighboursOfPowersMatchPrintf) {
    Compare c;
    for (int n = -324; n <= 308; ++n) c.around(std::strtod(("1e" + std::to_string(n)).c_str(), nullptr), 8);
    for (int e = -1074; e <= 1023; ++e) c.around(std::ldexp(1.0, e), 8);
    EXPECT_TRUE(c.verdict());
}

// |v| * 10^(15-q) = N + 1/2 exactly: |v| = a / 2^(s+1) with a odd and
// a * 5^s / 2 in [10^15, 10^16), s = 15 - q from 0 to 23 (beyond, a * 5^s
// would pass 2^53 or a fall below 1).  printf rounds these halves to even;
// their neighbours are just above or below one half.
TEST(G16Writer, ExactHalvesAndNeighboursMatchPrintf) {
    Compare c;
    std::mt19937_64 rng(5);
    long long halves = 0;
    for (int s = 0; s <= 23; ++s) {
        const double p5 = std::pow(5.0, s);  // exact: 5^23 < 2^53
        const std::uint64_t lo = static_cast<std::uint64_t>(std::ceil(2e15 / p5)), hi = static_cast<std::uint64_t>(2e16 / p5);
        if (hi < lo) continue;
        std::uniform_int_distribution<std::uint64_t> pick(lo, hi);
        const int draws = static_cast<int>(std::min<std::uint64_t>(6000 / kScale, (hi - lo) / 2 + 1));
        for (int i = 0; i < draws; ++i) {
            const std::uint64_t a = pick(rng) | 1;
            const double v = std::ldexp(static_cast<double>(a), -(s + 1));  // a < 2^53: exact
            if (static_cast<double>(a) * p5 / 2 >= 1e16) continue;
            c.around(v, 2);
            ++halves;
        }
    }
    EXPECT_GT(halves, 50000 / kScale);
    // Halves of the 16th digit written out: the nearest double lies just
    // above or below one half, by far less than the spacing of doubles.
    std::uniform_int_distribution<long long> digits(100000000000000LL, 999999999999999LL);
    std::uniform_int_distribution<int> exponent(-320, 300);
    for (int i = 0; i < 150000 / kScale; ++i) {
        const std::string text = "1." + std::to_string(digits(rng)) + "5e" + std::to_string(exponent(rng));
        c.around(std::strtod(text.c_str(), nullptr), 1);
    }
    EXPECT_TRUE(c.verdict());
}

// Rounding carries into a new decade: 9.999999999999999|5.. and the like,
// where the fixed and exponent layouts switch (1e-5, 1e16) included.
TEST(G16Writer, CarriesToTheNextPowerOfTenMatchPrintf) {
    Compare c;
    for (int n = -320; n <= 307; ++n)
        for (const char* lead : {"9.9999999999999995e", "9.99999999999999949e", "9.99999999999999951e", "9.999999999999999e"})
            c.around(std::strtod((lead + std::to_string(n)).c_str(), nullptr), 4);
    EXPECT_TRUE(c.verdict());
}

// Subnormals: the significand normalised by its leading zeros, every count of them.
TEST(G16Writer, SubnormalsMatchPrintf) {
    Compare c;
    std::mt19937_64 rng(11);
    for (int z = 0; z < 52; ++z)
        for (int i = 0; i < 3000 / kScale; ++i) c.both(from_bits((rng() & ((std::uint64_t{1} << 52) - 1)) >> z | std::uint64_t{1} << (51 - z)));
    for (std::uint64_t f = 1; f < 5000; ++f) c(from_bits(f));
    EXPECT_TRUE(c.verdict());
}

// Integers: exact in fixed form below 10^16, rounded and in exponent form above.
TEST(G16Writer, IntegersMatchPrintf) {
    Compare c;
    for (int i = 0; i < 200000 / kScale; ++i) c.both(i);
    std::mt19937_64 rng(3);
    for (int bits = 1; bits <= 64; ++bits)
        for (int i = 0; i < 5000 / kScale; ++i) c.both(static_cast<double>(rng() >> (64 - bits)));
    for (long long p = 1; p < 1000000000000000000LL; p *= 10) c.around(static_cast<double>(p), 3);
    EXPECT_TRUE(c.verdict());
}

// Short decimals as the tool meets them: k * 0.1, k / 10, tenths and
// thousandths scaled through many decades, and grid abscissae
// (m - 1) * dx + xmin.
TEST(G16Writer, DecimalsAndGridValuesMatchPrintf) {
    Compare c;
    for (int k = 0; k < 150000 / kScale; ++k) {
        c(k * 0.1);
        c(k / 10.0);
        c(k * 0.001 - 17.0);
    }
    std::mt19937_64 rng(17);
    std::uniform_int_distribution<int> digits(0, 99999999), exponent(-30, 30);
    for (int i = 0; i < 150000 / kScale; ++i) c.both(digits(rng) * std::pow(10.0, exponent(rng)));
    struct Grid {
        double xmin, dx;
    };
    for (const Grid g : {Grid{0.0, 1e-5}, Grid{0.0, 4.99e-4}, Grid{-3.7, 0.01}, Grid{1e-3, 1e-7}, Grid{-1e6, 0.3}})
        for (long long m = 1; m <= 100000 / kScale; ++m) c(static_cast<double>(m - 1) * g.dx + g.xmin);
    EXPECT_TRUE(c.verdict());
}
