// The layout of an evlres row, and the sign-change test of the detectors,
// which must be the product test except on underflow.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "support.h"

// A row is written into exactly Table::row_room(k) bytes (on the heap, so a
// store past them shows under AddressSanitizer), with the longest texts and
// the number whose stores reach farthest (16 integer digits, stored again
// after the point) last, and reads as the row of snprintf(" %.16g").
TEST(EvlresRow, StaysWithinItsRoomAndReadsAsPrintf) {
    const double longest[] = {-1.234567890123457e-308, -2.225073858507201e-308, -1.797693134862315e+308};
    for (int k = 1; k <= pp::kMaxOrder; ++k)
        for (const double last : {-1234567890123456.0, -9.999999999999999e-5, -1.234567890123457e-300}) {
            std::vector<double> val(static_cast<std::size_t>(k));
            for (int j = 0; j < k; ++j) val[static_cast<std::size_t>(j)] = j + 1 < k ? longest[j % 3] : last;
            const double x = longest[k % 3];
            std::string expected;
            char number[64];
            for (int j = -1; j < k; ++j) {
                std::snprintf(number, sizeof number, " %.16g", j < 0 ? x : val[static_cast<std::size_t>(j)]);
                expected += number;
            }
            expected += '\n';
            const std::unique_ptr<char[]> room(new char[analysis::Table::row_room(k)]);
            const char* end = analysis::Table::format_row(room.get(), x, val.data(), k);
            EXPECT_EQ(expected, std::string(static_cast<const char*>(room.get()), end)) << "order " << k;
        }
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
