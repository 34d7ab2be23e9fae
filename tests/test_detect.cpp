// The extremum bookkeeping that the half-height step reads, driven event by
// event: S(x) = x, so the value of an extremum reported at x is x itself;
// the plans; and the sign-change test of the detectors, which must be the
// product test except on underflow.
#include <cmath>
#include <vector>

#include "analysis/analysis.h"
#include "support.h"

namespace {

struct Events {
    pp::Store st = testing_support::make_spline(2, {0, 10}, {0, 10});
    analysis::Settings set;
    analysis::Sink none;  // the events are dropped
    analysis::Analysis an{st, set, none};

    // An extremum exactly at grid point x: a maximum when S' falls through 0.
    void at(double x, bool maximum) {
        an.ps.x = x;
        an.ps.prev[1] = maximum ? 1.0 : -1.0;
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
    e.an.ps.prev[1] = 1.0;
    e.an.ps.val[1] = -1.0;
    e.an.ps.val[2] = 0.0;  // S'' exactly zero at the current point
    analysis::detect_extremum(e.an);
    e.an.ps.prev[1] = 0.0;  // the previous slope exactly zero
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
        EXPECT_EQ(e.an.fwhm.peak.found, c.found) << c.name;
        if (c.found) {
            EXPECT_EXACT(c.x, e.an.fwhm.peak.x);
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
