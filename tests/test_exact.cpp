// --exact: every event by algebra on each piece, on splines whose events are
// known in closed form, and the same events whatever the grid and threads.
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "output/summary.h"
#include "support.h"

using analysis::Kind;
using testing_support::bcoef_of_polynomial;
using testing_support::make_spline;

namespace {

struct Switches {
    int cross = 0;
    double level = 0.0;
    int extrema = 0, inflections = 0, half = 0;
    double xmin = NAN, xmax = NAN, dx = NAN;  // the -x grid; NaN: the default grid
    int threads = 1;
};

// The events of an exact run, with the half-height findings.
output::Findings run_exact(const pp::Store& spline, const Switches& w) {
    pp::Store st = spline;
    analysis::Settings set;
    set.exact = 1;
    set.rooton = w.cross;
    set.level = w.level;
    set.extron = w.extrema || w.half;
    set.iflon = w.inflections;
    set.hhon = w.half;
    set.threads = w.threads;
    if (std::isnan(w.dx)) {
        set.xmin = st.brek[1];
        set.xmax = st.brek[static_cast<std::size_t>(st.l) + 1];
        set.dx = (set.xmax - set.xmin) / 2000.0;
    } else {
        set.xmin = w.xmin;
        set.xmax = w.xmax;
        set.dx = w.dx;
        set.xgiven = 1;
    }
    set.len = static_cast<int>((set.xmax - set.xmin) / set.dx + 1.0);
    output::Collector found;
    pp::Store converted = st;
    analysis::Analysis an{converted, set, found};
    analysis::passes(an, analysis::make_plan(set, st.k));
    return found.found;
}

std::string describe(const std::vector<analysis::Event>& events) {
    std::string s;
    char buf[160];
    for (const analysis::Event& e : events) {
        std::snprintf(buf, sizeof buf, "  %s x=%.17g mult=%d%s%s\n", analysis::kind_info(e.kind).name, e.x, e.multiplicity,
                      e.jump ? " jump" : "", e.interval ? " interval" : "");
        s += buf;
    }
    return s;
}

struct Expected {
    Kind kind;
    double x;
    int multiplicity;
    bool jump = false;
    bool interval = false;
    double x_end = 0.0;
    int within = -1;  // the expected within_rounding: 0, 1, or -1 for no claim
};

struct Case {
    const char* name;
    int k;
    std::vector<double> brek;
    std::vector<double> bcoef;  // empty: the polynomial poly on every piece
    std::vector<double> poly;   // monomial coefficients, lowest first
    Switches w;
    std::vector<Expected> events;
    double tol;  // relative tolerance of the positions against the closed form
};

pp::Store spline_of(const Case& c) {
    return make_spline(c.k, c.brek, c.bcoef.empty() ? bcoef_of_polynomial(c.k, c.brek, c.poly) : c.bcoef);
}

Switches crossings(double level) {
    Switches w;
    w.cross = 1;
    w.level = level;
    return w;
}
Switches extrema() {
    Switches w;
    w.extrema = 1;
    return w;
}
Switches inflections() {
    Switches w;
    w.inflections = 1;
    return w;
}

}  // namespace

