// The %g writer of numfmt/numfmt.h against the C library's snprintf("%g") on a
// few million doubles chosen where six digits are delicate: exact halves of
// the sixth digit (dyadic fractions, integers half way between multiples of
// a power of ten) and their neighbours, near-halves written out, carries to
// the next power of ten where the fixed and exponent layouts switch, every
// binade and decade boundary, subnormals, every integer below 2 * 10^6,
// short decimals and grid abscissae.  Every text is written into a heap block
// of exactly numfmt::kG6Room bytes, so a store beyond the room shows under
// AddressSanitizer.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "numfmt/numfmt.h"
#include "writer_support.h"

namespace {

struct WriterG6 {
    static char* write(char* first, double v) { return numfmt::g6(first, v); }
    static constexpr int room = numfmt::kG6Room;
    static constexpr const char* format = "%g";
};
using Compare = testing_support::WriterCheck<WriterG6>;
using testing_support::from_bits;
using testing_support::kScale;

}  // namespace

// Zero, infinities, NaNs of both signs and with payloads, the extremes and
// the layout boundaries (1e-5 and 1e6 switch to the exponent form).
TEST(G6Writer, SpecialsAndLayoutBoundariesMatchPrintf) {
    Compare c;
    const double lim = std::numeric_limits<double>::max(), tiny = std::numeric_limits<double>::min();
    for (double v : {0.0, double{INFINITY}, double{NAN}, lim, tiny, std::numeric_limits<double>::denorm_min(), 1.0, 0.5,
                     1e6, 999999.0, 999999.5, 999999.4999999999, 99999.95, 1e-4, 1e-5, 0.0000999995, 0.00009999949999,
                     123456.0, 1234567.0, 0.1, 100.0, 1e100})
        c.around(v, 2);
    for (std::uint64_t payload : {1ull, 2ull, 0x8000000000000ull, 0xFFFFFFFFFFFFFull})
        c.both(from_bits(0x7FF0000000000000ull | payload));
    EXPECT_TRUE(c.verdict());
}

// Uniform bit patterns (every exponent alike, NaN payloads included), and
// uniform significands within the decades that report values mostly have.
TEST(G6Writer, RandomDoublesMatchPrintf) {
    Compare c;
    std::mt19937_64 rng(20240621);
    for (int i = 0; i < 1000000 / kScale; ++i) c(from_bits(rng()));
    std::uniform_int_distribution<int> field(1023 - 60, 1023 + 60);
    for (int i = 0; i < 400000 / kScale; ++i)
        c(from_bits((rng() & 0x800FFFFFFFFFFFFFull) | static_cast<std::uint64_t>(field(rng)) << 52));
    EXPECT_TRUE(c.verdict());
}

// The decimal exponent changes at every power of ten and is estimated from
// the binary one: eight neighbours on each side of every power of ten that is
// a double (or rounds to one) and of every power of two.
TEST(G6Writer, NeighboursOfPowersMatchPrintf) {
    Compare c;
    for (int n = -324; n <= 308; ++n) c.around(std::strtod(("1e" + std::to_string(n)).c_str(), nullptr), 8);
    for (int e = -1074; e <= 1023; ++e) c.around(std::ldexp(1.0, e), 8);
    EXPECT_TRUE(c.verdict());
}

