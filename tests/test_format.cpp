// The evlres number format must give exactly the bytes of printf(" %.16g"),
// and the sign-change test must be the product test except on underflow.
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "analysis/analysis.h"
#include "support.h"

namespace {

void expect_same_as_printf(double v) {
    char mine[64], theirs[64];
    char* end = analysis::Table::format_g16(mine, mine + sizeof mine, v);
    *end = '\0';
    std::snprintf(theirs, sizeof theirs, "%.16g", v);
    ASSERT_STREQ(theirs, mine) << testing_support::show(v);
}

}  // namespace

TEST(Format, SpecialValuesMatchPrintf) {
    const double lim_max = std::numeric_limits<double>::max();
    const double special[] = {0.0, -0.0, 1.0, -1.0, 0.1, 0.30000000000000004, 0.6000000000000001, 1e21, 1e22, 1e-5,
                              1e-4, 1e15, 1e16, 1e17, 123456789012345678.0, 9999999999999998.0, 0.5, 2.5e-308,
                              std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::min(), lim_max, -lim_max, INFINITY, -INFINITY, NAN,
                              -NAN, 16.9915, 1999 * 0.0085, 1.0 / 3, 2.0 / 3, 9.999999999999999e22, 5e-324,
                              1.7976931348623157e308, 4503599627370496.5, 0.00001234567890123456};
    for (double v : special) expect_same_as_printf(v);
}

TEST(Format, RandomDoublesMatchPrintf) {
    std::mt19937_64 rng(20261218);
    for (int i = 0; i < 300000; ++i) {  // every bit pattern: all exponents, subnormals, nan payloads
        const std::uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        expect_same_as_printf(v);
    }
    std::uniform_int_distribution<int> digits(0, 99999999), exponent(-30, 30);
    for (int i = 0; i < 300000; ++i) {  // short decimals, where rounding to 16 digits ties and carries
        const double v = digits(rng) * std::pow(10.0, exponent(rng));
        expect_same_as_printf(v);
        expect_same_as_printf(std::nextafter(v, INFINITY));
        expect_same_as_printf(-std::nextafter(v, 0.0));
    }
    for (long long m = 0; m < 20000; ++m) expect_same_as_printf(static_cast<double>(m) * 0.0005 + 0.0);  // grid abscissae
}

// Where rounding to 16 digits is delicate: next to every power of ten and of
// two, and where the spacing of doubles is about one unit of the 16th digit
// (leading digits 4.5 to 9).
TEST(Format, AroundPowersAndSpacingBoundariesMatchPrintf) {
    auto around = [](double v) {
        double up = v, down = v;
        for (int i = 0; i < 4; ++i) {
            expect_same_as_printf(up);
            expect_same_as_printf(down);
            expect_same_as_printf(-up);
            up = std::nextafter(up, INFINITY);
            down = std::nextafter(down, 0.0);
        }
    };
    for (int n = -325; n <= 308; ++n) around(std::strtod(("1e" + std::to_string(n)).c_str(), nullptr));
    for (int e = -1074; e <= 1023; ++e) around(std::ldexp(1.0, e));
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> lead(4.0, 10.0);
    std::uniform_int_distribution<int> exponent(-320, 300);
    for (int i = 0; i < 40000; ++i) around(lead(rng) * std::pow(10.0, exponent(rng)));
    around(9007199254740992.0);
    around(4503599627370496.0);
}

TEST(SignChange, IsTheProductTestExceptOnUnderflow) {
    const double tiny = 1e-170, inf = INFINITY, nan = NAN;
    struct Case {
        double a, b;
        bool change;
    };
    const Case cases[] = {
        {1, -1, true},   {-1, 1, true},     {1, 1, false},     {0, 1, true},        {1, 0, true},
        {0, 0, true},    {-0.0, 1, true},   {tiny, tiny, false}, {-tiny, -tiny, false}, {tiny, -tiny, true},
        {-tiny, tiny, true}, {nan, 1, false}, {1, nan, false},  {inf, 0, false},     {0, inf, false},
        {inf, -1, true}, {inf, inf, false}, {-inf, tiny, true}, {1e-300, 1e-300, false}, {1e-300, -2, true},
    };
    for (const Case& c : cases) EXPECT_EQ(analysis::signchange(c.a, c.b), c.change) << c.a << " * " << c.b;
}