// Each case's events against the closed form: kinds, order, multiplicities,
// positions.
TEST(Exact, ConstructedEventsMatchTheClosedForm) {
    const double r2 = 0.005 / std::sqrt(2.0);
    const Case cases[] = {
        // (x - 5)(x - 5.001): two roots far closer than the grid step 0.005.
        {"two close roots", 3, {0, 10}, {}, {25.005, -10.001, 1}, crossings(0),
         {{Kind::crossing, 5.0, 1}, {Kind::crossing, 5.001, 1}}, 1e-12},
        // (x - 2)^2 on pieces with a breakpoint elsewhere: one touch.
        {"double root", 4, {0, 1.5, 3}, {}, {4, -4, 1}, crossings(0), {{Kind::crossing, 2.0, 2}}, 1e-7},
        // (x - 5.0025)^2 - 1e-6: two simple roots 0.002 apart.
        {"near-double root", 3, {0, 10}, {}, {5.0025 * 5.0025 - 1e-6, -2 * 5.0025, 1}, crossings(0),
         {{Kind::crossing, 5.0015, 1}, {Kind::crossing, 5.0035, 1}}, 1e-11},
        // x - 1 crossing 0 exactly at the breakpoint 1: once.
        {"root on a breakpoint", 2, {0, 1, 2}, {-1, 0, 1}, {}, crossings(0), {{Kind::crossing, 1.0, 1}}, 0},
        // S jumps from 0.5 to 1.5 at the doubled breakpoint 1: crosses 1 there.
        {"jump across the level", 2, {0, 1, 1, 2}, {0.5, 0.5, 1.5, 1.5}, {}, crossings(1),
         {{Kind::crossing, 1.0, 1, true}}, 0},
        // A corner maximum at a doubled breakpoint of a quadratic spline.
        {"corner maximum", 3, {0, 1.00012345, 1.00012345, 2}, {0, 0.5, 1, 0.5, 0}, {}, extrema(),
         {{Kind::maximum, 1.00012345, 1, true}}, 0},
        // S' = 3 (x - 5)(x - 5.001): a maximum and a minimum 0.001 apart.
        {"extremum pair inside one step", 4, {0, 10}, {}, {0, 3 * 25.005, -1.5 * 10.001, 1}, extrema(),
         {{Kind::maximum, 5.0, 1}, {Kind::minimum, 5.001, 1}}, 1e-12},
        // 0 .. 2, then 2 on [1, 2], then down: the level 2 is touched on a whole piece.
        {"identically zero piece", 2, {0, 1, 2, 3}, {0, 2, 2, 0}, {}, crossings(2),
         {{Kind::crossing, 1.0, 2, false, true, 2.0}}, 0},
        // S'' = 6 (x - 1) changes sign at 1 on a cubic; the breakpoint 1 is simple.
        {"inflection on a breakpoint", 4, {0, 1, 2}, {}, {0, 0, -3, 1}, inflections(), {{Kind::inflection, 1.0, 1}}, 1e-15},
        // A narrow peak at x = 1000: 1 - ((x - 1000)/0.005)^2 crosses 1/2 at 1000 -+ 0.005/sqrt(2).
        {"narrow peak at large x", 3, {999.99, 1000.01}, {}, {}, crossings(0.5),
         {{Kind::crossing, 1000 - r2, 1}, {Kind::crossing, 1000 + r2, 1}}, 1e-13},        // 2 (x - 6.25)^3: S, S', S'' exactly 0 at 6.25 in the pp form; the
        // triple root sits at the simple root of S'', to the last bit.
        {"triple root at the root of S''", 4, {2.25, 7.5}, {-128, 40, -12.5, 3.90625}, {}, crossings(0),
         {{Kind::crossing, 6.25, 3, false, false, 0.0, 0}}, 0},
        {"inflection at the triple root", 4, {2.25, 7.5}, {-128, 40, -12.5, 3.90625}, {}, inflections(),
         {{Kind::inflection, 6.25, 1, false, false, 0.0, 0}}, 0},
        // (x - 2)^4: the minimum is the triple root of S' at the root of S'''.
        {"minimum at a triple root of S'", 5, {0, 3}, {16, -8, 4, -2, 1}, {}, extrema(),
         {{Kind::minimum, 2.0, 3, false, false, 0.0, 0}}, 0},
        // (x - 3)^2 in B-form, (x - 3)^2 - 4.4e-16 in the pp form: the two
        // sign changes 2e-8 either side of 3 are within rounding of the
        // critical point: one touch there.
        {"pair within rounding of a critical point", 3, {0, 2, 6.5}, {9, 3, -3.5, 12.25}, {}, crossings(0),
         {{Kind::crossing, 3.0, 2, false, false, 0.0, 1}}, 0},
        // Zero exactly at the breakpoint 2, a simple sign change; the piece
        // to the left changes sign a unit below it: one event, at 2.
        {"sign change within rounding of a breakpoint", 4, {0, 1, 2, 3, 4}, {-3, -2.5, -1, 0, 1, 2.5, 3}, {}, crossings(0),
         {{Kind::crossing, 2.0, 1}}, 0},
        // S' has one real root, 5.50000403..., a triple one within rounding:
        // one maximum (the zero sign of a gap between two zeros of S' once
        // made the second one look like the range end).
        {"one maximum at a near-triple root of S'", 7, {3.75, 6.5},
         {-328.847900390625, -50.969889322916664, 64.88352864583334, 0.06015625, -54.15208333333333, 80.66666666666667, -85.25}, {},
         extrema(), {{Kind::maximum, 5.50000403, 3, false, false, 0.0, 1}}, 1e-6},
        // S is exactly 2 on [4.5, 6.75], S'(4.5-) about -4e-16 by rounding:
        // one maximum, the plateau (and the flat lower end of the range).
        {"plateau maximum", 4, {3.25, 3.75, 4.0, 4.5, 4.75, 5.0, 6.0, 6.5, 6.5, 6.5, 6.75, 7.25},
         {0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0}, {}, extrema(),
         {{Kind::minimum, 3.25, 2}, {Kind::maximum, 4.5, 1, false, true, 6.75}}, 0},
        // An infinite level, or one that is not a number: no crossing, as on the grid.
        {"infinite level", 4, {0, 2}, {1, 3, 3, 1}, {}, crossings(INFINITY), {}, 0},
        {"level that is not a number", 4, {0, 2}, {1, 3, 3, 1}, {}, crossings(NAN), {}, 0},
        // S crosses 0 a unit after 1.3, both one-sided values positive: no jump.
        {"crossing next to a breakpoint without a jump", 2, {0, 1.3, 2.3}, {0.3, 3e-17, -1}, {}, crossings(0),
         {{Kind::crossing, 1.3, 1, false}}, 0},
    };
    for (const Case& c : cases) {
        pp::Store st;
        if (std::string(c.name) == "narrow peak at large x") {
            // On [999.99, 1000.01], with t = x - 1000: 1 - t^2 / 0.005^2, in B-form
            // by its values' blossoms: b0 = S-blossom(a, a), b1 = (a, b), b2 = (b, b).
            const double a = -0.01, b = 0.01, s = 1 / (0.005 * 0.005);
            st = make_spline(3, c.brek, {1 - s * a * a, 1 - s * a * b, 1 - s * b * b});
        } else {
            st = spline_of(c);
        }
        const output::Findings f = run_exact(st, c.w);
        ASSERT_EQ(f.events.size(), c.events.size()) << c.name << "\n" << describe(f.events);
        for (std::size_t n = 0; n < c.events.size(); ++n) {
            const analysis::Event& e = f.events[n];
            const Expected& x = c.events[n];
            EXPECT_EQ(e.kind, x.kind) << c.name << " #" << n;
            EXPECT_NEAR(e.x, x.x, c.tol * std::fabs(x.x)) << c.name << " #" << n;
            EXPECT_EQ(e.multiplicity, x.multiplicity) << c.name << " #" << n;
            EXPECT_EQ(e.jump, x.jump) << c.name << " #" << n;
            EXPECT_EQ(e.interval, x.interval) << c.name << " #" << n;
            if (x.interval) {
                EXPECT_EQ(e.x_end, x.x_end) << c.name;
            }
            if (x.within >= 0) {
                EXPECT_EQ(e.within_rounding, x.within == 1) << c.name << " #" << n;
            }
        }
    }
}