// |v| * 10^s = N + 1/2 exactly, N in [10^5, 10^6), s = 5 - q.  For s >= 0,
// |v| = a / 2^(s+1) with a odd and a * 5^s = 2N + 1, so s <= 9; for s < 0,
// |v| = (2N + 1) * 5^-s * 2^(-s-1), a double while (2N + 1) * 5^-s < 2^53,
// so -s <= 15.  printf rounds these halves to even; their neighbours are
// just above or below one half.
TEST(G6Writer, ExactHalvesAndNeighboursMatchPrintf) {
    Compare c;
    std::mt19937_64 rng(5);
    long long halves = 0;
    std::uniform_int_distribution<std::uint64_t> odd(100000, 999999);
    for (int s = -15; s <= 9; ++s) {
        const double p5 = std::pow(5.0, std::abs(s));  // exact: 5^15 < 2^53
        const int draws = s >= 0 ? 20000 / kScale : 8000 / kScale;
        for (int i = 0; i < draws; ++i) {
            const std::uint64_t a = 2 * odd(rng) + 1;  // 2N + 1
            double v;
            if (s >= 0) {
                // a * 5^s must be 2N + 1 for an odd a: take the odd multiples of 5^s in range.
                const std::uint64_t lo = static_cast<std::uint64_t>(std::ceil(2e5 / p5)) | 1;
                const std::uint64_t hi = static_cast<std::uint64_t>(2e6 / p5);
                if (hi < lo) break;
                const std::uint64_t k = (lo + rng() % (hi - lo + 1)) | 1;
                if (static_cast<double>(k) * p5 >= 2e6) continue;
                v = std::ldexp(static_cast<double>(k), -(s + 1));
            } else {
                if (static_cast<double>(a) * p5 >= 0x1p53) break;
                v = std::ldexp(static_cast<double>(a) * p5, -s - 1);
            }
            c.around(v, 2);
            ++halves;
        }
    }
    EXPECT_GT(halves, 100000 / kScale);
    // Every dyadic fraction j / 2^n of few digits, small and scaled through
    // the decades where s >= 0: 0.0000125 = 1 / 80000 and the like.
    for (int n = 1; n <= 24; ++n)
        for (int j = 1; j < 2000 / kScale; j += 2) c.both(std::ldexp(j, -n));
    // Halves of the sixth digit written out: the nearest double lies just
    // above or below one half.
    std::uniform_int_distribution<int> digits(10000, 99999);
    std::uniform_int_distribution<int> exponent(-320, 300);
    for (int i = 0; i < 300000 / kScale; ++i) {
        const std::string text = "1." + std::to_string(digits(rng)).substr(1) + "5e" + std::to_string(exponent(rng));
        c.around(std::strtod(text.c_str(), nullptr), 1);
    }
    EXPECT_TRUE(c.verdict());
}

// Rounding carries into a new decade: 9.999995 and the like, where the fixed
// and exponent layouts switch (1e-4, 1e6) included.
TEST(G6Writer, CarriesToTheNextPowerOfTenMatchPrintf) {
    Compare c;
    for (int n = -320; n <= 307; ++n)
        for (const char* lead : {"9.999995e", "9.99999499999999e", "9.99999500000001e", "9.99999e", "9.999985e"})
            c.around(std::strtod((lead + std::to_string(n)).c_str(), nullptr), 4);
    EXPECT_TRUE(c.verdict());
}

// Subnormals: the significand normalised by its leading zeros, every count of them.
TEST(G6Writer, SubnormalsMatchPrintf) {
    Compare c;
    std::mt19937_64 rng(11);
    for (int z = 0; z < 52; ++z)
        for (int i = 0; i < 3000 / kScale; ++i)
            c.both(from_bits((rng() & ((std::uint64_t{1} << 52) - 1)) >> z | std::uint64_t{1} << (51 - z)));
    for (std::uint64_t f = 1; f < 5000; ++f) c(from_bits(f));
    EXPECT_TRUE(c.verdict());
}

// Integers: every one below 2 * 10^6 (the halves 1234565 among them), and
// random ones of every bit length, exact or rounded, fixed or exponent form.
TEST(G6Writer, IntegersMatchPrintf) {
    Compare c;
    for (int i = 0; i < 2000000 / kScale; ++i) c(i);
    std::mt19937_64 rng(3);
    for (int bits = 1; bits <= 64; ++bits)
        for (int i = 0; i < 5000 / kScale; ++i) c.both(static_cast<double>(rng() >> (64 - bits)));
    for (long long p = 1; p < 1000000000000000000LL; p *= 10) c.around(static_cast<double>(p), 3);
    EXPECT_TRUE(c.verdict());
}

// Short decimals as the tool meets them: k * 0.1, k / 100, thousandths
// shifted, short digit strings scaled through many decades, and grid
// abscissae (m - 1) * dx + xmin.
TEST(G6Writer, DecimalsAndGridValuesMatchPrintf) {
    Compare c;
    for (int k = 0; k < 300000 / kScale; ++k) {
        c(k * 0.1);
        c(k / 100.0);
        c(k * 0.001 - 17.0);
    }
    std::mt19937_64 rng(17);
    std::uniform_int_distribution<int> digits(0, 9999999), exponent(-30, 30);
    for (int i = 0; i < 200000 / kScale; ++i) c.both(digits(rng) * std::pow(10.0, exponent(rng)));
    struct Grid {
        double xmin, dx;
    };
    for (const Grid g : {Grid{0.0, 1e-5}, Grid{0.0, 4.99e-4}, Grid{-3.7, 0.01}, Grid{1e-3, 1e-7}, Grid{-1e6, 0.3}})
        for (long long m = 1; m <= 100000 / kScale; ++m) c(static_cast<double>(m - 1) * g.dx + g.xmin);
    EXPECT_TRUE(c.verdict());
}
