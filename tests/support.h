// Helpers shared by the unit tests: splines built from B-form, and exact
// comparisons that show the doubles in decimal and as hex floats.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pp/pp.h"

namespace testing_support {

// A spline of order k on the breakpoints brek (l + 1 values) with B-coefficients
// bcoef (l + k - 1 values), converted to pp form as the tool does.
inline pp::Store make_spline(int k, const std::vector<double>& brek, const std::vector<double>& bcoef) {
    pp::Store st;
    st.k = k;
    st.km1 = k - 1;
    st.l = static_cast<int>(brek.size()) - 1;
    st.brek.assign(brek.size() + 1, NAN);
    for (std::size_t i = 0; i < brek.size(); ++i) st.brek[i + 1] = brek[i];
    st.bcoef.assign(bcoef.size() + 1, NAN);
    for (std::size_t i = 0; i < bcoef.size(); ++i) st.bcoef[i + 1] = bcoef[i];
    std::vector<double> knots;
    pp::WorkTable worktab;
    for (auto& row : worktab)
        for (double& v : row) v = NAN;  // poison: an entry read before it is written shows
    pp::l2knts(st, knots);
    pp::bsplpp(st, knots, worktab);
    return st;
}

// count coefficients in [-1, 1], in steps of 0.001, from a linear
// congruential sequence started at seed: random, and the same on every
// machine.
inline std::vector<double> lcg_coefficients(std::size_t count, unsigned seed) {
    std::vector<double> c(count);
    unsigned s = seed;
    for (double& v : c) {
        s = s * 1103515245u + 12345u;
        v = static_cast<double>((s >> 8) % 2001) / 1000.0 - 1.0;
    }
    return c;
}

// Blossom of x^d in k-1 arguments: e_d(t_1..t_{k-1}) / C(k-1, d).
inline long double blossom_monomial(int d, const std::vector<long double>& t) {
    std::vector<long double> e(t.size() + 1, 0.0L);  // elementary symmetric polynomials
    e[0] = 1.0L;
    for (long double ti : t)
        for (std::size_t j = t.size(); j >= 1; --j) e[j] += e[j - 1] * ti;
    long double binom = 1.0L;
    for (int i = 0; i < d; ++i) binom = binom * (t.size() - i) / (i + 1);
    return e[d] / binom;
}

// B-coefficients of the polynomial sum c[d] x^d on the knots of breakpoints brek.
inline std::vector<double> bcoef_of_polynomial(int k, const std::vector<double>& brek, const std::vector<double>& c) {
    std::vector<long double> knots;
    for (int i = 0; i < k; ++i) knots.push_back(brek.front());
    for (std::size_t i = 1; i + 1 < brek.size(); ++i) knots.push_back(brek[i]);
    for (int i = 0; i < k; ++i) knots.push_back(brek.back());
    const std::size_t n = brek.size() - 1 + k - 1;
    std::vector<double> b;
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<long double> t(knots.begin() + i + 1, knots.begin() + i + k);
        long double s = 0.0L;
        for (std::size_t d = 0; d < c.size(); ++d) s += c[d] * blossom_monomial(static_cast<int>(d), t);
        b.push_back(static_cast<double>(s));
    }
    return b;
}

inline std::string show(double v) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%.17g (%a)", v, v);
    return buf;
}

// Distance in units in the last place; 0 for equal doubles, huge across signs.
inline long long ulp_distance(double a, double b) {
    if (a == b) return 0;
    if (std::isnan(a) || std::isnan(b) || std::signbit(a) != std::signbit(b)) return 1LL << 62;
    long long ia, ib;
    std::memcpy(&ia, &a, sizeof a);
    std::memcpy(&ib, &b, sizeof b);
    return ia > ib ? ia - ib : ib - ia;
}

inline ::testing::AssertionResult ulp_close(double expected, double actual, long long ulps) {
    if (ulp_distance(expected, actual) <= ulps) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << show(expected) << "\n  actual " << show(actual)
                                         << "\n  (more than " << ulps << " ulp apart)";
}

}  // namespace testing_support

#define EXPECT_ULP(expected, actual, ulps) EXPECT_TRUE(testing_support::ulp_close((expected), (actual), (ulps)))
#define EXPECT_EXACT(expected, actual) EXPECT_ULP(expected, actual, 0)