// A simple zero is exact to the last bit: the computed S - V changes sign
// between the reported x and a neighbouring double, or is zero there.
TEST(Exact, SimpleZerosAreSignChangesAtTheLastBit) {
    const double a = -0.01, b = 0.01, s = 1 / (0.005 * 0.005);
    for (const double centre : {1000.0, 3e5}) {
        pp::Store st = make_spline(3, {centre + a, centre + b}, {1 - s * a * a, 1 - s * a * b, 1 - s * b * b});
        const output::Findings f = run_exact(st, crossings(0.5));
        ASSERT_EQ(f.events.size(), 2u) << centre;
        for (const analysis::Event& e : f.events) {
            const double here = pp::pieceval(st, 1, e.x, 0) - 0.5;
            const double up = pp::pieceval(st, 1, std::nextafter(e.x, INFINITY), 0) - 0.5;
            const double down = pp::pieceval(st, 1, std::nextafter(e.x, -INFINITY), 0) - 0.5;
            EXPECT_TRUE(here == 0 || here * up < 0 || here * down < 0) << centre << " " << testing_support::show(e.x);
        }
        // The full width at half maximum of 1 - (t/0.005)^2 is 0.005 * sqrt(2).
        EXPECT_NEAR(f.events[1].x - f.events[0].x, 0.005 * std::sqrt(2.0), 1e-10 * centre) << centre;
    }
}

