// The extremum bookkeeping that the half-height step reads, driven event by
// event: S(x) = x, so the value of an extremum reported at x is x itself;
// and the report lines of events, made at once or on a thread of their own.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "support.h"

namespace {

struct Events {
    pp::Store st = testing_support::make_spline(2, {0, 10}, {0, 10});
    analysis::Settings set;
    analysis::Outputs out;  // nothing attached: the lines are dropped
    analysis::Analysis an{st, set, out};

    // An extremum exactly at grid point x: a maximum when S' falls through 0.
    void at(double x, bool maximum) {
        an.ps.x = x;
        an.ps.prev1 = maximum ? 1.0 : -1.0;
        an.ps.val[1] = 0.0;
        an.ps.val[2] = maximum ? -1.0 : 1.0;
        analysis::detect_extremum(an);
    }
};

}  // namespace

TEST(Extrema, MaxmaxFollowsItsRules) {
    Events e;
    e.set.hhon = 1;
    e.at(2.0, false);  // a positive minimum before any maximum raises maxmax
    EXPECT_EXACT(2.0, e.an.ex.maxmax);
    EXPECT_EQ(e.an.ex.nomaxmax, 1);
    e.at(1.0, true);  // the first maximum replaces it, although lower
    EXPECT_EXACT(1.0, e.an.ex.maxmax);
    EXPECT_EQ(e.an.ex.nomaxmax, 0);
    e.at(1.5, false);  // a minimum above maxmax raises it
    EXPECT_EXACT(1.5, e.an.ex.maxmax);
    e.at(0.5, true);  // a lower maximum does not
    EXPECT_EXACT(1.5, e.an.ex.maxmax);
    e.at(3.0, true);
    EXPECT_EXACT(3.0, e.an.ex.maxmax);
    EXPECT_EQ(e.an.ex.nextremes, 5);
    EXPECT_EXACT(2.0 + 1.0 + 1.5 + 0.5 + 3.0, e.an.ex.extrsum);
}

TEST(Extrema, WithoutHalfHeightOnlyTheCountMoves) {
    Events e;
    e.at(2.0, false);
    e.at(4.0, true);
    EXPECT_EQ(e.an.ex.nextremes, 2);
    EXPECT_EXACT(0.0, e.an.ex.extrsum);
    EXPECT_EXACT(0.0, e.an.ex.maxmax);
    EXPECT_EQ(e.an.ex.nomaxmax, 1);
}

TEST(Extrema, NoEventWhereTheNextDerivativeVanishes) {
    Events e;
    e.an.ps.x = 2.0;
    e.an.ps.prev1 = 1.0;
    e.an.ps.val[1] = -1.0;
    e.an.ps.val[2] = 0.0;  // S'' exactly zero at the current point
    analysis::detect_extremum(e.an);
    e.an.ps.prev1 = 0.0;  // the previous slope exactly zero
    e.an.ps.val[2] = -1.0;
    analysis::detect_extremum(e.an);
    EXPECT_EQ(e.an.ex.nextremes, 0);
}

// The peak is the first maximum whose value maxmax holds at the end: a
// minimum that raises maxmax leaves no peak until a maximum reaches it.
TEST(Extrema, PeakIsTheFirstMaximumHoldingMaxmax) {
    struct Step {
        double x;
        bool maximum;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool found;
        double x;
    };
    const Case cases[] = {
        {"highest maximum", {{1, true}, {0.5, false}, {3, true}, {2, false}}, true, 3},
        {"first maximum, then a minimum above it", {{1, true}, {2, false}}, false, 0},
        {"a minimum raised maxmax, a maximum equals it later", {{1, true}, {2, false}, {2, true}}, true, 2},
        {"a lower first maximum replaces a minimum's value", {{5, false}, {1, true}}, true, 1},
    };
    for (const Case& c : cases) {
        Events e;
        e.set.hhon = 1;
        for (const Step& s : c.steps) e.at(s.x, s.maximum);
        double half = 0.0;
        ASSERT_TRUE(analysis::halfheight_step(e.an, half)) << c.name;
        EXPECT_EQ(e.an.found.peak.found, c.found) << c.name;
        if (c.found) {
            EXPECT_EXACT(c.x, e.an.found.peak.x);
        }
    }
}

// Which detectors a plan runs and which derivatives its walks must evaluate,
// by the order of the spline: the order cannot feed every detector.
TEST(Plan, DetectorsAndReadsByOrder) {
    analysis::Settings set;
    set.rooton = set.extron = set.iflon = set.hhon = 1;
    struct Case {
        int k;
        std::size_t detectors;
        int reads;
        bool count;
    };
    const Case cases[] = {{1, 0, 0, false}, {2, 1, 1, false}, {3, 2, 3, true}, {4, 3, 4, true}, {9, 3, 4, true}};
    for (const Case& c : cases) {
        const analysis::Plan plan = analysis::make_plan(set, c.k);
        EXPECT_EQ(plan.first.detectors.size(), c.detectors) << c.k;
        EXPECT_EQ(plan.first.reads, c.reads) << c.k;
        EXPECT_EQ(plan.first.reads_S, c.k >= 2) << c.k;
        EXPECT_EQ(plan.count_extrema, c.count) << c.k;
        EXPECT_TRUE(plan.halfheight) << c.k;
    }
    analysis::Settings only_inflections;
    only_inflections.iflon = 1;
    const analysis::Plan plan = analysis::make_plan(only_inflections, 5);
    EXPECT_EQ(plan.first.reads, 4);
    EXPECT_FALSE(plan.first.reads_S);  // the walk without rows may leave S out
    const analysis::PassPlan second = analysis::half_width_pass(5, 0.25, false);
    EXPECT_EQ(second.pass, 2);
    EXPECT_FALSE(second.rows);
    EXPECT_EXACT(0.25, second.level);
    EXPECT_EQ(second.reads, 1);
}

