// Unit tests of the picture program's parts: summary reader, table fields,
// ticks, number texts, XML escaping and the curve thinner.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "plot/chart.h"
#include "plot/marks.h"
#include "plot/spline.h"
#include "plot/summary.h"
#include "plot/table.h"
#include "plot/xml.h"

namespace plot {
namespace {

// Parses a summary text; the refusal's status and message when it is refused.
std::pair<int, std::string> refusal_of(const std::string& text) {
    // Only Failure is caught, so an exception of another type leaves the helper and fails the
    // calling test instead of passing for a refusal.
    try {
        parse_summary(text, "s.json");
    } catch (const Failure& f) {
        return {f.status, f.message};
    }
    // Status 0 with an empty message stands for a text that was accepted; each refusal expected in
    // these tests has status 2, so the two cannot be confused.
    return {0, ""};
}

TEST(Summary, RefusalsNameLineColumnAndCause) {
    // Each pair is a JSON text and the start of the message it must give. Syntax errors carry line
    // and column, both counted from 1; errors about the meaning of a key carry its path instead,
    // with array elements counted from 0. In the second text the brace is the 13th character,
    // hence 1:13.
    const std::pair<const char*, const char*> cases[] = {
        {"", "s.json:1:1: not JSON: unexpected end of input"},
        {"{\"events\": [}", "s.json:1:13: not JSON: unexpected '}'"},
        {"{\"a\": 1,}", "s.json:1:9: not JSON: unexpected '}'; expected string literal"},
        {"{\"a\": [1,\n  2,\n  x]}", "s.json:3:3: not JSON: invalid literal"},
        {"\"tab\there\"", "s.json:1:5: not JSON: invalid string: control character U+0009"},
        {"{} {}", "s.json:1:4: not JSON: unexpected '{'; expected end of input"},
        {"[1, 2]", "s.json: the top level is not an object"},
        {"{\"events\": {}}", "s.json: \"events\" is not an array"},
        {"{\"events\": [3]}", "s.json: events[0] is not an object"},
        {"{\"events\": [{\"kind\": \"maximum\", \"x\": 1, \"S\": 2}, {\"kind\": \"maximum\", \"S\": 1}]}",
         "s.json: events[1].x is missing"},
        {"{\"events\": [{\"kind\": 4, \"x\": 1, \"S\": 2}]}", "s.json: events[0].kind is not a string"},
        {"{\"events\": [{\"kind\": \"minimum\", \"x\": \"Inf\", \"S\": 2}]}", "s.json: events[0].x is not a number"},
        {"{\"grid\": {\"points\": 2.5}}", "s.json: grid.points is not a whole number"},
        {"{\"fwhm\": [1]}", "s.json: \"fwhm\" is not an object"},
        {"{\"peaks\": [{\"x\": 1, \"S\": 2}]}", "s.json: peaks[0].prominence is missing"},
        {"{\"outputs\": {\"evlres\": 5}}", "s.json: outputs.evlres is not an object or null"},
        {"{\"outputs\": {\"evlres\": {\"size\": \"5\", \"fingerprint\": null}}}", "s.json: outputs.evlres.size is not a whole number"},
        // A value of the wrong kind early does not hide that the text is not JSON.
        {"{\"events\": {}, \"x\": tru}", "s.json:1:24: not JSON: invalid literal"},
    };
    for (const auto& [text, message] : cases) {
        const auto [status, got] = refusal_of(text);
        EXPECT_EQ(status, 2) << text;
        // rfind with start position 0 can match only at the very beginning, so this is a prefix
        // test: the message may go on after the expected part, but nothing may stand before it.
        EXPECT_EQ(got.rfind(message, 0), 0u) << text << "\n  gave: " << got;
    }
}

TEST(Summary, DepthIsLimitedWhereValuesAreKeptAndFreeWhereSkipped) {
    // A key the picture does not read is skipped unbuilt, however deep.
    EXPECT_EQ(refusal_of("{\"future\": " + std::string(100000, '[') + std::string(100000, ']') + "}").first, 0);
    // The same kind of nesting, only 100 deep, is refused under "grid", because the reader has to
    // keep that key's value and bounds what it keeps.
    const auto [status, message] = refusal_of("{\"grid\": " + std::string(100, '[') + std::string(100, ']') + "}");
    EXPECT_EQ(status, 2);
    EXPECT_NE(message.find("\"grid\" is larger or deeper than any value splinescan writes"), std::string::npos) << message;
}

TEST(Summary, NumbersStringsAndRepeatedKeys) {
    // The file name literal is split after \xFF because a hex escape takes in every hex digit that
    // follows, and c, a and f are all hex digits. Joined up, the escape would swallow them. The
    // expected string below is split for the same reason.
    const Summary s = parse_summary(
        "{\"input\": {\"file\": \"bad\xFF" "caf\xC3\xA9.spl\", \"order\": 4, \"pieces\": 8},"
        " \"area\": {\"A\": \"inf\", \"xmin\": \"-inf\", \"xmax\": \"nan\"},"
        " \"halfheight\": 1, \"halfheight\": 2.7619047619047619, \"status\": 3, \"interrupted\": true,"
        " \"warnings\": [\"a\", {\"b\": [1]}, []], \"grid\": {\"points\": 2001, \"xmin\": -0.0}}",
        "s.json");
    // A byte that is not UTF-8 reads as U+FFFD; valid UTF-8 is kept.
    EXPECT_EQ(*s.input_file, "bad\xEF\xBF\xBD" "caf\xC3\xA9.spl");
    EXPECT_EQ(*s.order, 4);
    EXPECT_EQ(*s.area, HUGE_VAL);
    EXPECT_EQ(*s.area_xmin, -HUGE_VAL);
    EXPECT_TRUE(std::isnan(*s.area_xmax));
    // The literal here has fewer digits than the one in the text, but both round to the same
    // double, so exact equality holds.
    EXPECT_EQ(*s.halfheight, 2.761904761904762);  // the last of a repeated key counts
    EXPECT_EQ(s.status, 3);
    EXPECT_TRUE(s.interrupted);
    // Only the elements of the outer array count, whatever their type: the string, the object and
    // the empty array make 3, and the 1 nested inside the object adds nothing.
    EXPECT_EQ(s.warnings, 3u);
    EXPECT_EQ(*s.grid_points, 2001);
    // The sign bit is looked at because -0.0 == 0.0 is true, so a comparison would not notice a
    // lost sign.
    EXPECT_TRUE(std::signbit(*s.grid_xmin));
    // The special strings are matched with their case: "inf" is a number above, "Inf" is not.
    EXPECT_EQ(summary_number_text("Inf"), std::nullopt);
}

TEST(Summary, EventsAreCountedThenStreamedInFileOrder) {
    const std::string text =
        "{\"events\": [{\"kind\": \"old\", \"x\": 100, \"S\": 100}],"
        " \"events\": [{\"pass\": 1, \"kind\": \"crossing\", \"x\": 1, \"S\": 3},"
        "              {\"pass\": 1, \"kind\": \"maximum\", \"x\": 4, \"S\": 8, \"note\": {\"deep\": [1, 2]}},"
        "              {\"pass\": 1, \"kind\": \"crossing\", \"x\": 7, \"S\": 3},"
        "              {\"pass\": 2, \"kind\": \"half-width\", \"x\": 2.5, \"S\": 4.5},"
        "              {\"pass\": 1, \"kind\": \"inflection\", \"x\": \"-inf\", \"S\": -2, \"dS\": 0.5}]}";
    std::vector<std::pair<std::size_t, Event>> got;
    // The sink gets the event by reference, so a copy is stored, to be looked at after the parse
    // has ended.
    const EventSink sink = [&](std::size_t i, const Event& e) { got.emplace_back(i, e); };
    // One call does both jobs here: the returned summary holds the counts, and the sink has been
    // given the events by the time it returns.
    const Summary s = parse_summary(text, "s.json", &sink);
    // Only the last "events" array counts, as the last of a repeated key does.
    EXPECT_EQ(s.events.total, 5u);
    EXPECT_EQ(s.events.kinds, (std::vector<std::string>{"crossing", "maximum", "half-width", "inflection"}));
    EXPECT_EQ(s.events.counts.at("crossing"), 2u);
    EXPECT_EQ(s.events.counts.count("old"), 0u);
    // Both crossings of pass 1 lie at S = 3, and the set keeps that level once. The half-width
    // event at 4.5 adds no level.
    EXPECT_EQ(s.events.levels, (std::set<double>{3.0}));
    EXPECT_EQ(s.events.x.lo, 1.0);  // -inf is not part of a range
    EXPECT_EQ(s.events.x.hi, 7.0);
    // The lowest S comes from the inflection event whose x is -inf: a value that is not finite is
    // left out of its own range only, and the event's other coordinate still counts.
    EXPECT_EQ(s.events.S.lo, -2.0);
    // This one must stop the test on failure, since the lines below index got up to 4.
    ASSERT_EQ(got.size(), 5u);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].first, i);
    EXPECT_EQ(got[1].second.kind, "maximum");
    EXPECT_EQ(got[3].second.pass, 2);
    EXPECT_EQ(got[4].second.x, -HUGE_VAL);
    EXPECT_EQ(*got[4].second.dS, 0.5);
}

