// Zeros of one piece's polynomial (piecezeros): pieces built directly in pp
// form from polynomials whose zeros are known in closed form, and a property
// test on random polynomials against a dense scan of the computed values.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "support.h"

using testing_support::show;

namespace {

// A one-piece store on [brek, end] with the Taylor coefficients c[1..k] at brek (c[0] unused).
pp::Store one_piece(double brek, double end, const std::vector<double>& c) {
    pp::Store st;
    st.k = static_cast<int>(c.size()) - 1;
    st.km1 = st.k - 1;
    st.l = 1;
    st.brek = {NAN, brek, end};
    st.coefs.assign(2 * (st.k + 1), NAN);
    for (int m = 1; m <= st.k; ++m) st.coef(m, 1) = c[m];
    return st;
}

// Monomial coefficients d[0..] (in h) of scale * prod (h - r) + shift.
std::vector<long double> from_roots(const std::vector<long double>& roots, long double scale = 1.0L, long double shift = 0.0L) {
    std::vector<long double> d = {scale};
    for (long double r : roots) {
        std::vector<long double> e(d.size() + 1, 0.0L);
        for (std::size_t p = 0; p < d.size(); ++p) {
            e[p + 1] += d[p];
            e[p] -= r * d[p];
        }
        d = e;
    }
    d[0] += shift;
    return d;
}

// Taylor coefficients c[1..k] of a piece of order k whose j-th derivative is
// sum d[p] h^p: c[j+1+p] = p! d[p] (rounded once); the lower ones are arbitrary.
std::vector<double> with_derivative(int k, int j, const std::vector<long double>& d) {
    std::vector<double> c(k + 1, 0.0);
    c[0] = NAN;
    for (int m = 1; m <= j; ++m) c[m] = 0.25 * m - 1.0;
    long double factorial = 1.0L;
    for (std::size_t p = 0; p < d.size(); ++p) {
        if (p > 0) factorial *= static_cast<long double>(p);
        c[j + 1 + p] = static_cast<double>(d[p] * factorial);
    }
    return c;
}

// The q-th derivative (in h) of the polynomial the coefficients represent,
// S^(j+q)(x) = sum_{m} c[m] h^(m-1-j-q) / (m-1-j-q)!, in long double; and
// the sum of the absolute values of its terms.
long double represented(const std::vector<double>& c, int j, int q, long double h, long double* absolute = nullptr) {
    const int k = static_cast<int>(c.size()) - 1;
    long double s = 0.0L, a = 0.0L, power = 1.0L;
    for (int m = j + q + 1; m <= k; ++m) {
        const int p = m - 1 - j - q;
        if (p > 0) power *= h / p;
        s += c[m] * power;
        a += std::fabs(c[m] * power);
    }
    if (absolute) *absolute = a;
    return s;
}

// Where a zero of multiplicity mult at the closed-form x may lie: within the
// rounding of the coefficients and of the evaluation, a relative error of
// about (4 deg + 6) 2^-53 of the sum of |terms|, turned into a distance
// through the first derivative that does not vanish there; plus 4 units.
long double zero_tolerance(const std::vector<double>& c, int j, double level, double brek, long double x, int mult) {
    const int k = static_cast<int>(c.size()) - 1;
    const long double h = x - static_cast<long double>(brek);
    long double terms = 0.0L;
    represented(c, j, 0, h, &terms);
    const long double error = 8.0L * (4 * (k - 1 - j) + 6) * 0x1p-53L * (terms + std::fabs(level));
    long double factorial = 1.0L;
    for (int p = 2; p <= mult; ++p) factorial *= p;
    const long double slope = std::fabs(represented(c, j, mult, h));
    return std::pow(factorial * error / slope, 1.0L / mult) + 4.0L * std::nextafter(std::fabs(static_cast<double>(x)), INFINITY) * 0x1p-52L;
}

double f_at(const pp::Store& st, int j, double level, double x) { return pp::pieceval(st, 1, x, j) - level; }

// f(x) computed is farther from 0 than rounding could take it: a sign that no
// choice of the routine may contradict.
bool clearly_signed(const std::vector<double>& c, int j, double level, double brek, double x, double f) {
    const int k = static_cast<int>(c.size()) - 1;
    long double terms = 0.0L;
    represented(c, j, 0, static_cast<long double>(x) - brek, &terms);
    return std::fabs(f) > 8.0L * (4 * (k - 1 - j) + 6) * 0x1p-53L * (terms + std::fabs(level));
}
int sgn(double v) { return (v > 0) - (v < 0); }

// The guarantees every result must meet, whatever the polynomial: zeros
// increasing inside [a, b]; every simple zero that no decision within
// rounding moved a sign change of the computed f at the last bit; signs of
// the right size, nonzero, flipping across odd zeros and kept across even
// ones (zeros at a or b aside).
std::vector<int> signs_of(const pp::PieceZeros& out) { return {out.signs.begin(), out.signs.end()}; }

::testing::AssertionResult well_formed(const pp::Store& st, int j, double level, double a, double b, const pp::PieceZeros& out) {
    const auto& z = out.zeros;
    if (out.signs.size() != z.size() + 1) return ::testing::AssertionFailure() << "signs.size() " << out.signs.size() << " for " << z.size() << " zeros";
    for (std::size_t r = 0; r < z.size(); ++r) {
        if (!(a <= z[r].x && z[r].x <= b)) return ::testing::AssertionFailure() << "zero " << show(z[r].x) << " outside [a, b]";
        if (r > 0 && !(z[r - 1].x < z[r].x)) return ::testing::AssertionFailure() << "zeros not increasing at " << show(z[r].x);
        if (z[r].multiplicity < 1) return ::testing::AssertionFailure() << "multiplicity " << z[r].multiplicity;
        if (z[r].multiplicity == 1 && !z[r].within_rounding) {
            const double x = z[r].x, f = f_at(st, j, level, x);
            const double up = f_at(st, j, level, std::nextafter(x, INFINITY));
            const double down = f_at(st, j, level, std::nextafter(x, -INFINITY));
            if (!(f == 0 || sgn(f) * sgn(up) < 0 || sgn(f) * sgn(down) < 0))
                return ::testing::AssertionFailure() << "odd zero " << show(x) << " is no sign change at the last bit: f = " << show(f)
                                                     << ", below " << show(down) << ", above " << show(up);
        }
    }
    if (a == b) return ::testing::AssertionSuccess();
    if (out.identically_zero) {
        if (!z.empty() || out.signs[0] != 0) return ::testing::AssertionFailure() << "an identically zero f with zeros or a sign";
        return ::testing::AssertionSuccess();
    }
    for (std::size_t g = 0; g < out.signs.size(); ++g)
        if (out.signs[g] != 1 && out.signs[g] != -1) return ::testing::AssertionFailure() << "signs[" << g << "] = " << out.signs[g];
    for (std::size_t r = 0; r < z.size(); ++r) {
        if (z[r].x == a || z[r].x == b) continue;
        const int expected = z[r].multiplicity % 2 == 1 ? -1 : 1;
        if (out.signs[r] * out.signs[r + 1] != expected)
            return ::testing::AssertionFailure() << "signs around the zero " << show(z[r].x) << " of multiplicity " << z[r].multiplicity << ": "
                                                 << out.signs[r] << ", " << out.signs[r + 1];
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult same(const pp::PieceZeros& u, const pp::PieceZeros& v) {
    bool equal = u.identically_zero == v.identically_zero && u.signs == v.signs && u.zeros.size() == v.zeros.size();
    for (std::size_t r = 0; equal && r < u.zeros.size(); ++r)
        equal = u.zeros[r].x == v.zeros[r].x && u.zeros[r].multiplicity == v.zeros[r].multiplicity &&
                u.zeros[r].within_rounding == v.zeros[r].within_rounding;
    if (equal) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << u.zeros.size() << " zeros against " << v.zeros.size();
}

struct Expected {
    long double x;
    int multiplicity;
};

struct Case {
    std::string name;
    int j;
    double level;
    double brek, a, b;
    std::vector<double> c;  // c[1..k]
    std::vector<Expected> zeros;
    bool identically_zero = false;
    // The expected within_rounding of every zero: 0, 1, or -1 for no claim;
    // 2: a touch sits in rounding noise, so each expected touch may also come
    // as two simple zeros (the computed values dip through 0), both marked.
    int within = -1;
};

std::vector<long double> geometric_roots() {
    std::vector<long double> r;
    for (int i = 0; i < 22; ++i) r.push_back(std::pow(1.5L, i) / 1000.0L);
    return r;
}

std::vector<Case> cases() {
    const long double half_width = std::sqrt(1.25e-5L);  // 1 - 40000 (h - 0.01)^2 = 0.5
    const double peak1000 = 999.99, peak3e5 = 299999.99;
    std::vector<Expected> geometric;
    for (long double r : geometric_roots()) geometric.push_back({r, 1});
    return {
        {"two roots 0.001 apart", 0, 0.0, 4.5, 4.5, 6.0, with_derivative(3, 0, from_roots({0.5L, 0.501L})), {{5.0L, 1}, {5.001L, 1}}, false, 0},
        {"double root, an exact touch", 0, 0.0, 1.0, 1.0, 3.0, with_derivative(3, 0, from_roots({1, 1})), {{2.0L, 2}}, false, 0},
        {"near-double root: two simple zeros", 0, 0.0, 5.0, 5.0, 5.01, with_derivative(3, 0, {5.25e-6L, -0.005L, 1.0L}), {{5.0015L, 1}, {5.0035L, 1}}, false, 0},
        {"touch within rounding: a minimum of 3e-17", 0, 0.0, 0.0, 0.0, 1.0, with_derivative(3, 0, from_roots({0.1L, 0.1L}, 1, 3e-17L)), {{0.1L, 2}}, false, 1},
        {"triple root", 0, 0.0, 0.0, 0.0, 3.0, with_derivative(4, 0, from_roots({1, 1, 1})), {{1.0L, 3}}, false, 0},
        {"two touches of a quartic in rounding noise", 0, 0.0, 0.0, 0.0, 5.0, with_derivative(5, 0, from_roots({2, 2, 4, 4})), {{2.0L, 2}, {4.0L, 2}}, false, 2},
        {"zeros at both ends", 0, 0.0, 2.0, 2.0, 3.0, with_derivative(3, 0, from_roots({0, 1})), {{2.0L, 1}, {3.0L, 1}}, false, 0},
        {"first piece continued below its breakpoint", 0, 0.0, 1.0, -1.0, 2.0, with_derivative(3, 0, from_roots({-1.5L, 0.5L})), {{-0.5L, 1}, {1.5L, 1}}, false, 0},
        {"cubic crossing a level, once on the breakpoint", 0, 2.0, 0.0, -2.0, 2.0, with_derivative(4, 0, from_roots({-1, 0, 1}, 1, 2)), {{-1.0L, 1}, {0.0L, 1}, {1.0L, 1}}, false, 0},
        {"constant equal to the level", 0, 1.5, 0.0, 0.0, 1.0, {NAN, 1.5, 0.0, 0.0}, {}, true},
        {"top derivative equal to the level", 2, 2.0, 0.0, 0.0, 1.0, {NAN, 7.0, -1.0, 2.0}, {}, true},
        {"top derivative not equal to the level", 2, 1.0, 0.0, 0.0, 1.0, {NAN, 7.0, -1.0, 2.0}, {}},
        {"zeros of S'", 1, 0.0, 0.0, 0.0, 4.0, with_derivative(4, 1, from_roots({1, 3})), {{1.0L, 1}, {3.0L, 1}}, false, 0},
        {"zero of S''", 2, 0.0, 0.0, 0.0, 4.0, with_derivative(4, 2, {-4.0L, 2.0L}), {{2.0L, 1}}, false, 0},
        {"order 23, 22 simple roots", 0, 0.0, 0.0, 0.0, 5.0, with_derivative(23, 0, from_roots(geometric_roots())), geometric},
        {"narrow peak at 1000, half height", 0, 0.5, peak1000, peak1000, 1000.01, {NAN, -3.0, 800.0, -80000.0},
         {{peak1000 + 0.01L - half_width, 1}, {peak1000 + 0.01L + half_width, 1}}, false, 0},
        {"narrow peak at 3e5, half height", 0, 0.5, peak3e5, peak3e5, 300000.01, {NAN, -3.0, 800.0, -80000.0},
         {{peak3e5 + 0.01L - half_width, 1}, {peak3e5 + 0.01L + half_width, 1}}, false, 0},
        {"narrow peak at 1000, its top", 1, 0.0, peak1000, peak1000, 1000.01, {NAN, -3.0, 800.0, -80000.0}, {{peak1000 + 0.01L, 1}}, false, 0},
    };
}

}  // namespace

TEST(PieceZeros, ClosedFormCases) {
    pp::PieceZeros out;  // one result reused for all: nothing may be left over from the case before
    for (const Case& cs : cases()) {
        SCOPED_TRACE(cs.name);
        const pp::Store st = one_piece(cs.brek, cs.b, cs.c);
        pp::piecezeros(st, 1, cs.j, cs.level, cs.a, cs.b, out);
        EXPECT_EQ(out.identically_zero, cs.identically_zero);
        EXPECT_TRUE(well_formed(st, cs.j, cs.level, cs.a, cs.b, out));
        std::size_t r = 0;  // the zero of out that the next expected one is matched with
        for (const Expected& e : cs.zeros) {
            const long double tol = zero_tolerance(cs.c, cs.j, cs.level, cs.brek, e.x, e.multiplicity);
            ASSERT_LT(r, out.zeros.size()) << "no zero for " << show(static_cast<double>(e.x));
            const bool split = cs.within == 2 && out.zeros[r].multiplicity != e.multiplicity;
            for (std::size_t n = 0; n < (split ? 2u : 1u); ++n, ++r) {
                ASSERT_LT(r, out.zeros.size()) << "no zero for " << show(static_cast<double>(e.x));
                const pp::Zero& z = out.zeros[r];
                EXPECT_EQ(z.multiplicity, split ? 1 : e.multiplicity) << "zero " << show(z.x);
                EXPECT_LE(std::fabs(z.x - e.x), tol) << "zero " << show(z.x) << " for " << show(static_cast<double>(e.x));
                if (cs.within == 0 || cs.within == 1) {
                    EXPECT_EQ(z.within_rounding, cs.within == 1) << "zero " << show(z.x);
                }
                if (split) {
                    EXPECT_TRUE(z.within_rounding) << "zero " << show(z.x);
                }
            }
        }
        EXPECT_EQ(r, out.zeros.size());
        // The sign on each gap is that of f in its middle, where rounding cannot decide it.
        if (!out.identically_zero) {
            std::vector<double> ends = {cs.a};
            for (const pp::Zero& z : out.zeros) ends.push_back(z.x);
            ends.push_back(cs.b);
            for (std::size_t g = 0; g + 1 < ends.size(); ++g) {
                const double mid = 0.5 * (ends[g] + ends[g + 1]), f = f_at(st, cs.j, cs.level, mid);
                if (ends[g] < ends[g + 1] && clearly_signed(cs.c, cs.j, cs.level, cs.brek, mid, f)) {
                    EXPECT_EQ(out.signs[g], sgn(f)) << "gap " << g;
                }
            }
        }
    }
}

// The zeros at the narrow peaks sit at the last bit: the computed f changes
// sign between the zero and its neighbour, in the direction of the slope.
TEST(PieceZeros, HalfHeightOfANarrowPeakToTheLastBit) {
    for (double brek : {999.99, 299999.99}) {
        const pp::Store st = one_piece(brek, brek + 0.02, {NAN, -3.0, 800.0, -80000.0});
        pp::PieceZeros out;
        pp::piecezeros(st, 1, 0, 0.5, brek, brek + 0.02, out);
        ASSERT_EQ(out.zeros.size(), 2u);
        EXPECT_EQ(signs_of(out), (std::vector<int>{-1, 1, -1}));
        for (int r = 0; r < 2; ++r) {
            const double x = out.zeros[r].x;
            const double f = f_at(st, 0, 0.5, x);
            const double toward = std::nextafter(x, r == 0 ? -INFINITY : INFINITY);  // outward f < 0
            const double away = std::nextafter(x, r == 0 ? INFINITY : -INFINITY);
            EXPECT_TRUE(f == 0 || (f > 0 && f_at(st, 0, 0.5, toward) < 0) || (f < 0 && f_at(st, 0, 0.5, away) > 0))
                << "zero " << show(x) << " f = " << show(f);
        }
    }
}

// A degenerate interval [a, a]: a zero exactly when f(a) == 0, with the
// derivatives that vanish there counted; otherwise the sign of f(a).
TEST(PieceZeros, SinglePointInterval) {
    const pp::Store st = one_piece(0.0, 4.0, with_derivative(4, 0, from_roots({1, 1, 3})));  // (x-1)^2 (x-3)
    pp::PieceZeros out;
    pp::piecezeros(st, 1, 0, 0.0, 1.0, 1.0, out);
    ASSERT_EQ(out.zeros.size(), 1u);
    EXPECT_EXACT(1.0, out.zeros[0].x);
    EXPECT_EQ(out.zeros[0].multiplicity, 2);
    EXPECT_EQ(signs_of(out), (std::vector<int>{0, 0}));
    pp::piecezeros(st, 1, 0, 0.0, 3.0, 3.0, out);
    ASSERT_EQ(out.zeros.size(), 1u);
    EXPECT_EQ(out.zeros[0].multiplicity, 1);
    pp::piecezeros(st, 1, 0, 0.0, 2.0, 2.0, out);  // f(2) = -1
    EXPECT_TRUE(out.zeros.empty());
    EXPECT_EQ(signs_of(out), (std::vector<int>{-1}));
}

// Random polynomials of orders 2..8 (random coefficients, and products of
// random roots with close pairs and repeated ones), on pieces near 0 and at
// large x, some with the first piece continued below its breakpoint: every
// sign change that a dense scan of the computed f finds has an odd zero
// between the two scan points, every odd zero is a sign change at the last
// bit, and the sign of each gap is the sign of f wherever f is farther from
// 0 inside it than rounding could take it.  The call for all derivatives at once agrees with the
// calls for each.
TEST(PieceZeros, RandomPolynomialsAgainstADenseScan) {
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    pp::PieceZeros out;
    int sign_changes = 0, touches = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const int k = 2 + trial % 7;
        const int j = static_cast<int>(rng() % static_cast<unsigned>(k));
        const double width = std::pow(10.0, 2.0 * unit(rng));          // 0.01 .. 100
        const double brek = trial % 3 == 0 ? 1000.0 * (1 + unit(rng)) : unit(rng);
        std::vector<long double> d;
        const int deg = k - 1 - j;
        if (trial % 2 == 0 || deg == 0) {
            for (int p = 0; p <= deg; ++p) d.push_back(unit(rng) / std::pow(static_cast<long double>(width), p));
        } else {
            std::vector<long double> roots;
            while (static_cast<int>(roots.size()) < deg) {
                const long double r = width * (0.5 + 0.6 * unit(rng));
                roots.push_back(r);
                const int kind = static_cast<int>(rng() % 4);
                if (kind == 1 && static_cast<int>(roots.size()) < deg) roots.push_back(r);  // a double root
                if (kind == 2 && static_cast<int>(roots.size()) < deg)
                    roots.push_back(r + width * std::pow(10.0, -3 - 4 * std::fabs(unit(rng))));  // a close pair
            }
            d = from_roots(roots, 1.0L / std::pow(static_cast<long double>(width), deg));
        }
        const std::vector<double> c = with_derivative(k, j, d);
        const double a = trial % 5 == 0 ? brek - 0.3 * width : brek;
        const double b = brek + width;
        const pp::Store st = one_piece(brek, b, c);
        const double level = j == 0 && trial % 4 == 1 ? 0.5 * f_at(st, 0, 0.0, a + 0.37 * (b - a)) : 0.0;
        pp::piecezeros(st, 1, j, level, a, b, out);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", k = " + std::to_string(k) + ", j = " + std::to_string(j));
        ASSERT_TRUE(well_formed(st, j, level, a, b, out));
        if (out.identically_zero) continue;

        const int n = 1500;
        double xprev = a, fprev = f_at(st, j, level, a);
        std::size_t gap = 0;  // the gap of out.zeros that holds the scan point
        for (int s = 1; s <= n; ++s) {
            const double x = s == n ? b : a + (b - a) * s / n;
            const double f = f_at(st, j, level, x);
            if (sgn(f) * sgn(fprev) < 0) {
                ++sign_changes;
                const bool found = std::any_of(out.zeros.begin(), out.zeros.end(), [&](const pp::Zero& z) {
                    return z.multiplicity % 2 == 1 && xprev <= z.x && z.x <= x;
                });
                EXPECT_TRUE(found) << "sign change between " << show(xprev) << " and " << show(x);
            }
            while (gap < out.zeros.size() && out.zeros[gap].x < x) ++gap;
            const bool inside = gap == out.zeros.size() || out.zeros[gap].x > x;
            if (inside && clearly_signed(c, j, level, brek, x, f)) {
                EXPECT_EQ(out.signs[gap], sgn(f)) << "at " << show(x);
            }
            xprev = x;
            fprev = f;
        }
        for (const pp::Zero& z : out.zeros) touches += z.multiplicity % 2 == 0;

        // One call for S^(j) - level and every derivative above it gives
        // what the calls for each one alone give.
        std::vector<pp::PieceZeros> all(k - j), alone(k - j);
        pp::piecezeros(st, 1, j, level, a, b, all.data(), k - j);
        for (int p = 0; p < k - j; ++p) {
            pp::piecezeros(st, 1, j + p, p == 0 ? level : 0.0, a, b, alone[p]);
            EXPECT_TRUE(same(all[p], alone[p])) << "S^(" << j + p << ")";
        }
    }
    // The cases reach what they are meant to test.
    EXPECT_GT(sign_changes, 1500);
    EXPECT_GT(touches, 20);
}

