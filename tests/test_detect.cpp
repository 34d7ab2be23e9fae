// The extremum bookkeeping that the half-height step reads, driven event by
// event: S(x) = x, so the value of an extremum reported at x is x itself.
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