TEST(Summary, PeaksWithLineAndConstantBaselines) {
    const Summary s = parse_summary(
        "{\"peaks\": [{\"x\": 2, \"S\": 5, \"prominence\": 4, \"width_prominence\": {\"left\": 1, \"right\": 3, \"width\": 2},"
        "  \"fwhm\": {\"left\": 1.5, \"right\": null, \"width\": null}, \"baseline\": {\"x0\": 0, \"S0\": 1, \"x1\": 4, \"S1\": 3}},"
        " {\"x\": 6, \"S\": 4, \"prominence\": 1, \"baseline\": {\"constant\": 0.5}}]}",
        "s.json");
    ASSERT_EQ(s.peaks.size(), 2u);
    // The value is interpolated along the baseline: 1 + (3 - 1) * (2 - 0) / (4 - 0) = 2.
    EXPECT_EQ(*s.peaks[0].baseline_at_apex, 2.0);  // the line through (0, 1) and (4, 3) at x = 2
    EXPECT_EQ(*s.peaks[0].width_prominence.width, 2.0);
    EXPECT_EQ(*s.peaks[0].fwhm.left, 1.5);
    // A null side and, as the second peak shows below, a "fwhm" that is absent altogether both
    // read as an empty optional.
    EXPECT_FALSE(s.peaks[0].fwhm.right.has_value());
    EXPECT_EQ(*s.peaks[1].baseline_at_apex, 0.5);
    EXPECT_FALSE(s.peaks[1].fwhm.width.has_value());
}

