// Definite integrals and bracketed root refinement on splines whose
// integrals and zeros are known in closed form.
#include <cmath>
#include <random>

#include "support.h"

using testing_support::bcoef_of_polynomial;
using testing_support::make_spline;

namespace {

// S(x) = x^2 as an order-3 spline with pieces [0,1), [1,2), [2,3].
pp::Store square() { return make_spline(3, {0, 1, 2, 3}, bcoef_of_polynomial(3, {0, 1, 2, 3}, {0, 0, 1})); }

}  // namespace

TEST(Integral, PolynomialSplineByHand) {
    struct Case {
        double a, b, integral;  // of x^2: (b^3 - a^3) / 3
    };
    const Case cases[] = {
        {0.0, 3.0, 9.0},
        {0.5, 2.5, (15.625 - 0.125) / 3},
        {-1.0, 4.0, 65.0 / 3},   // both ends outside: the end pieces continued
        {1.0, 2.0, 7.0 / 3},     // ends on breakpoints
        {1.25, 1.75, (1.75 * 1.75 * 1.75 - 1.25 * 1.25 * 1.25) / 3},  // one piece
        {1.75, 1.25, -(1.75 * 1.75 * 1.75 - 1.25 * 1.25 * 1.25) / 3}, // one piece, reversed
        {2.5, 0.5, -(15.625 - 0.125) / 3},  // reversed across pieces: minus the integral from b to a
        {7.5, 2.5, -(7.5 * 7.5 * 7.5 - 2.5 * 2.5 * 2.5) / 3},
        {2.0, 2.0, 0.0},
    };
    for (const Case& c : cases) {
        pp::Store st = square();
        pp::Bracket br;
        EXPECT_NEAR(pp::ppigr(st, br, c.a, c.b), c.integral, 1e-13 * (1 + std::fabs(c.integral))) << c.a << " .. " << c.b;
    }
}

TEST(Integral, EqualEndsGiveZeroExactly) {
    pp::Store st = square();
    pp::Bracket br;
    for (double a : {-2.0, 0.0, 1.0, 1.3, 3.0, 8.0}) EXPECT_EXACT(0.0, pp::ppigr(st, br, a, a));
}

TEST(Integral, StepFunctionOfOrderOne) {
    pp::Store st = make_spline(1, {0, 1, 2, 3}, {1, 2, 3});
    pp::Bracket br;
    EXPECT_EXACT(4.0, pp::ppigr(st, br, 0.5, 2.5));  // 0.5 + 2 + 1.5
    EXPECT_EXACT(1.0 * 1 + 2 + 3 * 2, pp::ppigr(st, br, 0.0, 4.0));  // the last step continued to 4
    EXPECT_EXACT(-4.0, pp::ppigr(st, br, 2.5, 0.5));
}

// Which piece a later search gives an abscissa on a breakpoint depends on the
// saved bracket, so an integral must leave the bracket where its two
// searches, of a and then of b, leave it, however it forms the value (the
// reversed range is integrated from b to a).  Discontinuous splines, ends on
// breakpoints and between, both orders, from every starting bracket.
TEST(Integral, LeavesTheBracketOfTheSearchesOfAThenB) {
    const pp::Store splines[] = {
        make_spline(3, {0, 1, 1, 1, 2, 2, 3, 3, 3, 4}, {0, 1, 2, 2, 3, 9, 1, 4, 2, 4, 0}),
        make_spline(3, {0, 0, 1, 2, 2, 3, 3, 3, 4, 4}, {1, 4, 0, 0, 3, 9, 2, 3, 3, 2, 0}),
        make_spline(2, {0, 1, 1, 2, 3, 3, 4, 5}, {1, 2, 5, 3, 0, 4, 1, 2}),
    };
    const double ends[] = {-0.5, 0, 0.5, 1, 1.5, 2, 3, 3.25, 4, 5, 6};
    for (const pp::Store& st : splines) {
        for (int ilo = 1; ilo <= st.l; ++ilo) {
            for (double a : ends) {
                for (double b : ends) {
                    pp::Bracket br{ilo, 0}, plain{ilo, 0};
                    pp::ppigr(st, br, a, b);
                    int i1, i2, side;
                    pp::interv(plain, st.brek.data(), st.l, a, i1, side);
                    pp::interv(plain, st.brek.data(), st.l, b, i2, side);
                    EXPECT_EQ(br.ilo, plain.ilo) << a << " .. " << b << " from ilo " << ilo;
                }
            }
        }
    }
}