// The example of doc/exact.md: the same background, half height and half-width
// points as the grid finds, and the range ends' zeros of S' as extrema.
TEST(Exact, HalfHeightOfTheExamplePeak) {
    const pp::Store st = make_spline(4, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {1.0, 1.0, 1.2, 2.0, 6.0, 9.0, 6.0, 2.0, 1.2, 1.0, 1.0});
    Switches w;
    w.half = 1;
    const output::Findings f = run_exact(st, w);
    ASSERT_TRUE(f.halfheight_run && f.halfheight.determined);
    EXPECT_EXACT(1.0, f.halfheight.background);
    EXPECT_EXACT(4.5, f.halfheight.half);
    ASSERT_TRUE(f.halfheight.peak.found);
    EXPECT_EXACT(4.0, f.halfheight.peak.x);
    ASSERT_TRUE(f.fwhm.left.found && f.fwhm.right.found);
    EXPECT_NEAR(f.fwhm.left.x, 2.62851, 1e-5);
    EXPECT_NEAR(f.fwhm.right.x, 5.37149, 1e-5);
    EXPECT_EQ(f.extrema, 3);  // the minima at both ends, where S' = 0, and the peak
}

// Random splines of orders 2..8 with repeated breakpoints: every sign change
// of S - V that a dense scan of each piece sees is reported, every reported
// zero of odd multiplicity is a sign change of the computed S - V, and the
// events do not depend on the grid or the thread count.
TEST(Exact, RandomSplinesAgainstADenseScan) {
    std::mt19937 gen(20261219);
    std::uniform_real_distribution<double> coef(-1.0, 1.0);
    for (int trial = 0; trial < 60; ++trial) {
        const int k = 2 + trial % 7;
        std::vector<double> brek = {0.0};
        const int pieces = 3 + trial % 5;
        for (int i = 0; i < pieces; ++i) brek.push_back(brek.back() + ((trial + i) % 4 == 0 ? 0.0 : 0.25 + 0.5 * (i % 3)));
        if (brek.back() == brek[brek.size() - 2]) brek.push_back(brek.back() + 1.0);
        std::vector<double> bcoef(brek.size() - 1 + k - 1);
        for (double& b : bcoef) b = coef(gen);
        const pp::Store st = make_spline(k, brek, bcoef);
        const double level = 0.1 * (trial % 5) - 0.2;
        Switches w = crossings(level);
        w.extrema = 1;
        w.inflections = 1;
        const output::Findings f = run_exact(st, w);
        std::vector<double> crossing_x;
        for (const analysis::Event& e : f.events)
            if (e.kind == Kind::crossing) crossing_x.push_back(e.x);
        // Dense scan, piece by piece, on the piece's own polynomial.
        for (int i = 1; i <= st.l; ++i) {
            const double a = st.brek[i], b = st.brek[i + 1];
            const int n = 4000;
            double prev = pp::pieceval(st, i, a, 0) - level, xprev = a;
            for (int m = 1; m <= n; ++m) {
                const double x = m == n ? std::nextafter(b, -INFINITY) : a + (b - a) * m / n;
                const double v = pp::pieceval(st, i, x, 0) - level;
                if (prev * v < 0) {
                    bool found = false;
                    for (double r : crossing_x) found = found || (r >= xprev && r <= x);
                    EXPECT_TRUE(found) << "trial " << trial << ": a sign change in [" << xprev << ", " << x << "] of piece " << i
                                       << " is not reported\n"
                                       << describe(f.events);
                }
                prev = v;
                xprev = x;
            }
        }
        // Every odd zero inside a piece is a sign change at the last bit.
        for (const analysis::Event& e : f.events) {
            if (e.kind != Kind::crossing || e.multiplicity % 2 == 0 || e.jump || e.interval) continue;
            int i = 1;
            while (i < st.l && st.brek[i + 1] <= e.x) ++i;
            if (e.x == st.brek[i]) continue;  // at a breakpoint the two sides decide
            const double here = pp::pieceval(st, i, e.x, 0) - level;
            const double up = pp::pieceval(st, i, std::nextafter(e.x, INFINITY), 0) - level;
            const double down = pp::pieceval(st, i, std::nextafter(e.x, -INFINITY), 0) - level;
            EXPECT_TRUE(here == 0 || here * up <= 0 || here * down <= 0) << "trial " << trial << " x " << testing_support::show(e.x);
        }
        // Other grids and thread counts: the same events, bit for bit.
        for (const Switches& other : {[&] { Switches o = w; o.xmin = brek.front(); o.xmax = brek.back(); o.dx = 0.37; return o; }(),
                                      [&] { Switches o = w; o.xmin = brek.front(); o.xmax = brek.back(); o.dx = 1e-4; o.threads = 3; return o; }()}) {
            const output::Findings g = run_exact(st, other);
            ASSERT_EQ(g.events.size(), f.events.size()) << "trial " << trial;
            for (std::size_t n = 0; n < f.events.size(); ++n) {
                EXPECT_EQ(g.events[n].kind, f.events[n].kind);
                EXPECT_EXACT(f.events[n].x, g.events[n].x);
                EXPECT_EXACT(f.events[n].S, g.events[n].S);
            }
        }
    }
}