TEST(Summary, FileReadThroughTheBufferEdge) {
    // A two-byte character and a stray byte on either side of the 64 KiB buffer edge.
    const std::string path = ::testing::TempDir() + "/plot-summary-edge.json";
    for (const std::size_t pad : {65536u - 15u, 65536u - 14u, 65536u - 13u}) {
        const std::string name = std::string(pad, 'a') + "\xC3\xA9\xFF" + "z";
        std::FILE* fp = std::fopen(path.c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        std::fputs(("{\"input\": {\"file\": \"" + name + "\"}}").c_str(), fp);
        // Closing flushes what stdio still buffers; without it the reader could find a file cut
        // short.
        std::fclose(fp);
        const Summary s = read_summary(path, "no hint");
        EXPECT_EQ(*s.input_file, std::string(pad, 'a') + "\xC3\xA9\xEF\xBF\xBDz") << pad;
    }
    // The file is removed so that the same path can serve for the missing file next.
    std::remove(path.c_str());
    try {
        read_summary(path, "run splinescan with --json x");
        // Reached only when nothing was thrown; without this line the test would pass although the
        // missing file was accepted.
        ADD_FAILURE() << "a missing summary was read";
    } catch (const Failure& f) {
        EXPECT_EQ(f.status, 2);
        EXPECT_EQ(f.message, path + " does not exist; run splinescan with --json x");
    }
}

// The scan stops at the first bad field, so on failure fields equals bad_field: " 1x 2" gives 1
// and 1, the second field never being counted. An empty line is no error but has 0 fields, so a
// caller must look at the count before using the stored values.
TEST(Table, FieldsAreCountedAndChecked) {
    struct Case {
        const char* line;
        bool check_all;
        bool ok;
        std::size_t fields, bad_field;
    };
    // The forms accepted include a leading plus, a signed nan, a number too large for a double
    // (1e999) and a carriage return at the line's end. Hexadecimal is refused, although strtod
    // would take it.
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
        // The array has room for exactly the 2 values asked for; further fields are counted but
        // must not be stored.
        double out[2] = {-1, -1};
        FieldScan scan;
        EXPECT_EQ(scan_fields(c.line, 2, out, c.check_all, scan), c.ok) << c.line;
        EXPECT_EQ(scan.fields, c.fields) << c.line;
        EXPECT_EQ(scan.bad_field, c.bad_field) << c.line;
    }
    double out[2];
    FieldScan scan;
    ASSERT_TRUE(scan_fields(" 0.004 1.000004798933333 7", 2, out, true, scan));
    // Compared exactly: the parsed text must give the same double as the compiler makes of the
    // literal.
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
    // The step is a round number at or above the range divided by the target. For 0.55 to 8.45 and
    // target 6 the quotient is about 1.32, so the step is 2, and its multiples inside the range
    // are 2, 4, 6 and 8.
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
        // With no ticks, front() and back() below would be undefined.
        if (c.count == 0) continue;
        EXPECT_DOUBLE_EQ(t.step, c.step);
        EXPECT_DOUBLE_EQ(t.values.front(), c.first);
        EXPECT_DOUBLE_EQ(t.values.back(), c.last);
        // EXPECT_DOUBLE_EQ takes -0 and 0 as equal, so the sign needs its own check. The range
        // from -3.7 with step 5 can produce it: -3.7 / 5 rounded up is -0.0, which would show as a
        // label with a minus.
        for (const double v : t.values) EXPECT_FALSE(v == 0.0 && std::signbit(v)) << "a tick at -0";
    }
    EXPECT_TRUE(round_ticks(1, 1, 6).values.empty());
    EXPECT_TRUE(round_ticks(2, 1, 6).values.empty());
}