// Values that overflowed (an infinite or NaN coefficient, level or end) break
// the assumptions, but the search still ends and the result keeps its shape.
TEST(PieceZeros, NonFiniteValuesEndTheSearch) {
    struct Case {
        std::vector<double> c;
        double level, a, b;
    };
    const Case cases[] = {
        {{NAN, 1.0, NAN, 2.0, 1.0}, 0.0, 0.0, 1.0},
        {{NAN, -1.0, 2.0, INFINITY, 1.0}, 0.0, 0.0, 1.0},
        {{NAN, -1.0, 2.0, 3.0, -1e308}, 0.0, 0.0, 1.0},
        {{NAN, -1.0, 2.0, 3.0, 1.0}, INFINITY, 0.0, 1.0},
        {{NAN, -1.0, 2.0, 3.0, 1.0}, 0.0, -1e308, 1e308},
        {{NAN, -1.0, 2.0, 3.0, 1.0}, 0.0, 0.0, INFINITY},
    };
    pp::PieceZeros out[4];
    for (const Case& cs : cases) {
        const pp::Store st = one_piece(0.0, 1.0, cs.c);
        pp::piecezeros(st, 1, 0, cs.level, cs.a, cs.b, out, 4);
        for (const pp::PieceZeros& o : out) {
            EXPECT_EQ(o.signs.size(), o.zeros.size() + 1);
            for (const pp::Zero& z : o.zeros) EXPECT_TRUE(cs.a <= z.x && z.x <= cs.b) << show(z.x);
        }
    }
}