namespace {

// The text one run of report lines leaves in its console and evlsum: every
// event of `events` reported, with a plain line after every `every`-th, on a
// thread of their own (threaded) or each written at once.
struct Lines {
    std::string console, evlsum;
    std::vector<analysis::Event> kept;
};

Lines report_all(const std::vector<analysis::Event>& events, int every, bool threaded) {
    std::FILE* console = std::tmpfile();
    std::FILE* evlsum = std::tmpfile();
    pp::Store st = testing_support::make_spline(2, {0, 10}, {0, 10});
    analysis::Settings set;
    analysis::Outputs out;
    out.console.attach(console, "stdout");
    out.evlsum.attach(evlsum, "evlsum");
    analysis::Analysis an{st, set, out};
    an.found.keep_events = true;
    {
        std::optional<analysis::EventLines> lines;
        if (threaded) {
            lines.emplace(out, &an.found.events);
            out.event_lines = &*lines;
        }
        for (std::size_t i = 0; i < events.size(); ++i) {
            analysis::report_event(an, events[i]);
            if ((i + 1) % static_cast<std::size_t>(every) == 0) analysis::report(out, " line %zu\n", i);
        }
        analysis::flush_reports(out);
        out.event_lines = nullptr;
    }
    Lines result;
    for (auto [fp, text] : {std::pair{console, &result.console}, std::pair{evlsum, &result.evlsum}}) {
        std::fflush(fp);
        std::rewind(fp);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, fp)) > 0;) text->append(buffer, n);
        std::fclose(fp);
    }
    result.kept = an.found.events;
    return result;
}

}  // namespace

// An event's line is its kind's format printed with the numbers as "%g".
TEST(EventLines, LineIsTheKindsFormatPrinted) {
    const analysis::Event slope{1, analysis::Kind::inflection, 0.0000125, -1234565.0, 1e-300};
    const analysis::Event plain{2, analysis::Kind::halfwidth, -2.5, 0.1, 0.0};
    for (const analysis::Event& e : {slope, plain}) {
        char expected[256];
        const analysis::KindInfo& kind = analysis::kind_info(e.kind);
        // The formats hold %s slots: printf them with the texts of "%g".
        char x[32], S[32], dS[32];
        std::snprintf(x, sizeof x, "%g", e.x);
        std::snprintf(S, sizeof S, "%g", e.S);
        std::snprintf(dS, sizeof dS, "%g", e.dS);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        if (kind.slope) std::snprintf(expected, sizeof expected, kind.format, x, S, dS);
        else std::snprintf(expected, sizeof expected, kind.format, x, S);
#pragma GCC diagnostic pop
        char line[analysis::kEventLineRoom];
        const char* end = analysis::event_line(line, e, analysis::Outputs::format_g);
        EXPECT_EQ(std::string(expected), std::string(static_cast<const char*>(line), end));
    }
    // Every kind's format fits the room with three numbers of the widest form.
    for (int kind = 0; kind < analysis::kKinds; ++kind)
        EXPECT_LE(std::strlen(analysis::kKindInfo[kind].format) + 3 * analysis::Outputs::kNumberText,
                  static_cast<std::size_t>(analysis::kEventLineRoom));
}

// Lines written on their own thread, in batches, give the streams the bytes
// and the kept events that writing each at once gives, with other lines
// between them (which wait for the events before), batches full and not.
TEST(EventLines, OnTheirThreadAsWrittenAtOnce) {
    std::vector<analysis::Event> events;
    for (int i = 0; i < 20000; ++i) {
        const auto kind = static_cast<analysis::Kind>(i % analysis::kKinds);
        events.push_back({1, kind, i * 0.001 - 3.0, std::ldexp(1.0 + i, -i % 40), i * 1e-7});
    }
    for (const int every : {1, 7, 4096, 100000}) {
        const Lines direct = report_all(events, every, false);
        const Lines threaded = report_all(events, every, true);
        EXPECT_EQ(direct.console, threaded.console) << "a plain line every " << every;
        EXPECT_EQ(direct.evlsum, threaded.evlsum) << "a plain line every " << every;
        EXPECT_EQ(direct.console, direct.evlsum);
        ASSERT_EQ(direct.kept.size(), threaded.kept.size());
        for (std::size_t i = 0; i < direct.kept.size(); ++i) ASSERT_EQ(direct.kept[i].x, threaded.kept[i].x) << i;
    }
}