TEST(Chart, LabelsAndShortestNumbers) {
    // The step settles how many digits a label shows: 0.1 * 3 is slightly more than 0.3 as a
    // double, yet beside steps of 0.1 it must read "0.3".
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
    // A range of a single value is widened even with a margin of 0, as a scale over zero width
    // would divide by zero.
    const Range single = drawable(Range{5, 5, false}, 0.0);
    EXPECT_LT(single.lo, 5);
    EXPECT_GT(single.hi, 5);
    // The width of this range, 3e308, is itself beyond the largest double (about 1.8e308), so
    // neither the margin nor the scale below may rest on a plain hi - lo.
    const Range huge = drawable(Range{-1.5e308, 1.5e308, false}, 0.1);
    EXPECT_TRUE(std::isfinite(huge.lo) && std::isfinite(huge.hi));
    const Scale s(-1.5e308, 1.5e308, 0, 100);
    EXPECT_DOUBLE_EQ(s(0.0), 50.0);
}

// Points from the thinner: (x, y, start).
using Out = std::vector<std::tuple<double, double, bool>>;

Out thin(const std::vector<std::pair<double, double>>& in, double lo, double hi, int columns) {
    Out out;
    // The scale maps the data range onto 0 to columns, so one pixel is one column. The points
    // handed out keep their data coordinates: with two columns, x = 0.1 comes back as 0.1, not
    // 0.2.
    Thinner t(Scale(lo, hi, 0, columns), 0, columns, [&](double x, double y, bool start) { out.emplace_back(x, y, start); });
    for (const auto& [x, y] : in) t.add(x, y);
    // The last point of the last column is known only once the input has ended, so finish must be
    // called before out is read.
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
    // The return to column 0 at x = 0.3 is a run of its own, not merged with the first visit,
    // which would draw the curve in the wrong order. Going back is no break either: only the first
    // point has the start flag.
    EXPECT_EQ(out, (Out{{0.1, 1, true}, {0.2, 2, false}, {0.7, 3, false}, {0.8, 4, false}, {0.3, 5, false}, {0.9, 6, false}}));
}

