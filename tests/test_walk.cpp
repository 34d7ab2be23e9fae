// The walk of analysis/walk.h against the plain sequence of evaluations: one
// bracket, and k ppvalu calls a point in order, bit for bit.  The table of a
// spline at given abscissae on one thread and many; the run's walk behind a
// walk ahead, stopped at any point, with and without searches between the
// points.  Splines with jumps and repeated breakpoints; abscissae on
// breakpoints, decreasing, outside the range and not numbers.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/walk.h"
#include "support.h"

using testing_support::make_spline;
using testing_support::show;

namespace {

// Order k on 0..l with the breakpoint l/2 given k times (S jumps there) and
// 1 given twice; random coefficients.
pp::Store jumpy(int k, int l, unsigned seed) {
    std::vector<double> brek;
    for (int i = 0; i <= l; ++i) {
        brek.push_back(i);
        if (i == 1) brek.push_back(i);
        if (i == l / 2)
            for (int r = 1; r < k; ++r) brek.push_back(i);
    }
    return make_spline(k, brek, testing_support::lcg_coefficients(brek.size() - 1 + k - 1, seed));
}

// The rows of xs as a run's first pass makes them the plain way: x, then
// ppvalu(st, br, x, j) for j = 0..k-1, all from one bracket; br is left as
// the searches leave it.
std::vector<double> plain_rows(const pp::Store& st, pp::Bracket& br, const std::vector<double>& xs) {
    std::vector<double> rows;
    for (const double x : xs) {
        rows.push_back(x);
        for (int j = 0; j < st.k; ++j) rows.push_back(pp::ppvalu(st, br, x, j));
    }
    return rows;
}

// Abscissae of several parts of the table: a grid on the quarters (every
// fourth point a breakpoint), the same grid backwards, every breakpoint
// again and again with NaN between (no point strictly inside a piece: a
// part there is never in step with the run), and points outside the range.
std::vector<std::vector<double>> abscissa_sets(int l) {
    std::vector<std::vector<double>> sets(4);
    const int n = 3 * static_cast<int>(analysis::kTablePart) + 1234;
    for (int m = 0; m < n; ++m) sets[0].push_back(-0.5 + (l + 1.0) * m / (n - 1));
    for (int m = 0; m < n; ++m) sets[1].push_back((l + 0.5) - 0.25 * (m % (4 * l + 4)));
    for (int m = 0; sets[2].size() < static_cast<std::size_t>(n); ++m) {
        for (int i = 0; i <= l; ++i) sets[2].push_back(m % 2 == 0 ? i : l - i);
        sets[2].push_back(NAN);
    }
    for (int m = 0; m < n; ++m) {
        const double x = m % 5 == 0 ? -3.0 - m : m % 5 == 1 ? l + 7.0 + m : m % 5 == 2 ? INFINITY : m % 5 == 3 ? NAN : 0.5 * (m % (2 * l));
        sets[3].push_back(x);
    }
    return sets;
}

bool same_rows(const std::vector<double>& a, const std::vector<double>& b, std::string& where, int width) {
    if (a.size() != b.size()) {
        where = "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) {
            where = "row " + std::to_string(i / width) + " column " + std::to_string(i % width) + ": " + show(a[i]) + " vs " + show(b[i]);
            return false;
        }
    }
    return true;
}

}  // namespace

TEST(Walk, TableIsThePlainSequenceOfEvaluationsOnEveryThreadCount) {
    for (int k : {1, 2, 4, 7, 23}) {
        const pp::Store st = jumpy(k, 12, 3u + k);
        for (const std::vector<double>& xs : abscissa_sets(12)) {
            pp::Bracket plain;
            const std::vector<double> expected = plain_rows(st, plain, xs);
            for (int threads : {1, 2, 3, 8}) {
                std::vector<double> got(xs.size() * (k + 1), NAN);
                analysis::table(st, pp::Bracket{}, xs.data(), static_cast<long long>(xs.size()), got.data(), threads);
                std::string where;
                EXPECT_TRUE(same_rows(expected, got, where, k + 1)) << "k = " << k << ", threads " << threads << ", " << where;
            }
        }
    }
}

