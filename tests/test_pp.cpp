// The pp engine: knot sequence, B-spline values, conversion, interval search
// and evaluation, checked against polynomials the spline must reproduce and
// against search outcomes worked out by hand.
#include <cmath>
#include <numeric>
#include <vector>

#include "support.h"

using testing_support::bcoef_of_polynomial;
using testing_support::make_spline;

namespace {

// The j-th derivative of sum c[d] x^d at x.
long double poly_derivative_at(const std::vector<double>& c, int j, long double x) {
    std::vector<long double> dc;
    for (std::size_t d = j; d < c.size(); ++d) {
        long double coefficient = c[d];
        for (int i = 0; i < j; ++i) coefficient *= static_cast<long double>(d - i);
        dc.push_back(coefficient);
    }
    long double s = 0.0L;
    for (std::size_t i = dc.size(); i-- > 0;) s = s * x + dc[i];
    return s;
}

}  // namespace

TEST(Conversion, RepeatedBreakpointGivesAJump) {
    // The double knot at 1 lets S jump from 2 to 5: S = 1 + x on [0,1), 5 - 2(x-1) on [1,2].
    pp::Store st = make_spline(2, {0, 1, 1, 2}, {1, 2, 5, 3});
    ASSERT_EQ(st.l, 2);
    EXPECT_EXACT(0.0, st.brek[1]);
    EXPECT_EXACT(1.0, st.brek[2]);
    EXPECT_EXACT(2.0, st.brek[3]);
    EXPECT_EXACT(1.0, st.coef(1, 1));
    EXPECT_EXACT(5.0, st.coef(1, 2));
    EXPECT_EXACT(1.0, st.coef(2, 1));
    EXPECT_EXACT(-2.0, st.coef(2, 2));
    EXPECT_EQ(st.mult[2], 2);
}

TEST(Conversion, OrderOneIsTheStepFunctionOfTheCoefficients) {
    pp::Store st = make_spline(1, {0, 1, 3, 4}, {2.5, -1, 7});
    ASSERT_EQ(st.l, 3);
    EXPECT_EQ(st.n, 3);
    const double expected[] = {2.5, -1, 7};
    for (int i = 1; i <= 3; ++i) EXPECT_EXACT(expected[i - 1], st.coef(1, i));
    pp::Bracket br;
    EXPECT_EXACT(2.5, pp::ppvalu(st, br, 0.5, 0));
    EXPECT_EXACT(-1.0, pp::ppvalu(st, br, 2.0, 0));
    EXPECT_EXACT(7.0, pp::ppvalu(st, br, 9.0, 0));  // the last piece continued
    EXPECT_EXACT(0.0, pp::ppvalu(st, br, 2.0, 1));
}

TEST(Conversion, BsplineValuesSumToOne) {
    // Partition of unity at points inside each knot interval, for every order.
    for (int k = 1; k <= pp::kMaxOrder; ++k) {
        pp::Store st;
        st.k = k;
        st.km1 = k - 1;
        st.l = 5;
        st.brek = {NAN, 0.0, 0.5, 1.75, 2.0, 3.5, 4.0};
        std::vector<double> knots;
        pp::l2knts(st, knots);
        for (int left = k; left <= st.n; ++left) {
            const double x = knots[left] + 0.3 * (knots[left + 1] - knots[left]);
            double bvals[pp::kMaxOrder + 2];
            pp::Recurrence rec;
            pp::bsplvb(rec, knots.data(), 1, 1, x, left, bvals);
            for (int r = 2; r <= k; ++r) pp::bsplvb(rec, knots.data(), r, 2, x, left, bvals);
            double sum = 0.0;
            for (int i = 1; i <= k; ++i) {
                EXPECT_GE(bvals[i], 0.0);
                sum += bvals[i];
            }
            EXPECT_NEAR(sum, 1.0, 1e-14) << "k = " << k << ", left = " << left;
        }
    }
}

