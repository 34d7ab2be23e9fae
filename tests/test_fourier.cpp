// The closed-form Fourier table against transforms worked out by hand and
// against a fine numerical quadrature; and which tables would never end.
#include <cmath>
#include <complex>
#include <random>
#include <string>

#include "analysis/analysis.h"
#include "support.h"

using testing_support::make_spline;
using Complex = std::complex<long double>;

namespace {

const long double kPi = 3.141592653589793238462643383279502884L;

// One row, its searches from a bracket of its own.
Complex row(const pp::Store& st, double xmin, double xmax, double f) {
    double re, im;
    pp::Bracket br;
    analysis::fourier_row(st, br, xmin, xmax, f, re, im);
    return {re, im};
}

// Gauss-Legendre nodes and weights on [-1, 1], by Newton's method on P_n.
struct Gauss {
    std::vector<long double> x, w;
    explicit Gauss(int n) {
        for (int i = 1; i <= n; ++i) {
            long double z = std::cos(kPi * (i - 0.25L) / (n + 0.5L)), dp = 0;
            for (int it = 0; it < 100; ++it) {
                long double p0 = 1, p1 = z;
                for (int j = 2; j <= n; ++j) {
                    const long double p2 = ((2 * j - 1) * z * p1 - (j - 1) * p0) / j;
                    p0 = p1;
                    p1 = p2;
                }
                dp = n * (z * p1 - p0) / (z * z - 1);
                const long double dz = p1 / dp;
                z -= dz;
                if (std::fabs(dz) < 1e-19L) break;
            }
            x.push_back(z);
            w.push_back(2 / ((1 - z * z) * dp * dp));
        }
    }
};

// integral of S(x) e^(-2 pi i f x) from a to b (a < b), piece by piece so the
// integrand is smooth on every panel.
Complex quadrature(const pp::Store& st, double a, double b, double f) {
    static const Gauss g(24);
    std::vector<long double> cuts = {a};
    for (int i = 1; i <= st.l + 1; ++i)
        if (st.brek[i] > a && st.brek[i] < b) cuts.push_back(st.brek[i]);
    cuts.push_back(b);
    Complex sum = 0;
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
        const int panels = 16;
        for (int p = 0; p < panels; ++p) {
            const long double lo = cuts[c] + (cuts[c + 1] - cuts[c]) * p / panels;
            const long double hi = cuts[c] + (cuts[c + 1] - cuts[c]) * (p + 1) / panels;
            for (std::size_t q = 0; q < g.x.size(); ++q) {
                const long double x = (lo + hi) / 2 + (hi - lo) / 2 * g.x[q];
                // the piece that holds x, evaluated in long double by its Taylor sum
                int i = 1;
                while (i < st.l && st.brek[i + 1] <= x) ++i;
                long double s = 0, term = 1;
                const long double h = x - st.brek[i];
                for (int m = 1; m <= st.k; ++m) {
                    s += st.coef(m, i) * term;
                    term = term * h / m;
                }
                sum += (hi - lo) / 2 * g.w[q] * s * std::exp(Complex(0, -2 * kPi * f * x));
            }
        }
    }
    return sum;
}

// A spline with random breakpoints and coefficients.
pp::Store random_spline(int k, int l, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> step(0.2, 1.0), value(-2.0, 2.0);
    std::vector<double> brek = {-0.7};
    for (int i = 0; i < l; ++i) brek.push_back(brek.back() + step(rng));
    std::vector<double> b;
    for (int i = 0; i < l + k - 1; ++i) b.push_back(value(rng));
    return make_spline(k, brek, b);
}

// The size of the terms the closed form adds, each weighted by 1 + |phase|:
// a term is rounded to a few ulps of its size, and its phase w x + m pi/2 is
// rounded to an ulp of the phase, which moves the cosine and sine by as much.
long double term_magnitude(const pp::Store& st, double a, double b, double f) {
    const long double w = 2 * kPi * std::fabs(f);
    pp::Bracket br;
    long double sum = 0, factor = 1;
    for (int m = 1; m <= st.k; ++m) {
        factor /= w;
        const long double turn = m * kPi / 2;
        sum += factor * (std::fabs(pp::ppvalu(st, br, a, m - 1)) * (1 + std::fabs(w * a) + turn) +
                         std::fabs(pp::ppvalu(st, br, b, m - 1)) * (1 + std::fabs(w * b) + turn));
    }
    for (int i = 2; i <= st.l; ++i)
        sum += factor * std::fabs(st.coef(st.k, i) - st.coef(st.k, i - 1)) * (1 + std::fabs(w * st.brek[i]) + st.k * kPi / 2);
    return sum;
}

}  // namespace

