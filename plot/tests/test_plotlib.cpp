// Unit tests of the picture program's parts: JSON reader, table fields,
// ticks, number texts, XML escaping and the curve thinner.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "plot/chart.h"
#include "plot/summary.h"
#include "plot/table.h"
#include "plot/xml.h"

namespace plot {
namespace {

// JSON_TESTS_HERE

TEST(Table, FieldsAreCountedAndChecked) {
    struct Case {
        const char* line;
        bool check_all;
        bool ok;
        std::size_t fields, bad_field;
    };
    const Case cases[] = {
        {" 0 1.5 -2e-3", true, true, 3, 0},
        {"\t0  inf\t-nan 1e999\r", true, true, 4, 0},
        {" +1 2", true, true, 2, 0},
        {" 1 2 abc", true, false, 3, 3},
        {" 1 2 abc", false, true, 3, 0},  // only the stored fields are checked
        {" 1x 2", false, false, 1, 1},
        {" 0x1p3 2", true, false, 1, 1},
        {" 1 - 2", true, false, 2, 2},
        {"", true, true, 0, 0},
    };
    for (const Case& c : cases) {
        double out[2] = {-1, -1};
        FieldScan scan;
        EXPECT_EQ(scan_fields(c.line, 2, out, c.check_all, scan), c.ok) << c.line;
        EXPECT_EQ(scan.fields, c.fields) << c.line;
        EXPECT_EQ(scan.bad_field, c.bad_field) << c.line;
    }
    double out[2];
    FieldScan scan;
    ASSERT_TRUE(scan_fields(" 0.004 1.000004798933333 7", 2, out, true, scan));
    EXPECT_EQ(out[0], 0.004);
    EXPECT_EQ(out[1], 1.000004798933333);
}

TEST(Chart, TicksAreRoundSteps) {
    struct Case {
        double lo, hi;
        int target;
        double step, first, last;
        std::size_t count;
    };
    const Case cases[] = {
        {0, 8, 8, 1, 0, 8, 9},
        {0.55, 8.45, 6, 2, 2, 8, 4},
        {0, 1, 6, 0.2, 0, 1, 6},
        {-3.7, 12.1, 6, 5, -0.0, 10, 3},
        {1e-9, 3e-9, 4, 5e-10, 1e-9, 3e-9, 5},
        {-28.3, -0.5, 6, 5, -25, -5, 5},
        {1e16, 1e16 + 4, 6, 1, 0, 0, 0},  // steps of 1 cannot be told apart there: no ticks
    };
    for (const Case& c : cases) {
        const Ticks t = round_ticks(c.lo, c.hi, c.target);
        EXPECT_EQ(t.values.size(), c.count) << c.lo << " " << c.hi;
        if (c.count == 0) continue;
        EXPECT_DOUBLE_EQ(t.step, c.step);
        EXPECT_DOUBLE_EQ(t.values.front(), c.first);
        EXPECT_DOUBLE_EQ(t.values.back(), c.last);
        for (const double v : t.values) EXPECT_FALSE(v == 0.0 && std::signbit(v)) << "a tick at -0";
    }
    EXPECT_TRUE(round_ticks(1, 1, 6).values.empty());
    EXPECT_TRUE(round_ticks(2, 1, 6).values.empty());
}

TEST(Chart, LabelsAndShortestNumbers) {
    const std::tuple<double, double, const char*> labels[] = {
        {0.1 * 3, 0.1, "0.3"}, {0.0, 0.2, "0"},    {-0.0, 1, "0"},          {25, 5, "25"},
        {2e-6, 1e-6, "2e-06"}, {1.5e7, 5e6, "1.5e+07"}, {1234.5, 0.5, "1234.5"},
    };
    for (const auto& [v, step, text] : labels) EXPECT_EQ(tick_label(v, step), text) << v;
    EXPECT_EQ(shortest(2.7619047619047619), "2.761904761904762");
    EXPECT_EQ(shortest(0.1), "0.1");
    EXPECT_EQ(shortest(4.0), "4");
    EXPECT_EQ(shortest(-HUGE_VAL), "-inf");
    EXPECT_EQ(shortest(std::nan("")), "nan");
}

TEST(Chart, DrawableRanges) {
    EXPECT_EQ(drawable(Range{}, 0.1).lo, 0.0);
    EXPECT_EQ(drawable(Range{}, 0.1).hi, 1.0);
    const Range single = drawable(Range{5, 5, false}, 0.0);
    EXPECT_LT(single.lo, 5);
    EXPECT_GT(single.hi, 5);
    const Range huge = drawable(Range{-1.5e308, 1.5e308, false}, 0.1);
    EXPECT_TRUE(std::isfinite(huge.lo) && std::isfinite(huge.hi));
    const Scale s(-1.5e308, 1.5e308, 0, 100);
    EXPECT_DOUBLE_EQ(s(0.0), 50.0);
}

// Points from the thinner: (x, y, start).
using Out = std::vector<std::tuple<double, double, bool>>;

Out thin(const std::vector<std::pair<double, double>>& in, double lo, double hi, int columns) {
    Out out;
    Thinner t(Scale(lo, hi, 0, columns), 0, columns, [&](double x, double y, bool start) { out.emplace_back(x, y, start); });
    for (const auto& [x, y] : in) t.add(x, y);
    t.finish();
    return out;
}

TEST(Thinner, KeepsFirstLowHighLastOfEachColumnInOrder) {
    // One column: high before low, both kept in their own order, the middle dropped.
    const Out one = thin({{0.1, 5}, {0.2, 9}, {0.3, 6}, {0.4, -1}, {0.5, 3}, {0.6, 4}}, 0, 1, 1);
    EXPECT_EQ(one, (Out{{0.1, 5, true}, {0.2, 9, false}, {0.4, -1, false}, {0.6, 4, false}}));
    // First and low being the same point is kept once.
    const Out dedup = thin({{0.1, 1}, {0.2, 3}, {0.3, 2}}, 0, 1, 1);
    EXPECT_EQ(dedup, (Out{{0.1, 1, true}, {0.2, 3, false}, {0.3, 2, false}}));
}

TEST(Thinner, BackAndForthGivesRunsInFileOrder) {
    // Column 0 holds [0, 0.5), column 1 [0.5, 1]: forward, back, forward again.
    const Out out = thin({{0.1, 1}, {0.2, 2}, {0.7, 3}, {0.8, 4}, {0.3, 5}, {0.9, 6}}, 0, 1, 2);
    EXPECT_EQ(out, (Out{{0.1, 1, true}, {0.2, 2, false}, {0.7, 3, false}, {0.8, 4, false}, {0.3, 5, false}, {0.9, 6, false}}));
}

TEST(Thinner, NonFiniteValuesBreakTheCurve) {
    const Out out = thin({{0.1, 1}, {0.2, std::nan("")}, {0.3, 2}, {HUGE_VAL, 1}, {0.9, HUGE_VAL}, {0.95, 3}}, 0, 1, 10);
    EXPECT_EQ(out, (Out{{0.1, 1, true}, {0.3, 2, true}, {0.95, 3, true}}));
    EXPECT_TRUE(thin({}, 0, 1, 10).empty());
}

TEST(Xml, EscapesMarkupAndRepairsText) {
    EXPECT_EQ(xml_escape("a<b & \"c\">"), "a&lt;b &amp; &quot;c&quot;&gt;");
    EXPECT_EQ(xml_escape("x\ny\tz\x01\x7f"), "x&#10;y&#9;z");
    EXPECT_EQ(xml_escape("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(xml_escape("bad\xC3(\xFF\xED\xA0\x80"), "bad\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(xml_escape("\xEF\xBF\xBF"), "\xEF\xBF\xBD");
    EXPECT_EQ(px(-0.001), "0.00");
    EXPECT_EQ(px(12.345), "12.35");
}

}  // namespace
}  // namespace plot