TEST(Integral, OnePieceIsTheDifferenceOfTwoPartialIntegrals) {
    pp::Store st = make_spline(2, {0, 2}, {1, 5});  // S = 1 + 2x
    pp::Bracket br;
    EXPECT_EXACT(pp::pieceintegral(st, 1, 3.0 - 0) - pp::pieceintegral(st, 1, -1.0 - 0), pp::ppigr(st, br, -1.0, 3.0));
    EXPECT_NEAR(pp::ppigr(st, br, -1.0, 3.0), 12.0, 1e-14);  // [x + x^2] from -1 to 3
}

TEST(Zbrent, LinearPieceLandsOnItsZero) {
    pp::Store st = make_spline(2, {0, 1}, {-1, 1});  // S = 2x - 1
    pp::Bracket br;
    for (double level : {0.0, 0.3, -0.8}) {
        const double zero = (1 + level) / 2;
        const double tol = 2e-8;
        EXPECT_NEAR(pp::zbrent(st, br, 0.0, 1.0, 0, level), zero, 2 * tol) << level;
        EXPECT_NEAR(pp::zbrent(st, br, 1.0, 0.0, 0, level), zero, 2 * tol) << level;  // ends in either order
    }
}

TEST(Zbrent, IdentityOnMinusOneToOneBisectsOntoZero) {
    // |f(-1)| = |f(1)|: the first step bisects and lands exactly on 0, which
    // ends the search in the next iteration: three evaluations in all.
    pp::Store st = make_spline(2, {-1, 1}, {-1, 1});
    pp::Bracket br;
    EXPECT_EXACT(0.0, pp::zbrent(st, br, -1.0, 1.0, 0, 0.0));
    // The same search on the callable solver, counting its evaluations.
    int evaluations = 0;
    auto f = [&](double t) {
        ++evaluations;
        return pp::ppvalu(st, br, t, 0);
    };
    EXPECT_EXACT(0.0, pp::brent(f, -1.0, 1.0, 2e-8));
    EXPECT_EQ(evaluations, 3);
}

TEST(Zbrent, EndsCloserThanTwiceTheTolerance) {
    pp::Store st = make_spline(2, {0, 4}, {-1, 7});  // S = 2x - 1, zero at 0.5
    pp::Bracket br;
    struct Case {
        double x1, x2, expected;
    };
    const Case cases[] = {
        {1.0, 1.0 + 1e-8, 1.0},          // |f(x1)| smaller
        {1.0 + 1e-8, 1.0, 1.0},          // |f(x2)| smaller
        {0.5 - 1e-9, 0.5 + 1e-9, 0.5 + 1e-9},  // a tie of |f| takes x2
    };
    for (const Case& c : cases) {
        EXPECT_EXACT(c.expected, pp::zbrent(st, br, c.x1, c.x2, 0, 0.0));
        int evaluations = 0;  // the two ends only
        auto f = [&](double t) {
            ++evaluations;
            return pp::ppvalu(st, br, t, 0);
        };
        EXPECT_EXACT(c.expected, pp::brent(f, c.x1, c.x2, 2e-8 * std::fmax(std::fabs(c.x1), std::fabs(c.x2))));
        EXPECT_EQ(evaluations, 2);
    }
}

