// Every derivative at once (searchall, pieceall, ppvalall) against the plain
// evaluation, one ppvalu call per derivative, bit for bit: the values, the
// saved bracket and the counters after every point, on splines with jumps,
// points on breakpoints, outside the range and abscissae that are no number.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "support.h"

using testing_support::make_spline;
using testing_support::show;

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A spline of order k on breakpoints with repeats: 0 0.5 1 1 2 2 2 3.25 4 ...
// Where a breakpoint is given k times S itself jumps; the coefficients are
// random with a wide spread of magnitudes.
pp::Store awkward_spline(int k, unsigned seed) {
    std::vector<double> brek = {0.0, 0.5, 1.0, 2.0, 3.25, 4.0, 7.0};
    // The breakpoint 2 given k times (S jumps there), 1 twice, 4 given k - 1 times.
    std::vector<double> input = {0.0, 0.5, 1.0, 1.0};
    for (int r = 0; r < k; ++r) input.push_back(2.0);
    input.push_back(3.25);
    for (int r = 0; r < std::max(1, k - 1); ++r) input.push_back(4.0);
    input.push_back(7.0);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> bcoef(input.size() - 1 + k - 1);
    for (double& b : bcoef) b = u(rng) * std::pow(10.0, std::floor(u(rng) * 6.0));
    return make_spline(k, input, bcoef);
}

// Abscissae that probe every outcome of the search: every breakpoint exactly,
// points just beside them, inside pieces, outside the range on both sides,
// infinities and NaN, in an order that walks up, down, jumps and repeats.
std::vector<double> probes(const pp::Store& st) {
    std::vector<double> x;
    for (int i = 1; i <= st.l + 1; ++i) {
        x.push_back(st.brek[i]);
        x.push_back(std::nextafter(st.brek[i], -INFINITY));
        x.push_back(std::nextafter(st.brek[i], INFINITY));
        x.push_back(st.brek[i]);
    }
    for (int i = st.l + 1; i >= 1; --i) x.push_back(st.brek[i]);
    const double more[] = {-1.0, -1e300, 0.25, 100.0, 7.0, NAN, 4.0, NAN, 1.5, -INFINITY, 3.0, INFINITY, 0.0, 7.0, 7.0, -0.0};
    x.insert(x.end(), std::begin(more), std::end(more));
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(1, st.l + 1);
    std::uniform_real_distribution<double> u(-0.5, 8.0);
    for (int n = 0; n < 200; ++n) x.push_back(n % 3 == 0 ? st.brek[pick(rng)] : u(rng));
    return x;
}

}  // namespace

// ppvalall at every probe against k ppvalu calls, each with a bracket of its own.
TEST(EvaluateAll, MatchesOneEvaluationPerDerivativeBitForBit) {
    for (int k = 1; k <= pp::kMaxOrder; ++k) {
        for (unsigned seed : {1u, 2u}) {
            const pp::Store st = awkward_spline(k, seed);
            pp::Bracket plain, all;
            for (const double x : probes(st)) {
                double expected[pp::kMaxOrder], got[pp::kMaxOrder];
                for (int j = 0; j < k; ++j) expected[j] = pp::ppvalu(st, plain, x, j);
                pp::ppvalall(st, all, x, got);
                for (int j = 0; j < k; ++j)
                    ASSERT_TRUE(same_bits(expected[j], got[j]))
                        << "k = " << k << ", x = " << show(x) << ", j = " << j << ": " << show(expected[j]) << " vs " << show(got[j]);
                ASSERT_EQ(plain.ilo, all.ilo) << "k = " << k << ", x = " << show(x);
                ASSERT_EQ(plain.ihi, all.ihi) << "k = " << k << ", x = " << show(x);
            }
        }
    }
}

// The pieces searchall reports are those the k searches of ppvalu find.
TEST(EvaluateAll, SearchesFindThePiecesOfEachDerivative) {
    for (int k : {1, 2, 4, 9, 23}) {
        const pp::Store st = awkward_spline(k, 3);
        pp::Bracket plain, all;
        int split = 0;  // points whose derivatives the searches give different pieces
        for (const double x : probes(st)) {
            int expected[pp::kMaxOrder], piece[pp::kMaxOrder], side;
            for (int j = 0; j < k; ++j) pp::interv(plain, st.brek.data(), st.l, x, expected[j], side);
            const bool same = pp::searchall(st, all, x, piece);
            ASSERT_EQ(piece[0], expected[0]) << "k = " << k << ", x = " << show(x);
            bool expected_same = true;
            for (int j = 1; j < k; ++j) expected_same = expected_same && expected[j] == expected[0];
            ASSERT_EQ(same, expected_same) << "k = " << k << ", x = " << show(x);
            if (!same) {
                ++split;
                for (int j = 0; j < k; ++j) ASSERT_EQ(piece[j], expected[j]) << "k = " << k << ", x = " << show(x);
            }
            ASSERT_EQ(plain.ilo, all.ilo);
            ASSERT_EQ(plain.ihi, all.ihi);
        }
        if (k >= 2) {
            EXPECT_GT(split, 0) << "k = " << k << ": the probes never split a point's pieces";
        }
    }
}