// S = 1/2, the half height, on [2, 3] left of the peak at 4.5: the left
// half-width point is the end of that interval nearest to the peak, 3, on
// an increasing grid and on a decreasing one, and its line says so.
TEST(Exact, HalfWidthPointOfAnIntervalOnTheHalfHeight) {
    const pp::Store st = make_spline(3, {0, 1, 2, 3, 4, 5, 6}, {0, 0.25, 0.5, 0.5, 0.5, 1, 0.5, 0});
    for (const bool down : {false, true}) {
        pp::Store copy = st;
        analysis::Settings set;
        set.exact = 1;
        set.extron = 1;
        set.hhon = 1;
        set.bgiven = 1;
        set.bglevel = 0.125;  // half height (0.875 - 0.125) / 2 + 0.125 = 0.5
        set.threads = 1;
        set.xmin = down ? 6.0 : 0.0;
        set.xmax = down ? 0.0 : 6.0;
        set.dx = down ? -0.01 : 0.01;
        set.xgiven = 1;
        set.len = 601;
        output::Collector out;
        analysis::Analysis an{copy, set, out};
        analysis::passes(an, analysis::make_plan(set, copy.k));
        const output::Findings& f = out.found;
        ASSERT_TRUE(f.fwhm.peak.found) << down;
        EXPECT_EXACT(4.5, f.fwhm.peak.x);
        ASSERT_TRUE(f.fwhm.left.found) << down;
        EXPECT_EXACT(3.0, f.fwhm.left.x);
        ASSERT_TRUE(f.fwhm.right.found) << down;
        int intervals = 0;
        for (const analysis::Event& e : f.events) {
            if (e.kind != Kind::halfwidth || !e.interval) continue;
            ++intervals;
            EXPECT_EXACT(3.0, e.x);
            EXPECT_EXACT(2.0, e.x_end);
        }
        EXPECT_EQ(intervals, 1) << down;
    }
}

// A natural end, S'' = 0 there: an inflection point is a change of sign of
// S'' inside the range, never at a range end, however rounding leaves the
// last bits of S'' at the end (B-coefficients moved by a few units).
TEST(Exact, NoInflectionPointAtARangeEnd) {
    // (x - 3)^3 + x on [1, 2, 3]: S''(3) = 0, a simple zero of S'' at the upper end.
    const std::vector<double> brek = {1, 2, 3};
    const std::vector<double> exact = bcoef_of_polynomial(4, brek, {-27.0 + 0.0, 27.0 + 1.0, -9.0, 1.0});
    for (int units = -3; units <= 3; ++units) {
        for (std::size_t which = exact.size() - 2; which < exact.size(); ++which) {
            std::vector<double> bcoef = exact;
            for (int u = 0; u < std::abs(units); ++u) bcoef[which] = std::nextafter(bcoef[which], units > 0 ? INFINITY : -INFINITY);
            const pp::Store st = make_spline(4, brek, bcoef);
            for (const bool down : {false, true}) {
                Switches w = inflections();
                w.xmin = down ? 3.0 : 1.0;
                w.xmax = down ? 1.0 : 3.0;
                w.dx = down ? -0.01 : 0.01;
                const output::Findings f = run_exact(st, w);
                for (const analysis::Event& e : f.events)
                    EXPECT_LT(e.x, 3.0 - 1e-6) << "units " << units << " at " << which << (down ? " down" : " up") << "\n"
                                               << describe(f.events);
            }
        }
    }
}