TEST(Thinner, NonFiniteValuesBreakTheCurve) {
    // A NaN or an infinity in either coordinate ends the piece, and the next finite point starts a
    // new one. A piece of a single point is still handed out.
    const Out out = thin({{0.1, 1}, {0.2, std::nan("")}, {0.3, 2}, {HUGE_VAL, 1}, {0.9, HUGE_VAL}, {0.95, 3}}, 0, 1, 10);
    EXPECT_EQ(out, (Out{{0.1, 1, true}, {0.3, 2, true}, {0.95, 3, true}}));
    EXPECT_TRUE(thin({}, 0, 1, 10).empty());
}

TEST(Xml, EscapesMarkupAndRepairsText) {
    EXPECT_EQ(xml_escape("a<b & \"c\">"), "a&lt;b &amp; &quot;c&quot;&gt;");
    // Newline and tab become character references because an XML parser turns raw ones in an
    // attribute value into spaces.
    EXPECT_EQ(xml_escape("x\ny\tz\x01\x7f"), "x&#10;y&#9;z");
    EXPECT_EQ(xml_escape("caf\xC3\xA9"), "caf\xC3\xA9");
    // Repair goes byte by byte: \xC3 lacks its continuation byte and gives one U+FFFD while the
    // parenthesis after it survives, \xFF gives one, and the three bytes of the encoded surrogate
    // give one each.
    EXPECT_EQ(xml_escape("bad\xC3(\xFF\xED\xA0\x80"), "bad\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    // U+FFFF is well-formed UTF-8 but no XML character; it is replaced, not dropped like the
    // control characters above.
    EXPECT_EQ(xml_escape("\xEF\xBF\xBF"), "\xEF\xBF\xBD");
    // A tiny negative number would print as "-0.00" with two decimals; the sign is removed.
    EXPECT_EQ(px(-0.001), "0.00");
    EXPECT_EQ(px(12.345), "12.35");
}

TEST(Marks, MarkersCloserThanTheirSizeAreLeftOut) {
    // In order of priority: the second and the fourth overlap one kept before them.
    const std::vector<std::pair<double, double>> at = {{100, 100}, {105, 108}, {111, 100}, {100, 110.5}, {100, 111},
                                                       {std::nan(""), 5}, {300, 300}};
    // Only kept markers block later ones. The fifth point is 5 and 3 pixels from the second, but
    // the second was itself left out, so the fifth stays. The NaN position is never kept.
    EXPECT_EQ(spaced_markers(at, 11.0), (std::vector<std::size_t>{0, 2, 4, 6}));
    // A marker exactly one size away is clear; every pair kept is.
    EXPECT_EQ(spaced_markers({{0, 0}, {11, 0}, {0, -11}}, 11.0).size(), 3u);
    std::vector<std::pair<double, double>> dense;
    for (int i = 0; i < 2000; ++i) dense.emplace_back(0.37 * i, 50.0 + 40.0 * std::sin(0.05 * i));
    const auto kept = spaced_markers(dense, 11.0);
    for (std::size_t a = 0; a < kept.size(); ++a)
        for (std::size_t b = a + 1; b < kept.size(); ++b) {
            const auto& p = dense[kept[a]];
            const auto& q = dense[kept[b]];
            // Markers count as squares, so a distance of one size along either axis is enough to
            // keep them apart.
            EXPECT_TRUE(std::fabs(p.first - q.first) >= 11.0 || std::fabs(p.second - q.second) >= 11.0);
        }
    EXPECT_LT(kept.size(), 200u);
}

TEST(Marks, LabelsGoAboveTheCurveElseBelowNeverOverEachOther) {
    // A curve that peaks at X = 50 (pixel y 40) and lies at y 150 elsewhere.
    ColumnExtents curve(0.0, 200);
    curve.segment(0, 150, 40, 150);
    curve.segment(40, 150, 50, 40);
    curve.segment(50, 40, 60, 150);
    curve.segment(60, 150, 200, 150);
    // Pixel y grows downward, so the top of the curve is its smallest y and the bottom its
    // largest.
    EXPECT_EQ(curve.top(45, 55), 40);
    EXPECT_EQ(curve.bottom(0, 200), 150);
    const Box frame{0, 0, 200, 200};
    std::vector<Box> taken;
    // A label that finds a place is also added to taken; the test never fills the vector itself,
    // and the next call for nearly the same spot has to avoid this one.
    const auto a = place_label(50, 40, 10, 13, curve, frame, taken);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->y1, 40 - 4.0);  // 4 pixels above the highest point under it
    EXPECT_EQ(a->x0, 45);
    // A second one there goes above the first.
    const auto b = place_label(52, 40, 10, 13, curve, frame, taken);
    ASSERT_TRUE(b);
    EXPECT_LE(b->y1, a->y0);
    // No room above near the top: below the curve.
    const auto c = place_label(50, 10, 10, 13, curve, frame, taken);
    ASSERT_TRUE(c);
    EXPECT_GE(c->y0, 150);
    // Near the frame's edge the label moves inside.
    const auto d = place_label(199, 140, 10, 13, curve, frame, taken);
    // Centred on 199, a label 10 wide would reach 204, past the frame's right edge at 200.
    ASSERT_TRUE(d);
    EXPECT_LE(d->x1, 199);
    for (std::size_t i = 0; i < taken.size(); ++i)
        for (std::size_t j = i + 1; j < taken.size(); ++j) EXPECT_FALSE(taken[i].overlaps(taken[j]));
    // A frame narrower than the label holds none.
    EXPECT_FALSE(place_label(5, 5, 20, 13, curve, Box{0, 0, 10, 200}, taken));
}