// On brek[l] reached from below the first search takes the piece below and
// the second the last piece: S and S' of one point come from different pieces.
TEST(EvaluateAll, PointOnTheLastLeftBreakpointSplitsItsPieces) {
    // brek = 0 1 2 3 4, l = 4, from the starting bracket [1, 2].
    const pp::Store st = make_spline(3, {0, 1, 2, 3, 4}, {1, -2, 3, 0.5, 2, -1});
    pp::Bracket br;
    int piece[pp::kMaxOrder];
    EXPECT_FALSE(pp::searchall(st, br, 3.0, piece));
    EXPECT_EQ(piece[0], 3);
    EXPECT_EQ(piece[1], 4);
    EXPECT_EQ(piece[2], 4);
    double got[pp::kMaxOrder];
    pp::Bracket again, plain;
    pp::ppvalall(st, again, 3.0, got);
    for (int j = 0; j < 3; ++j) EXPECT_TRUE(same_bits(pp::ppvalu(st, plain, 3.0, j), got[j])) << "j = " << j;
    // S' of piece 3 at its right end and of piece 4 at its left end differ here.
    EXPECT_TRUE(same_bits(got[1], pp::pieceval(st, 4, 3.0, 1)));
}

// Any run of derivatives j0..j1-1 on a given piece, against pieceval.
TEST(EvaluateAll, RangesOfDerivativesMatchPieceval) {
    for (int k = 1; k <= pp::kMaxOrder; ++k) {
        const pp::Store st = awkward_spline(k, 4);
        const double xs[] = {-3.0, 0.0, 0.7, 1.0, 2.0, 5.5, 1e10, NAN, INFINITY, -INFINITY};
        for (int i = 1; i <= st.l; ++i) {
            for (const double x : xs) {
                for (int j0 = 0; j0 <= k; ++j0) {
                    for (int j1 = j0; j1 <= k; ++j1) {
                        double val[pp::kMaxOrder + 1];
                        for (double& v : val) v = 12345.0;
                        pp::pieceall(st, i, x, j0, j1, val);
                        for (int j = 0; j < k; ++j) {
                            if (j >= j0 && j < j1) {
                                ASSERT_TRUE(same_bits(pp::pieceval(st, i, x, j), val[j]))
                                    << "k = " << k << ", i = " << i << ", x = " << show(x) << ", j = " << j;
                            } else {
                                ASSERT_EQ(val[j], 12345.0) << "wrote outside j0..j1-1";
                            }
                        }
                    }
                }
            }
        }
    }
}

// Many points at once, two or four a step, against pieceall one point at a
// time, bit for bit: every order, the points on any pieces (neighbours of a
// step on different pieces), every count of points up to past a full step,
// rows wider than k, and the points of piece 0 left as they were.
TEST(EvaluateAll, ManyPointsAreEachThePointAlone) {
    for (int k = 1; k <= pp::kMaxOrder; ++k) {
        const pp::Store st = awkward_spline(k, 5);
        const std::vector<double> xs = probes(st);
        std::mt19937 rng(static_cast<unsigned>(k));
        std::uniform_int_distribution<int> pick(0, st.l);
        std::vector<int> piece(xs.size());
        for (std::size_t p = 0; p < xs.size(); ++p) piece[p] = p % 7 == 3 ? 0 : std::max(1, pick(rng));  // 0: left alone
        for (int lanes : {2, 4}) {
            for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{8}, xs.size()}) {
                const std::size_t stride = static_cast<std::size_t>(k) + 2;
                std::vector<double> vals(n * stride, 12345.0);
                pp::pieceall_many_lanes(lanes, st, piece.data(), xs.data(), n, vals.data(), stride);
                for (std::size_t p = 0; p < n; ++p) {
                    double expected[pp::kMaxOrder + 2];
                    for (double& v : expected) v = 12345.0;
                    if (piece[p] != 0) pp::pieceall(st, piece[p], xs[p], 0, k, expected);
                    for (std::size_t j = 0; j < stride; ++j)
                        ASSERT_TRUE(same_bits(expected[j], vals[p * stride + j]))
                            << "k = " << k << ", " << lanes << " lanes, n = " << n << ", point " << p << " (x = " << show(xs[p])
                            << ", piece " << piece[p] << "), j = " << j << ": " << show(expected[j]) << " vs "
                            << show(vals[p * stride + j]);
                }
            }
        }
    }
}