TEST(Conversion, KnotSequenceRepeatsTheEnds) {
    pp::Store st;
    st.k = 3;
    st.km1 = 2;
    st.l = 3;
    st.brek = {NAN, 1.0, 2.0, 4.0, 8.0};
    std::vector<double> knots;
    pp::l2knts(st, knots);
    EXPECT_EQ(st.n, 5);
    const std::vector<double> expected = {1, 1, 1, 2, 4, 8, 8, 8};
    ASSERT_EQ(knots.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EXACT(expected[i], knots[i + 1]);
}

// B-coefficients equal to the Greville abscissae (means of k-1 inner knots)
// give S(x) = x: S' = 1 and every higher derivative 0.
TEST(Reproduction, GrevilleAbscissaeGiveTheIdentity) {
    const std::vector<double> brek = {-1.0, 0.25, 0.5, 2.0, 3.125, 5.0};
    for (int k = 2; k <= 8; ++k) {
        std::vector<double> b = bcoef_of_polynomial(k, brek, {0.0, 1.0});
        pp::Store st = make_spline(k, brek, b);
        pp::Bracket br;
        for (double x : {-1.5, -1.0, 0.0, 0.25, 0.4, 1.9, 2.0, 3.0, 4.99, 5.0, 6.0}) {
            EXPECT_NEAR(pp::ppvalu(st, br, x, 0), x, 1e-13) << "k = " << k << " x = " << x;
            EXPECT_NEAR(pp::ppvalu(st, br, x, 1), 1.0, 1e-13) << "k = " << k << " x = " << x;
            for (int j = 2; j < k; ++j) EXPECT_NEAR(pp::ppvalu(st, br, x, j), 0.0, 1e-11) << "k = " << k << " j = " << j;
        }
    }
}

// B-coefficients from the blossom of a polynomial of degree below k
// reproduce it with all its derivatives, also outside the breakpoint range.
TEST(Reproduction, BlossomCoefficientsReproduceAPolynomial) {
    const std::vector<double> c = {2.0, -3.0, 0.5, 0.25, -0.1};  // degree 4
    const std::vector<double> brek = {-2.0, -1.25, 0.0, 0.5, 1.0, 2.75, 3.0};
    for (int k = 5; k <= 9; ++k) {
        pp::Store st = make_spline(k, brek, bcoef_of_polynomial(k, brek, c));
        ASSERT_EQ(st.l, 6);
        pp::Bracket br;
        for (double x = -2.5; x <= 3.5; x += 0.125) {
            for (int j = 0; j < k; ++j) {
                const double expected = static_cast<double>(poly_derivative_at(c, j, x));
                // Each derivative order divides the rounding of the coefficients by a
                // knot distance (the shortest is 0.25) once more.
                const double tolerance = 1e-12 * (1.0 + std::fabs(expected)) * std::pow(8.0, j);
                EXPECT_NEAR(pp::ppvalu(st, br, x, j), expected, tolerance) << "k = " << k << " j = " << j << " x = " << x;
            }
        }
    }
}

TEST(Reproduction, DerivativesBelowKMinusOneAreContinuous) {
    const std::vector<double> brek = {0.0, 0.7, 1.1, 2.0, 2.2};
    const std::vector<double> b = {1.0, -2.0, 3.5, 0.25, 4.0, -1.0, 2.0};  // k = 4: l + k - 1 = 7
    pp::Store st = make_spline(4, brek, b);
    for (int i = 2; i <= st.l; ++i)
        for (int j = 0; j <= 4 - 2; ++j)
            EXPECT_NEAR(pp::pieceval(st, i - 1, st.brek[i], j), st.coef(j + 1, i), 1e-12 * (1 + std::fabs(st.coef(j + 1, i))));
}

// interv with brek = 0, 1, 2, 3, 4 (searches over brek[1..4]): an abscissa on
// a breakpoint gets the piece the saved bracket leads to.
TEST(IntervalSearch, EqualEntriesFollowTheSavedBracket) {
    struct Case {
        double before;  // search made first, from the initial bracket (NAN: none)
        double x;
        int piece;
    };
    const Case cases[] = {
        {0.5, 1.0, 1}, {1.5, 1.0, 2}, {0.5, 3.0, 3}, {2.5, 3.0, 4},
        {0.5, 4.0, 4}, {2.5, 4.0, 4}, {NAN, 3.0, 3}, {NAN, 0.0, 1},
    };
    for (const Case& c : cases) {
        const double brek[] = {NAN, 0, 1, 2, 3, 4};
        pp::Bracket br;
        int index, side;
        if (!std::isnan(c.before)) pp::interv(br, brek, 4, c.before, index, side);
        pp::interv(br, brek, 4, c.x, index, side);
        EXPECT_EQ(index, c.piece) << "x = " << c.x << " after " << c.before;
    }
}

TEST(IntervalSearch, SecondSearchForTheLastEntryMovesUp) {
    const double brek[] = {NAN, 0, 1, 2, 3, 4};
    pp::Bracket br;
    int index, side;
    pp::interv(br, brek, 4, 3.0, index, side);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(side, 0);
    pp::interv(br, brek, 4, 3.0, index, side);
    EXPECT_EQ(index, 4);
    EXPECT_EQ(side, 1);
}

TEST(IntervalSearch, OutsideTheTableAndNotANumber) {
    const double brek[] = {NAN, 0, 1, 2, 3, 4};
    pp::Bracket br;
    int index, side;
    pp::interv(br, brek, 4, -7.0, index, side);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(side, -1);
    pp::interv(br, brek, 4, 9.0, index, side);
    EXPECT_EQ(index, 4);
    EXPECT_EQ(side, 1);
    pp::interv(br, brek, 4, 2.5, index, side);  // ilo = 3
    pp::interv(br, brek, 4, NAN, index, side);
    EXPECT_EQ(index, 3);  // the saved ilo
    // One entry: every search gives 1 and the bracket does not move.
    const double one[] = {NAN, 5.0, 6.0};
    pp::Bracket at_one;
    for (double x : {4.0, 5.0, 5.5, 7.0, static_cast<double>(NAN)}) {
        pp::interv(at_one, one, 1, x, index, side);
        EXPECT_EQ(index, 1);
        EXPECT_EQ(at_one.ilo, 1);
    }
}

TEST(IntervalSearch, ForwardWalkStaysInTheBracket) {
    std::vector<double> brek(102, 0.0);
    for (int i = 1; i <= 101; ++i) brek[i] = i - 1;
    pp::Bracket br;
    int index, side;
    for (double x = 0.0; x < 100.0; x += 0.25) {
        pp::interv(br, brek.data(), 100, x, index, side);
        // An x on a breakpoint (x = brek[x+1]) is reached by the upward walk,
        // which takes it as the right end of the piece below.
        // x = brek[100] = A[N] from the bracket [99, 100] gives N itself.
        int expected = x == std::floor(x) ? std::max(static_cast<int>(x), 1) : static_cast<int>(x) + 1;
        if (x == 99.0) expected = 100;
        EXPECT_EQ(index, expected) << x;
    }
    // Far jumps in both directions land on the right piece.
    for (double x : {97.5, 3.5, 55.5, 0.5, 99.5, 42.25}) {
        pp::interv(br, brek.data(), 100, x, index, side);
        EXPECT_EQ(index, static_cast<int>(x) + 1) << x;
    }
}

TEST(Evaluation, DerivativeOfOrderKOrMoreIsZeroWithoutASearch) {
    pp::Store st = make_spline(3, {0, 1, 2, 3}, {1, 2, 0, 4, 1});
    pp::Bracket br;
    pp::ppvalu(st, br, 2.5, 0);
    const pp::Bracket before = br;
    EXPECT_EXACT(0.0, pp::ppvalu(st, br, 0.5, 3));
    EXPECT_EXACT(0.0, pp::ppvalu(st, br, 0.5, 7));
    EXPECT_EQ(br.ilo, before.ilo);
    EXPECT_EQ(br.ihi, before.ihi);
}

TEST(Evaluation, LeftBreakpointGivesTheCoefficientExactly) {
    pp::Store st = make_spline(4, {0, 0.3, 1.7, 2.0}, {1, -2, 3.3, 0.1, 5, -1});
    for (int i = 1; i <= st.l; ++i) {
        // Search from just above brek[i] first, so that the walk down lands on piece i itself.
        pp::Bracket fresh;
        for (int j = 0; j < 4; ++j) {
            if (i > 1) pp::ppvalu(st, fresh, st.brek[i] + 1e-3, 0);
            EXPECT_EXACT(st.coef(j + 1, i), pp::ppvalu(st, fresh, st.brek[i], j)) << "i = " << i << " j = " << j;
        }
    }
}

TEST(Evaluation, ExtrapolatesTheEndPieces) {
    pp::Store st = make_spline(3, {0, 1, 2}, {0, 4, -1, 3});
    pp::Bracket br;
    for (double x : {-3.0, -0.5, -1e-9}) EXPECT_EXACT(pp::pieceval(st, 1, x, 0), pp::ppvalu(st, br, x, 0));
    for (double x : {2.0, 2.5, 10.0}) EXPECT_EXACT(pp::pieceval(st, 2, x, 1), pp::ppvalu(st, br, x, 1));
}

TEST(Evaluation, IncreasingGridOnABreakpointUsesThePieceToItsLeft) {
    // S''(x) of order 3 is constant on each piece and jumps at 1.
    pp::Store st = make_spline(3, {0, 1, 2, 3}, {0, 4, -1, 3, 2});
    ASSERT_NE(st.coef(3, 1), st.coef(3, 2));
    pp::Bracket br;
    pp::ppvalu(st, br, 0.75, 2);
    EXPECT_EXACT(st.coef(3, 1), pp::ppvalu(st, br, 1.0, 2));
    pp::ppvalu(st, br, 1.25, 2);
    EXPECT_EXACT(st.coef(3, 2), pp::ppvalu(st, br, 1.0, 2));  // from above: the walk down takes piece 2
}