TEST(Fourier, LinearPieceMatchesItsTransform) {
    // S(x) = x on [0, 1]:  F = (e^(-iw)(1 + iw) - 1) / w^2.
    pp::Store st = make_spline(2, {0, 1}, {0, 1});
    for (double f : {0.05, 0.5, 1.0, 1.25, 7.0, -3.0}) {
        const long double w = 2 * kPi * f;
        const Complex expected = (std::exp(Complex(0, -w)) * Complex(1, w) - 1.0L) / (w * w);
        const Complex got = row(st, 0.0, 1.0, f);
        EXPECT_NEAR(got.real(), expected.real(), 1e-14 / (f * f)) << f;
        EXPECT_NEAR(got.imag(), expected.imag(), 1e-14 / (f * f)) << f;
    }
}

TEST(Fourier, StepFunctionOfOrderOne) {
    // Steps c_i on [a_i, b_i):  F = sum c_i (e^(-iw a_i) - e^(-iw b_i)) / (iw).
    const std::vector<double> brek = {0, 0.5, 1.5, 2};
    const std::vector<double> c = {2, -1, 3};
    pp::Store st = make_spline(1, brek, c);
    for (double f : {0.3, 1.1, 2.0}) {
        const long double w = 2 * kPi * f;
        Complex expected = 0;
        for (int i = 0; i < 3; ++i)
            expected += static_cast<long double>(c[i]) * (std::exp(Complex(0, -w * brek[i])) - std::exp(Complex(0, -w * brek[i + 1]))) / Complex(0, w);
        const Complex got = row(st, 0.0, 2.0, f);
        EXPECT_NEAR(got.real(), expected.real(), 1e-14) << f;
        EXPECT_NEAR(got.imag(), expected.imag(), 1e-14) << f;
    }
}

TEST(Fourier, OppositeFrequenciesGiveOppositeImaginaryParts) {
    pp::Store st = random_spline(4, 6, 7);
    const double a = st.brek[1], b = st.brek[st.l + 1];
    for (double f : {0.1, 0.75, 3.3}) {
        const Complex plus = row(st, a, b, f), minus = row(st, a, b, -f);
        EXPECT_NEAR(plus.real(), minus.real(), 1e-12);
        EXPECT_NEAR(plus.imag(), -minus.imag(), 1e-12);
    }
}

TEST(Fourier, RepeatedBreakpointAddsTheJumpOfTheValue) {
    // S = 1 + x on [0,1), 5 - 2(x-1) on [1,2]: S itself jumps by 3 at 1.
    // At f = 0.5:  F = -6/pi^2 + 5i/pi (worked out piece by piece).
    pp::Store st = make_spline(2, {0, 1, 1, 2}, {1, 2, 5, 3});
    const Complex got = row(st, 0.0, 2.0, 0.5);
    EXPECT_NEAR(got.real(), -6 / (kPi * kPi), 1e-15);
    EXPECT_NEAR(got.imag(), 5 / kPi, 1e-15);
    // At f = 1:  F = -i / (2 pi).
    const Complex one = row(st, 0.0, 2.0, 1.0);
    EXPECT_NEAR(one.real(), 0.0, 1e-15);
    EXPECT_NEAR(one.imag(), -1 / (2 * kPi), 1e-15);
}