TEST(Marks, LeastLengthAboutTheMiddle) {
    // The middle is 11, so a length of 10 about it runs from 6 to 16. An interval already long
    // enough is returned unchanged, as the next line shows.
    EXPECT_EQ(at_least(10, 12, 10), (std::pair<double, double>{6, 16}));
    EXPECT_EQ(at_least(10, 30, 10), (std::pair<double, double>{10, 30}));
    EXPECT_EQ(at_least(5, 5, 10), (std::pair<double, double>{0, 10}));
}

TEST(Spline, PpFormValuesAreThoseOfTheTaylorCoefficients) {
    // Two pieces of order 3: x^2 on [0, 1), then 1 + 2(x - 1) - (x - 1)^2 on [1, 3].
    PpForm pp;
    pp.st.k = 3;
    pp.st.km1 = 2;
    pp.st.l = 2;
    // The arrays are used from index 1, and coefficient j of piece i (both from 1) sits at 4 * i +
    // j, one slot more per piece than the order. The slots not in use hold NAN, which spreads
    // through arithmetic and equals nothing, so reading one by mistake fails the checks below.
    pp.st.brek = {NAN, 0, 1, 3};
    pp.st.coefs = {NAN, NAN, NAN, NAN, NAN, 0, 0, 2, NAN, 1, 2, -2};  // S, S', S'' at each left breakpoint, piece by piece
    EXPECT_EQ(pp.breakpoints(), (std::vector<double>{0, 1, 3}));
    EXPECT_EQ(pp.coefficients(), (std::vector<double>{0, 0, 2, 1, 2, -2}));
    // The stored numbers are derivatives, so the quadratic term is divided by 2!: 0 + 0 * 0.5 + 2
    // * 0.5 * 0.5 / 2 = 0.25.
    EXPECT_EQ(pp.value(0.5), 0.25);
    EXPECT_EQ(pp.value(0.5, 1), 1.0);
    EXPECT_EQ(pp.value(1.0), 1.0);     // the right piece at its breakpoint
    // This tells which piece is used at the breakpoint: value and slope agree there from both
    // sides, but the second derivative is 2 on the left and -2 on the right.
    EXPECT_EQ(pp.value(1.0, 2), -2.0);
    EXPECT_EQ(pp.value(2.0), 2.0);     // 1 + 2 - 1
    EXPECT_EQ(pp.value(-1.0), 1.0);    // piece 0 continued below
    EXPECT_EQ(pp.value(4.0), -2.0);    // the last continued beyond: 1 + 6 - 9
    EXPECT_EQ(pp.value(2.0, 3), 0.0);  // beyond the order
}

}  // namespace
}  // namespace plot