// The skip that the coefficients allow must leave a rounding margin.  With
// every term of S beyond the constant negative on [a, b], f(b) is the
// constant minus the sum of their sizes; the largest constant for which the
// computed f(b) is still <= 0 sits at the edge of that sum, and f changes
// sign (or is 0) between a and b.
TEST(PieceZeros, ConstantTermAtTheEdgeOfTheBound) {
    std::mt19937_64 rng(23);
    std::uniform_real_distribution<double> size(0.1, 1.0);
    pp::PieceZeros out;
    for (int trial = 0; trial < 2000; ++trial) {
        const int k = 3 + trial % 6;
        const double brek = 100.0 * size(rng), width = size(rng), b = brek + width;
        std::vector<double> c(k + 1, NAN);
        long double sum = 0.0L, power = 1.0L;
        for (int m = 2; m <= k; ++m) {
            c[m] = -size(rng);
            power *= static_cast<long double>(b - brek) / (m - 1);
            sum += -c[m] * power;
        }
        c[1] = static_cast<double>(sum);
        pp::Store st = one_piece(brek, b, c);
        auto f_b = [&] { return pp::pieceval(st, 1, b, 0); };
        while (f_b() > 0) st.coef(1, 1) = std::nextafter(st.coef(1, 1), -INFINITY);
        while (true) {  // the largest constant with f(b) <= 0
            const double keep = st.coef(1, 1);
            st.coef(1, 1) = std::nextafter(keep, INFINITY);
            if (f_b() > 0) {
                st.coef(1, 1) = keep;
                break;
            }
        }
        pp::piecezeros(st, 1, 0, 0.0, brek, b, out);
        SCOPED_TRACE("trial " + std::to_string(trial));
        ASSERT_FALSE(out.zeros.empty()) << "f(a) = " << show(f_at(st, 0, 0.0, brek)) << ", f(b) = " << show(f_b());
        EXPECT_TRUE(well_formed(st, 0, 0.0, brek, b, out));
    }
}