TEST(Fourier, NarrowerAndReversedRangesAreTheTransformOverThatRange) {
    for (unsigned seed : {1u, 2u, 3u}) {
        pp::Store st = random_spline(4, 8, seed);
        // Ends inside pieces, ends on interior breakpoints, a range inside one piece.
        const std::pair<double, double> ranges[] = {
            {st.brek[2] + 0.1, st.brek[6] - 0.05}, {st.brek[3], st.brek[7]}, {st.brek[4] + 0.01, st.brek[4] + 0.1},
            {st.brek[1] - 0.5, st.brek[st.l + 1] + 0.5}};
        for (auto [a, b] : ranges) {
            for (double f : {0.4, 1.7}) {
                const Complex expected = quadrature(st, a, b, f);
                const long double tolerance = 1e-13L + 64 * 2.2e-16L * term_magnitude(st, a, b, f);
                const Complex forward = row(st, a, b, f);
                EXPECT_NEAR(forward.real(), expected.real(), tolerance) << a << " .. " << b << " f " << f;
                EXPECT_NEAR(forward.imag(), expected.imag(), tolerance) << a << " .. " << b << " f " << f;
                const Complex backward = row(st, b, a, f);  // from b down to a: the negative
                EXPECT_NEAR(backward.real(), -expected.real(), tolerance) << b << " .. " << a << " f " << f;
                EXPECT_NEAR(backward.imag(), -expected.imag(), tolerance) << b << " .. " << a << " f " << f;
            }
        }
        EXPECT_EQ(row(st, st.brek[3], st.brek[3], 0.9), Complex(0, 0));  // an empty range, on a breakpoint
    }
}

// The closed form against quadrature on random splines of several orders over
// their whole range.  The closed form adds 2k + l - 1 terms, each with an
// error of a few ulps of its size times 1 + |phase|, so its error is bounded
// by a small multiple of eps * term_magnitude; the quadrature (24-point Gauss on 16 panels
// per piece, in long double) is far more accurate than that.
TEST(Fourier, ClosedFormAgreesWithQuadrature) {
    long double worst = 0;     // largest |error| / (eps * term sizes) seen
    long double relative = 0;  // largest |error| / |F|
    for (int k : {2, 3, 4, 6, 9}) {
        for (unsigned seed = 10; seed < 14; ++seed) {
            pp::Store st = random_spline(k, 7, seed);
            const double a = st.brek[1], b = st.brek[st.l + 1];
            for (double f : {0.25, 0.6, 1.3, 2.9, 6.1}) {
                const Complex expected = quadrature(st, a, b, f);
                const Complex got = row(st, a, b, f);
                const long double scale = 2.2e-16L * term_magnitude(st, a, b, f);
                const long double error = std::max(std::fabs(got.real() - expected.real()), std::fabs(got.imag() - expected.imag()));
                worst = std::max(worst, error / scale);
                relative = std::max(relative, error / std::abs(expected));
                EXPECT_LE(error, 64 * scale + 1e-14L) << "k " << k << " seed " << seed << " f " << f;
            }
        }
    }
    RecordProperty("worst_error_in_eps_times_term_size", std::to_string(static_cast<double>(worst)));
    std::printf("closed form vs quadrature: worst error %.3g eps x term size, %.3g relative\n", static_cast<double>(worst),
                static_cast<double>(relative));
}

// With every breakpoint simple and strictly inside the range, each row is
// the sum of the boundary and jump terms taken in the plain order, bit for bit.
TEST(Fourier, DefaultRangeKeepsThePlainSum) {
    pp::Store st = random_spline(5, 9, 42);
    const double xmin = st.brek[1], xmax = st.brek[st.l + 1];
    pp::Bracket br, plain;
    for (double f : {0.1, 0.35, 1.0, 2.75, -1.5}) {
        const double omega = f * 6.283185307179586, halfpi = 1.5707963267948966;
        double re = 0.0, im = 0.0, factor = 1.0;
        for (int m = 1; m <= st.k; ++m) {
            factor = factor / omega;
            const double a = pp::ppvalu(st, plain, xmin, m - 1), b = pp::ppvalu(st, plain, xmax, m - 1);
            const double phia = omega * xmin + static_cast<double>(m) * halfpi;
            const double phib = static_cast<double>(m) * halfpi + omega * xmax;
            re = (std::cos(phia) * a - std::cos(phib) * b) * factor + re;
            im = im + factor * (b * std::sin(phib) - a * std::sin(phia));
        }
        const double phik = st.k * halfpi;
        for (int i = 2; i <= st.l; ++i) {
            const double t = (st.coef(st.k, i) - st.coef(st.k, i - 1)) * factor;
            const double phi = omega * st.brek[i] + phik;
            re = std::cos(phi) * t + re;
            im = im - t * std::sin(phi);
        }
        double got_re, got_im;
        analysis::fourier_row(st, br, xmin, xmax, f, got_re, got_im);
        EXPECT_EXACT(re, got_re);
        EXPECT_EXACT(im, got_im);
        EXPECT_EQ(br.ilo, plain.ilo);  // the searches moved the bracket alike
    }
}