TEST(Zbrent, CubicRootWithinTwiceTheTolerance) {
    const std::vector<double> brek = {0, 0.5, 1.25, 2};
    pp::Store st = make_spline(4, brek, bcoef_of_polynomial(4, brek, {-2, 0, 0, 1}));  // x^3 - 2
    pp::Bracket br;
    const double root = std::cbrt(2.0);
    const double tol = 2e-8 * 2;
    EXPECT_NEAR(pp::zbrent(st, br, 1.0, 2.0, 0, 0.0), root, 2 * tol);
    // The derivative 3x^2 - 1.5 through j = 1 and a level: zero at sqrt(0.5).
    EXPECT_NEAR(pp::zbrent(st, br, 0.2, 1.5, 1, 1.5), std::sqrt(0.5), 2 * 2e-8 * 1.5);
}

TEST(Zbrent, ValuesThatAreNotNumbersStillEnd) {
    // The middle piece holds NaN: the search must end, between the ends.
    pp::Store st = make_spline(2, {0, 1, 2, 3}, {-1, -0.5, 0.5, 1});
    pp::Bracket br;
    for (int m = 1; m <= 2; ++m) st.coef(m, 2) = NAN;
    const double x = pp::zbrent(st, br, 0.0, 3.0, 0, 0.0);
    EXPECT_TRUE(!(x < 0.0) && !(x > 3.0)) << x;
    // Values that overflow: S = 1e308 * (x - 1) * 4 on [0, 2].
    pp::Store big = make_spline(2, {0, 2}, {-1.7e308, 1.7e308});
    pp::Bracket at_big;
    const double y = pp::zbrent(big, at_big, 0.0, 2.0, 0, 0.0);
    EXPECT_TRUE(!(y < 0.0) && !(y > 2.0)) << y;
}

TEST(Zbrent, ToleranceThatUnderflowsStillEnds) {
    // tol = 2e-8 * 1e-320 is 0: no move of tol is possible, so only the
    // iteration bound ends a search that cannot shrink its bracket further.
    pp::Store st = make_spline(2, {0, 1e-320}, {-3e-321, 7e-321});
    pp::Bracket br;
    const double x = pp::zbrent(st, br, 0.0, 1e-320, 0, 0.0);
    EXPECT_GE(x, 0.0);
    EXPECT_LE(x, 1e-320);
}

namespace {

// Brent's method written out once more, step by step as the method is stated
// (set-up, bracket, best end, convergence, step, move), for f = S^(j) - level.
// A reordered product or sum in the tool changes the returned bits.
double brent_reference(const pp::Store& st, double x1, double x2, int j, double level) {
    pp::Bracket own;  // its own saved bracket
    auto f = [&](double t) { return pp::ppvalu(st, own, t, j) - level; };
    double xa = x1, xb = x2, fa = f(xa), fb = f(xb);
    const double tol = 2e-8 * (std::fabs(x1) > std::fabs(x2) ? std::fabs(x1) : std::fabs(x2));
    double xc = x2, fc = fb, d = 0, e = 0;
    for (;;) {
        if (fb * fc > 0) { xc = xa; fc = fa; d = xb - xa; e = d; }
        if (std::fabs(fc) < std::fabs(fb)) { xa = xb; fa = fb; xb = xc; fb = fc; xc = xa; fc = fa; }
        const double m = 0.5 * (xc - xb);
        if (std::fabs(m) <= tol || fb == 0) return xb;
        bool bisect = true;
        if (std::fabs(e) >= tol && std::fabs(fa) > std::fabs(fb)) {
            const double s = fb / fa;
            double p, q;
            if (xa == xc) {
                p = (2 * m) * s;
                q = 1 - s;
            } else {
                const double q0 = fa / fc, r = fb / fc;
                p = s * (((2 * m) * q0) * (q0 - r) - (xb - xa) * (r - 1));
                q = ((q0 - 1) * (r - 1)) * (s - 1);
            }
            if (p > 0) q = -q;
            p = std::fabs(p);
            const double min1 = (3 * m) * q - std::fabs(tol * q), min2 = std::fabs(e * q);
            if (2 * p < (min1 < min2 ? min1 : min2)) { e = d; d = p / q; bisect = false; }
        }
        if (bisect) { d = m; e = m; }
        xa = xb;
        fa = fb;
        xb = std::fabs(d) > tol ? xb + d : (m >= 0 ? xb + tol : xb - tol);
        fb = f(xb);
    }
}

}  // namespace