// Where h = x - brek rounds to the same value for neighbouring doubles, the
// computed f is 0 on a run of them; the zero kept is the exact one.
// S = h^2 - 4h + 3 at brek = -2 is x^2 - 1: zeros at -1 and 1, S' at 0.
TEST(PieceZeros, ExactZeroOnARunOfVanishingValues) {
    const pp::Store st = one_piece(-2.0, 2.0, {NAN, 3.0, -4.0, 2.0});
    pp::PieceZeros out[2];
    pp::piecezeros(st, 1, 0, 0.0, -2.0, 2.0, out, 2);
    ASSERT_EQ(out[0].zeros.size(), 2u);
    EXPECT_EXACT(-1.0, out[0].zeros[0].x);
    EXPECT_EXACT(1.0, out[0].zeros[1].x);
    ASSERT_EQ(out[1].zeros.size(), 1u);
    EXPECT_EXACT(0.0, out[1].zeros[0].x);
}

// Multiple roots exact in the pp form sit on the root itself, the simple
// root of the highest derivative that vanishes there, and are certain;
// zeros within rounding of a critical point or of a breakpoint are one zero
// there, marked.
TEST(PieceZeros, MultipleRootsAndZerosWithinRounding) {
    struct Exact {
        const char* name;
        int j;
        double brek, end;
        std::vector<double> c;
        double x;
        int multiplicity;
        bool within;
    };
    const Exact cases[] = {
        // 2 (x - 6.25)^3: S, S', S'' vanish at 6.25, the computed S changes sign 3e-6 away.
        {"triple root", 0, 2.25, 7.5, {NAN, -128, 96, -48, 12}, 6.25, 3, false},
        // (x - 2)^4: S' = 4 (x - 2)^3, its triple root at the root of S^(4).
        {"triple root of the derivative", 1, 0, 3, {NAN, 16, -32, 48, -48, 24}, 2.0, 3, false},
        // (x - 3)^2 - 4.4e-16: two sign changes 2e-8 from 3, within rounding of the minimum.
        {"pair at a critical point", 0, 2, 6.5, {NAN, 0.9999999999999996, -2, 2}, 3.0, 2, true},
        // The derivative of a cubic B-spline piece that ends with S' = S'' = 0
        // at 4.5; its computed value there is -4e-16, a sign change just below.
        {"double root at the breakpoint", 1, 4, 4.5, {NAN, 1.4666666666666668, 3.2, -12.800000000000002, 25.600000000000005}, 4.5, 2,
         true},
    };
    pp::PieceZeros out;
    for (const Exact& cs : cases) {
        SCOPED_TRACE(cs.name);
        const pp::Store st = one_piece(cs.brek, cs.end, cs.c);
        pp::piecezeros(st, 1, cs.j, 0.0, cs.brek, cs.end, out);
        ASSERT_EQ(out.zeros.size(), 1u);
        EXPECT_EXACT(cs.x, out.zeros[0].x);
        EXPECT_EQ(out.zeros[0].multiplicity, cs.multiplicity);
        EXPECT_EQ(out.zeros[0].within_rounding, cs.within);
    }

    // Two pieces meeting at 1.3: the left one, 10 - 10 h / 1.3, is 0 there
    // within its rounding (about 2e-14); the right one, 1e-15 - h, crosses
    // 0 at 1.3 + 1e-15, within that rounding of the breakpoint: its zero is
    // on the breakpoint, where the left piece's lies too.
    pp::Store st;
    st.k = 2;
    st.km1 = 1;
    st.l = 2;
    st.brek = {NAN, 0.0, 1.3, 2.3};
    st.coefs.assign(3 * (st.k + 1), NAN);
    st.coef(1, 1) = 10.0;
    st.coef(2, 1) = -10.0 / 1.3;
    st.coef(1, 2) = 1e-15;
    st.coef(2, 2) = -1.0;
    pp::piecezeros(st, 2, 0, 0.0, 1.3, 2.3, out);
    ASSERT_EQ(out.zeros.size(), 1u);
    EXPECT_EXACT(1.3, out.zeros[0].x);
    EXPECT_TRUE(out.zeros[0].within_rounding);
    // Not next to a breakpoint (the piece continued below it): the zero where the values change sign.
    pp::piecezeros(st, 2, 0, 0.0, 1.2, 2.3, out);
    ASSERT_EQ(out.zeros.size(), 1u);
    EXPECT_GT(out.zeros[0].x, 1.3);
}