// The table leaves the saved bracket where the plain sequence of its searches
// leaves it: per row, the values at xmin and xmax for m = 1..k (a search each),
// or, for a row at frequency zero, the integral's searches of xmin then xmax.
// Discontinuous splines, ends on breakpoints, reversed ranges.
TEST(Fourier, LeavesTheBracketOfThePlainSearches) {
    const pp::Store splines[] = {
        make_spline(3, {0, 1, 1, 1, 2, 2, 3, 3, 3, 4}, {0, 1, 2, 2, 3, 9, 1, 4, 2, 4, 0}),
        make_spline(3, {0, 0, 1, 2, 2, 3, 3, 3, 4, 4}, {1, 4, 0, 0, 3, 9, 2, 3, 3, 2, 0}),
    };
    struct Range {
        double xmin, xmax;
    };
    const Range ranges[] = {{3, 1}, {1, 3}, {0, 4}, {2, 2}, {4, 0}, {0.5, 3}, {3, -1}};
    struct Table {
        double fmin, fmax, fstep;
    };
    const Table tables[] = {{0.1, 0.1, 1}, {-1, 1, 0.5}, {0, 0, 1}, {0.25, 2, 0.25}};
    for (const pp::Store& st : splines) {
        for (const Range& r : ranges) {
            for (const Table& t : tables) {
                for (int ilo = 1; ilo <= st.l; ++ilo) {
                    pp::Bracket plain{ilo, 0};
                    analysis::Settings set;
                    set.xmin = r.xmin;
                    set.xmax = r.xmax;
                    set.fmin = t.fmin;
                    set.fmax = t.fmax;
                    set.fstep = t.fstep;
                    set.fzero = t.fstep * 1e-6;
                    analysis::Sink none;  // the rows are dropped
                    analysis::Analysis an{st, set, none};
                    an.br.ilo = ilo;
                    analysis::fourier_step(an);
                    for (double f = t.fmin; t.fmax >= f; f = f + t.fstep) {
                        int i, side;
                        if (std::fabs(f) < set.fzero) {
                            pp::interv(plain, st.brek.data(), st.l, r.xmin, i, side);
                            pp::interv(plain, st.brek.data(), st.l, r.xmax, i, side);
                            continue;
                        }
                        for (int m = 1; m <= st.k; ++m) {
                            pp::ppvalu(st, plain, r.xmin, m - 1);
                            pp::ppvalu(st, plain, r.xmax, m - 1);
                        }
                    }
                    EXPECT_EQ(an.br.ilo, plain.ilo) << r.xmin << " .. " << r.xmax << " table " << t.fmin << " " << t.fmax
                                                 << " from ilo " << ilo;
                }
            }
        }
    }
}

TEST(Fourier, TablesThatWouldNeverEnd) {
    struct Case {
        double fmin, fmax, fstep;
        bool never;
    };
    const Case cases[] = {
        {0, 1, 0, true},          {0, 1, -0.1, true},       {1, 0, 0, false},       {0, 1, 0.1, false},
        {-INFINITY, 1, 0.1, true}, {INFINITY, INFINITY, 1, true}, {INFINITY, 1, 1, false}, {0, INFINITY, 1, true},
        {0, 1e20, 1, true},       {-1, 1, 1e-17, true},     {0, 1, NAN, false},     {NAN, 1, 0, false},
        {1, 1, 0, true},          {0, 1e6, 1e-6, false},    {1e16, 1e16 + 4, 1, true}, {2, 2, 1, false},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(analysis::fourier_never_ends(c.fmin, c.fmax, c.fstep, why), c.never)
            << c.fmin << " " << c.fmax << " " << c.fstep;
        EXPECT_EQ(why.empty(), !c.never);
    }
}