TEST(Zbrent, SameDoublesAsTheStepsGive) {
    // Cubics (x - r)(x^2 + a x + b) with their zero r near 0, bracketed by
    // [-u, v]: the steps near the end are as large as xb itself, so the
    // rounding of every product and sum of a step shows in the returned bits.
    using testing_support::bcoef_of_polynomial;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(0, 1);
    const std::vector<double> brek = {-1.5, -0.25, 0.5, 2};
    int differs_from_bisection = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const double r = (unit(rng) - 0.5) * std::pow(10.0, -1 - 10 * unit(rng));
        const double a = 4 * unit(rng) - 2, b = a * a / 4 + 0.1 + unit(rng);  // no other real zero
        const std::vector<double> c = {-r * b, b - r * a, a - r, 1};         // (x - r)(x^2 + a x + b)
        pp::Store st = make_spline(4, brek, bcoef_of_polynomial(4, brek, c));
        pp::Bracket br;
        const double x1 = -0.1 - unit(rng), x2 = 0.05 + unit(rng);
        const double got = pp::zbrent(st, br, x1, x2, 0, 0.0);
        EXPECT_EXACT(brent_reference(st, x1, x2, 0, 0.0), got) << "trial " << trial;
        differs_from_bisection += got != 0.5 * (x1 + x2);
    }
    EXPECT_GT(differs_from_bisection, 300);
}

// The derivative and the antiderivative of the pp form, on x^2 in three
// pieces: S' = 2x, S'' = 2, S''' = 0 (order 1); the antiderivative x^3 / 3
// (0 at the first breakpoint), whose values at the breakpoints are the
// integrals from 0, and whose derivative is S again, coefficient for
// coefficient.
TEST(Integral, DerivativeAndAntiderivativeOfThePpForm) {
    const pp::Store st = square();
    const double xs[] = {-0.5, 0.0, 0.5, 1.0, 1.75, 2.0, 3.0, 3.5};
    const pp::Store d1 = pp::derivative(st, 1), d2 = pp::derivative(st, 2), d3 = pp::derivative(st, 3);
    EXPECT_EQ(2, d1.k);
    EXPECT_EQ(1, d2.k);
    EXPECT_EQ(1, d3.k);
    for (double x : xs) {
        EXPECT_EXACT(2.0 * x, pp::value_at(d1, x, 0)) << x;
        EXPECT_EXACT(2.0, pp::value_at(d2, x, 0)) << x;
        EXPECT_EXACT(0.0, pp::value_at(d3, x, 0)) << x;
    }
    const pp::Store a = pp::antiderivative(st, 1);
    ASSERT_EQ(4, a.k);
    ASSERT_EQ(st.l, a.l);
    for (double x : xs) EXPECT_NEAR(x * x * x / 3.0, pp::value_at(a, x, 0), 1e-14 * (1 + x * x * x)) << x;
    for (int i = 1; i <= st.l; ++i) {
        pp::Bracket br;
        EXPECT_EXACT(pp::ppigr(st, br, st.brek[1], st.brek[i]), a.coef(1, i)) << i;
    }
    const pp::Store back = pp::derivative(a, 1);
    EXPECT_EQ(st.coefs, back.coefs);
    // Twice: x^4 / 12, and the order grows by two.
    const pp::Store a2 = pp::antiderivative(st, 2);
    ASSERT_EQ(5, a2.k);
    for (double x : xs) EXPECT_NEAR(x * x * x * x / 12.0, pp::value_at(a2, x, 0), 1e-14 * (1 + x * x * x * x)) << x;
}