// A table from a bracket other than the start: a point on a breakpoint
// takes the piece that bracket leads to.
TEST(Walk, TableStartsFromTheBracketGiven) {
    const pp::Store st = jumpy(3, 12, 9);
    std::vector<double> xs(2 * analysis::kTablePart + 5, 6.0);  // the breakpoint of the jump, over and over
    for (int ilo : {1, 5, 6, 11}) {
        pp::Bracket plain{ilo, 0};
        const std::vector<double> expected = plain_rows(st, plain, xs);
        std::vector<double> got(xs.size() * 4, NAN);
        analysis::table(st, pp::Bracket{ilo, 0}, xs.data(), static_cast<long long>(xs.size()), got.data(), 3);
        std::string where;
        EXPECT_TRUE(same_rows(expected, got, where, 4)) << "from ilo " << ilo << ": " << where;
    }
}

// The run's walk behind a walk ahead of it, stopped before each point in
// turn: the rows of the points walked, the bracket and the count are those
// of the plain sequence.  With `every`, a search between the points (as the
// detectors' refinements make them) moves the run's bracket, and every
// point is checked; without, the run searches only up to the first point
// strictly inside a piece i < l.
TEST(Walk, FollowStoppedAnywhereIsThePlainSequence) {
    const pp::Store st = jumpy(4, 10, 5);
    const std::vector<std::vector<double>> blocks = {
        {5.0, 5.0, 2.0, 1.0, 1.0, 3.25, 4.0, 5.0, 5.0, 9.5, 10.0, 10.0, 0.0, 5.0, 1.0, 7.75, 5.0},
        {NAN, 1.0, NAN, 5.0, 5.0, 10.0, 4.5, 4.0, 6.0, 5.0, 1.0, 2.0, -1.0, 5.0},
        {0.5, 5.0, 5.0, 10.0, 9.0, 1.0},
    };
    const int k = st.k;
    for (const std::vector<double>& xs : blocks) {
        const long long count = static_cast<long long>(xs.size());
        for (bool every : {false, true}) {
            analysis::Ahead ahead;
            std::vector<double> rows(xs.size() * k, NAN), x_put(xs.size(), NAN);
            analysis::walk_ahead(
                st, pp::Bracket{}, count, every, [&xs](long long n) { return xs[n]; }, rows.data(),
                static_cast<std::size_t>(k), [&x_put](long long n, double x) { x_put[n] = x; }, ahead);
            for (long long stop = 0; stop <= count; ++stop) {
                std::vector<double> walked = rows;
                pp::Bracket br{9, 0}, plain{9, 0};  // the run's bracket: not the walk ahead's
                std::vector<double> expected;
                for (long long n = 0; n < stop; ++n) {
                    for (int j = 0; j < k; ++j) expected.push_back(pp::ppvalu(st, plain, xs[n], j));
                    if (every) pp::ppvalu(st, plain, xs[n] - 0.5, 0);
                }
                long long asked = 0;
                const long long got = analysis::follow(
                    st, br, ahead, count, every, [&asked, stop] { return asked++ == stop; }, [&xs](long long n) { return xs[n]; },
                    [&walked, k](long long n) { return &walked[n * k]; }, [](long long) {},
                    [&](long long n) {
                        if (every) pp::ppvalu(st, br, xs[n] - 0.5, 0);
                    });
                ASSERT_EQ(got, stop);
                walked.resize(static_cast<std::size_t>(stop) * k);
                std::string where;
                EXPECT_TRUE(same_rows(expected, walked, where, k)) << "every " << every << ", stopped at " << stop << ": " << where;
                EXPECT_EQ(br.ilo, plain.ilo) << "every " << every << ", stopped at " << stop;
                EXPECT_EQ(br.ihi, plain.ihi) << "every " << every << ", stopped at " << stop;
            }
            for (long long n = 0; n < count; ++n)
                EXPECT_EQ(std::memcmp(&x_put[n], &xs[n], sizeof(double)), 0) << "every " << every << ", point " << n;
        }
    }
}
