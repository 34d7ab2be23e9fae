// --peaks: the peak table on curves whose peaks are known in closed form or
// by hand (piecewise linear curves make every field a fraction): the
// prominence model and the bases mode, then the split of overlapping peaks
// (limits at the valleys, clusters, baselines, window and filters).
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "output/summary.h"
#include "support.h"

using testing_support::bcoef_of_polynomial;
using testing_support::make_spline;

namespace {

// The peak table (or with `dips` the dip table, --dips) of the spline over
// [xmin, xmax], with the settings as `configure` leaves them (the split by
// default: drop).
std::vector<analysis::Peak> table_with(const pp::Store& spline, double xmin, double xmax,
                                       const std::function<void(analysis::Settings&)>& configure, bool dips) {
    pp::Store st = spline;
    analysis::Settings set;
    (dips ? set.dipson : set.peakson) = 1;
    set.xmin = xmin;
    set.xmax = xmax;
    set.dx = (xmax - xmin) / 10;
    set.len = 11;
    configure(set);
    output::Collector kept;
    analysis::Analysis an{st, set, kept};
    analysis::passes(an, analysis::make_plan(set, st.k));
    EXPECT_TRUE(dips ? kept.found.dips_run : kept.found.peaks_run);
    return dips ? kept.found.dips : kept.found.peaks;
}

std::vector<analysis::Peak> peaks_with(const pp::Store& spline, double xmin, double xmax,
                                       const std::function<void(analysis::Settings&)>& configure) {
    return table_with(spline, xmin, xmax, configure, false);
}

// The table between the prominence bases (--split bases).
std::vector<analysis::Peak> peaks_of(const pp::Store& spline, double xmin, double xmax, bool bgiven = false, double b = 0.0,
                                     double min_prominence = 0.0, int threads = 1) {
    pp::Store st = spline;
    analysis::Settings set;
    set.split = analysis::Split::bases;
    set.peakson = 1;
    set.min_prominence = min_prominence;
    set.xmin = xmin;
    set.xmax = xmax;
    set.dx = (xmax - xmin) / 10;
    set.len = 11;
    set.bgiven = bgiven;
    set.bglevel = b;
    set.threads = threads;
    output::Collector kept;
    analysis::Analysis an{st, set, kept};
    analysis::passes(an, analysis::make_plan(set, st.k));
    EXPECT_TRUE(kept.found.peaks_run);
    return kept.found.peaks;
}

void expect_width(const analysis::Width& w, double left, double right, const char* what) {
    ASSERT_TRUE(w.left_found && w.right_found) << what;
    EXPECT_NEAR(w.left, left, 1e-14) << what;
    EXPECT_NEAR(w.right, right, 1e-14) << what;
}

// The piecewise linear curve through (0,0) (1,2) (2,1) (3,3) (4,0) (5,0.5).
pp::Store zigzag() { return make_spline(2, {0, 1, 2, 3, 4, 5}, {0, 2, 1, 3, 0, 0.5}); }

}  // namespace

// 1 - x^2 on [-1, 1]: apex (0, 1), bases at the range ends (S = 0), widths
// where 1 - x^2 is 1/2, 1/10, 1/20, area 4/3.
TEST(Peaks, SingleParabola) {
    const pp::Store st = make_spline(3, {-1, 1}, bcoef_of_polynomial(3, {-1, 1}, {1, 0, -1}));
    const auto p = peaks_of(st, -1, 1);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EXACT(0.0, p[0].x);
    EXPECT_EXACT(1.0, p[0].S);
    EXPECT_EXACT(1.0, p[0].prominence);
    EXPECT_EXACT(-1.0, p[0].left_base);
    EXPECT_EXACT(1.0, p[0].right_base);
    expect_width(p[0].width_prominence, -std::sqrt(0.5), std::sqrt(0.5), "half prominence");
    EXPECT_FALSE(p[0].constant_baseline);
    EXPECT_EXACT(1.0, p[0].height);
    expect_width(p[0].fwhm, -std::sqrt(0.5), std::sqrt(0.5), "fwhm");
    expect_width(p[0].w10, -std::sqrt(0.9), std::sqrt(0.9), "w10");
    expect_width(p[0].w5, -std::sqrt(0.95), std::sqrt(0.95), "w5");
    EXPECT_NEAR(p[0].asymmetry, 1.0, 1e-14);
    EXPECT_NEAR(p[0].tailing, 1.0, 1e-14);
    EXPECT_NEAR(p[0].area, 4.0 / 3.0, 1e-15);
}

// Two corner peaks with a valley between: the lower one's right base is the
// valley, the higher one's bases are the lowest points on either side.
TEST(Peaks, TwoPeaksAndAValleyWithASlopedBaseline) {
    const auto p = peaks_of(zigzag(), 0, 5);
    ASSERT_EQ(p.size(), 2u);
    // Apex (1, 2); S rises above 2 again at 2.5, so the right base is the valley (2, 1).
    EXPECT_EXACT(1.0, p[0].x);
    EXPECT_EXACT(0.0, p[0].left_base);
    EXPECT_EXACT(2.0, p[0].right_base);
    EXPECT_EXACT(1.0, p[0].prominence);
    expect_width(p[0].width_prominence, 0.75, 1.5, "half prominence");  // S = 1.5
    // Baseline x/2 through (0, 0) and (2, 1); height 1.5; S - x/2 = 0.75 at 0.5 and 1.5.
    EXPECT_EXACT(0.0, p[0].x0);
    EXPECT_EXACT(1.0, p[0].S1);
    EXPECT_EXACT(1.5, p[0].height);
    expect_width(p[0].fwhm, 0.5, 1.5, "fwhm");
    // S - x/2 = 0.15: 1.5x = 0.15 and 3 - 1.5x = 0.15.
    expect_width(p[0].w10, 0.1, 1.9, "w10");
    EXPECT_NEAR(p[0].asymmetry, 0.9 / 0.9, 1e-14);
    // The area between S and the baseline: 1 + 1.5 - 1.
    EXPECT_NEAR(p[0].area, 1.5, 1e-15);
    // Apex (3, 3): no higher point on either side; bases (0, 0) and (4, 0).
    EXPECT_EXACT(3.0, p[1].x);
    EXPECT_EXACT(0.0, p[1].left_base);
    EXPECT_EXACT(4.0, p[1].right_base);
    EXPECT_EXACT(3.0, p[1].prominence);
    expect_width(p[1].width_prominence, 2.25, 3.5, "half prominence");  // S = 1.5: 1 + 2(x - 2), 3 - 3(x - 3)
}

TEST(Peaks, TableCases) {
    // A plateau maximum on [1, 2] once, at its midpoint.
    {
        const auto p = peaks_of(make_spline(2, {0, 1, 2, 3}, {0, 1, 1, 0}), 0, 3);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EXACT(1.5, p[0].x);
        EXPECT_EXACT(1.0, p[0].prominence);
        expect_width(p[0].fwhm, 0.5, 2.5, "plateau fwhm");
    }
    // The apex of 1 - x^2 with the range cut at 0.5: the right base is the
    // range end (S = 0.75), so the prominence is 0.25.
    {
        const pp::Store st = make_spline(3, {-1, 1}, bcoef_of_polynomial(3, {-1, 1}, {1, 0, -1}));
        const auto p = peaks_of(st, -1, 0.5);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EXACT(0.5, p[0].right_base);
        EXPECT_NEAR(p[0].prominence, 0.25, 1e-15);
        // On a range that ends at the apex, there is no peak: the ends never are.
        EXPECT_TRUE(peaks_of(st, -1, 0).empty());
    }
    // A constant baseline -b -0.5: height 1.5; the 5 % level S = -0.425 lies
    // below the bases (S = 0): both sides censored, and the tailing with them.
    {
        const pp::Store st = make_spline(3, {-1, 1}, bcoef_of_polynomial(3, {-1, 1}, {1, 0, -1}));
        const auto p = peaks_of(st, -1, 1, true, -0.5);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_TRUE(p[0].constant_baseline);
        EXPECT_EXACT(1.5, p[0].height);
        expect_width(p[0].fwhm, -std::sqrt(0.75), std::sqrt(0.75), "fwhm over -b");  // S = 0.25
        EXPECT_FALSE(p[0].w5.left_found || p[0].w5.right_found);
        EXPECT_FALSE(p[0].tailing_found);
        EXPECT_NEAR(p[0].area, 4.0 / 3.0 + 0.5 * 2, 1e-15);
    }
    // A monotone curve: no peak.
    EXPECT_TRUE(peaks_of(make_spline(4, {0, 1, 2}, bcoef_of_polynomial(4, {0, 1, 2}, {0, 1, 0, 0.1})), 0, 2).empty());
    // -(x - 2)^4: the apex is the triple root of S' at the root of S''', exactly 2.
    {
        const auto p = peaks_of(make_spline(5, {0, 3}, {-16, 8, -4, 2, -1}), 0, 3);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EXACT(2.0, p[0].x);
        EXPECT_EXACT(0.0, p[0].S);
    }
    // S exactly 2 on [4.5, 6.75], rounding leaving S'(4.5-) about -4e-16:
    // one peak, at the middle of the plateau.
    {
        const std::vector<double> brek = {3.25, 3.75, 4.0, 4.5, 4.75, 5.0, 6.0, 6.5, 6.5, 6.5, 6.75, 7.25};
        const auto p = peaks_of(make_spline(4, brek, {0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0}), 3.25, 7.25);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EXACT(5.625, p[0].x);
        EXPECT_EXACT(2.0, p[0].S);
    }
    // A curve of 1 plus or minus a unit: the maxima of the pp form are no
    // peaks, none higher than rounding can tell.
    {
        std::vector<double> brek, bcoef;
        for (int i = 0; i <= 50; ++i) brek.push_back(i);
        for (int i = 0; i < 53; ++i) bcoef.push_back(i % 3 == 0 ? 1.0 : i % 3 == 1 ? std::nextafter(1.0, 2.0) : std::nextafter(1.0, 0.0));
        EXPECT_TRUE(peaks_of(make_spline(4, brek, bcoef), 0, 50).empty());
    }
    // S = 1/2 on [2, 3] and the peak at 4.5 (S = 0.875) over -b 0.125: the
    // left half-height point is the end of that interval nearest to the apex.
    {
        const auto p = peaks_of(make_spline(3, {0, 1, 2, 3, 4, 5, 6}, {0, 0.25, 0.5, 0.5, 0.5, 1, 0.5, 0}), 0, 6, true, 0.125);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EXACT(4.5, p[0].x);
        ASSERT_TRUE(p[0].fwhm.left_found);
        EXPECT_EXACT(3.0, p[0].fwhm.left);
    }
    // --min-prominence leaves out the lower peak of the zigzag.
    {
        const auto p = peaks_of(zigzag(), 0, 5, false, 0.0, 1.5);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EXACT(3.0, p[0].x);
    }
}

// Every bit of a peak's record.
bool same_peak(const analysis::Peak& a, const analysis::Peak& b) {
    auto eq = [](double u, double v) { return std::memcmp(&u, &v, sizeof u) == 0; };
    auto width = [&](const analysis::Width& u, const analysis::Width& v) {
        return u.left_found == v.left_found && u.right_found == v.right_found && eq(u.left, v.left) && eq(u.right, v.right);
    };
    const analysis::Integration &i = a.integration, &j = b.integration;
    return eq(a.x, b.x) && eq(a.S, b.S) && eq(a.prominence, b.prominence) && eq(a.left_base, b.left_base) &&
           eq(a.right_base, b.right_base) && width(a.width_prominence, b.width_prominence) && eq(a.x0, b.x0) &&
           eq(a.S0, b.S0) && eq(a.x1, b.x1) && eq(a.S1, b.S1) && eq(a.height, b.height) && width(a.fwhm, b.fwhm) &&
           width(a.w10, b.w10) && width(a.w5, b.w5) && eq(a.asymmetry, b.asymmetry) && eq(a.tailing, b.tailing) &&
           eq(a.area, b.area) && a.below_baseline == b.below_baseline && i.mode == j.mode && eq(i.start, j.start) &&
           eq(i.end, j.end) && eq(i.S0, j.S0) && eq(i.S1, j.S1) && i.cluster == j.cluster &&
           eq(i.area_percent, j.area_percent) && i.valley_ratio_found == j.valley_ratio_found && eq(i.valley_ratio, j.valley_ratio);
}

// Every bit of what --shoulders, --moments and --merit add to a record.
bool same_extras(const analysis::Peak& a, const analysis::Peak& b) {
    auto eq = [](double u, double v) { return std::memcmp(&u, &v, sizeof u) == 0; };
    auto width = [&](const analysis::Width& u, const analysis::Width& v) {
        return u.left_found == v.left_found && u.right_found == v.right_found && eq(u.left, v.left) && eq(u.right, v.right);
    };
    auto point = [&](const analysis::SlopePoint& u, const analysis::SlopePoint& v) {
        return u.found == v.found && eq(u.x, v.x) && eq(u.S, v.S) && eq(u.dS, v.dS);
    };
    const analysis::PeakExtras &x = a.extras.get(), &y = b.extras.get();
    const analysis::Moments &m = x.moments, &n = y.moments;
    const analysis::Merit &f = x.merit, &g = y.merit;
    bool same = m.found == n.found && m.shape_found == n.shape_found && eq(m.m0, n.m0) && eq(m.centroid, n.centroid) &&
                eq(m.variance, n.variance) && eq(m.skewness, n.skewness) && eq(m.excess, n.excess) &&
                width(f.w4_4, g.w4_4) && width(f.tangent, g.tangent) && f.resolution_found == g.resolution_found &&
                eq(f.resolution, g.resolution) && f.plates_found == g.plates_found && eq(f.plates, g.plates) &&
                x.rider == y.rider && x.shoulders.size() == y.shoulders.size() &&
                x.equivalent_width_found == y.equivalent_width_found && eq(x.equivalent_width, y.equivalent_width);
    for (std::size_t k = 0; same && k < x.shoulders.size(); ++k) {
        const analysis::Shoulder &u = x.shoulders[k], &v = y.shoulders[k];
        same = eq(u.x, v.x) && eq(u.S, v.S) && eq(u.dS, v.dS) && u.tail == v.tail && point(u.left, v.left) && point(u.right, v.right);
    }
    return same;
}

// Thousands of peaks shared out among threads: the same table as on one,
// in every mode, with and without the extras (which change no field of
// the table); and on a wave of equal peaks, where every search of the
// bases mode reaches the range ends and the searches share what they
// passed, whatever peak each part of the threads begins with.
TEST(Peaks, TheSameTableOnThreads) {
    std::vector<double> brek, bcoef;
    const int pieces = 30000;
    for (int i = 0; i <= pieces; ++i) brek.push_back(i);
    unsigned r = 7;
    for (int i = 0; i < pieces + 3; ++i) {
        r = r * 1103515245u + 12345u;
        bcoef.push_back((i % 10 == 4 ? 1.0 + (r >> 16) % 1000 / 500.0 : 0.0) + 0.001 * (i % 7));
    }
    std::vector<double> wave_brek, wave_bcoef;
    for (int i = 0; i <= 3000; ++i) wave_brek.push_back(i);
    for (int i = 0; i < 3003; ++i) wave_bcoef.push_back(i % 2);
    const struct {
        pp::Store st;
        double hi;
    } curves[] = {{make_spline(4, brek, bcoef), static_cast<double>(pieces)}, {make_spline(4, wave_brek, wave_bcoef), 3000.0}};
    for (const auto& curve : curves) {
        for (const analysis::Split mode : {analysis::Split::drop, analysis::Split::valley, analysis::Split::skim, analysis::Split::bases}) {
            auto with = [mode](int threads, bool extras = false) {
                return [mode, threads, extras](analysis::Settings& set) {
                    set.split = mode;
                    set.threads = threads;
                    set.skim_ratio = 0.5;
                    set.shoulderson = set.momentson = set.meriton = extras;
                };
            };
            const auto one = peaks_with(curve.st, 0, curve.hi, with(1));
            ASSERT_GT(one.size(), 1000u);
            const auto extras = peaks_with(curve.st, 0, curve.hi, with(1, true));
            for (int threads : {2, 5}) {
                const auto many = peaks_with(curve.st, 0, curve.hi, with(threads));
                ASSERT_EQ(many.size(), one.size()) << threads;
                for (std::size_t n = 0; n < one.size(); ++n) ASSERT_TRUE(same_peak(one[n], many[n])) << n << " " << threads;
                const auto more = peaks_with(curve.st, 0, curve.hi, with(threads, true));
                ASSERT_EQ(more.size(), one.size()) << threads;
                for (std::size_t n = 0; n < one.size(); ++n)
                    ASSERT_TRUE(same_peak(one[n], more[n]) && same_extras(extras[n], more[n])) << n << " " << threads;
            }
        }
    }
}

// ---- the split of overlapping peaks ----------------------------------------

namespace {

using analysis::Split;

// Through (0,0) (1,4.5) (2,3) (3,5.5) (4,2) (5,4.5) (6,3): peaks at 1, 3 and
// 5 on the line x/2, the valleys (2, 3) above it and (4, 2) on it.  So two
// clusters: the peaks at 1 and 3 over x/2 from 0 to 4, the peak at 5 over
// the line through (4, 2) and (6, 3), x/2 too.  Over x/2 the curve is the
// zigzag 0 4 2 4 0 2 0: heights 4, 4, 2; areas 5, 5, 2.
pp::Store sloped_zigzag() { return make_spline(2, {0, 1, 2, 3, 4, 5, 6}, {0, 4.5, 3, 5.5, 2, 4.5, 3}); }

std::function<void(analysis::Settings&)> split(Split mode) {
    return [mode](analysis::Settings& set) { set.split = mode; };
}

void expect_limits(const analysis::Peak& p, double start, double end, std::size_t cluster, const char* what) {
    EXPECT_EXACT(start, p.integration.start) << what;
    EXPECT_EXACT(end, p.integration.end) << what;
    EXPECT_EQ(cluster, p.integration.cluster) << what;
}

}  // namespace

// Each mode on the sloped zigzag, every number by hand.
TEST(Split, TheModesOnASlopedZigzag) {
    const pp::Store st = sloped_zigzag();
    // drop: one baseline a cluster; the first peak's FWHM from 0.5 to the
    // valley, where S - x/2 is exactly half the height.
    {
        const auto p = peaks_with(st, 0, 6, split(Split::drop));
        ASSERT_EQ(p.size(), 3u);
        expect_limits(p[0], 0, 2, 1, "drop 1");
        expect_limits(p[1], 2, 4, 1, "drop 2");
        expect_limits(p[2], 4, 6, 2, "drop 3");
        for (const auto& q : p) {
            EXPECT_EQ(q.integration.mode, Split::drop);
            EXPECT_FALSE(q.below_baseline);
            EXPECT_FALSE(q.constant_baseline);
        }
        EXPECT_EXACT(0.0, p[1].x0);  // the cluster's baseline through its outer limits
        EXPECT_EXACT(4.0, p[1].x1);
        EXPECT_EXACT(2.0, p[1].S1);
        EXPECT_EXACT(1.0, p[1].integration.S0);  // under the peak's own limits
        EXPECT_EXACT(4.0, p[0].height);
        EXPECT_EXACT(4.0, p[1].height);
        EXPECT_EXACT(2.0, p[2].height);
        expect_width(p[0].fwhm, 0.5, 2.0, "drop fwhm 1");
        expect_width(p[1].fwhm, 2.0, 3.5, "drop fwhm 2");
        expect_width(p[2].fwhm, 4.5, 5.5, "drop fwhm 3");
        // 10 % of the height, 0.4: below the valley at 2 on the second peak's left, censored at its limit.
        EXPECT_FALSE(p[1].w10.left_found);
        EXPECT_NEAR(p[1].w10.right, 3.9, 1e-15);
        EXPECT_NEAR(p[0].area, 5.0, 1e-15);
        EXPECT_NEAR(p[1].area, 5.0, 1e-15);
        EXPECT_NEAR(p[2].area, 2.0, 1e-15);
        EXPECT_NEAR(p[0].integration.area_percent, 500.0 / 12.0, 1e-12);
        // The valley (2, 3) is 2 above x/2, the lower of the two peaks 4 above it.
        EXPECT_EXACT(2.0, p[0].integration.valley_ratio);
        EXPECT_EXACT(2.0, p[1].integration.valley_ratio);
        EXPECT_FALSE(p[2].integration.valley_ratio_found);
    }
    // valley: each peak's own line, 3x/2 under the first (height 3, area 6 - 3),
    // 3 - (x - 2)/2 under the second (height 3, area 8 - 5).
    {
        const auto p = peaks_with(st, 0, 6, split(Split::valley));
        ASSERT_EQ(p.size(), 3u);
        EXPECT_EQ(p[0].integration.mode, Split::valley);
        expect_limits(p[1], 2, 4, 1, "valley 2");
        EXPECT_EXACT(3.0, p[0].height);
        EXPECT_EXACT(3.0, p[1].height);
        EXPECT_EXACT(2.0, p[1].x0);
        EXPECT_EXACT(3.0, p[1].S0);
        EXPECT_NEAR(p[0].area, 3.0, 1e-15);
        EXPECT_NEAR(p[1].area, 3.0, 1e-15);
        EXPECT_NEAR(p[2].area, 2.0, 1e-15);
    }
    // bases: the middle peak is the highest, its bases the range ends; the
    // first peak's right base is the valley (2, 3).
    {
        const auto p = peaks_with(st, 0, 6, split(Split::bases));
        ASSERT_EQ(p.size(), 3u);
        EXPECT_EQ(p[1].integration.mode, Split::bases);
        expect_limits(p[0], 0, 2, 1, "bases 1");
        expect_limits(p[1], 0, 4, 1, "bases 2");  // nothing higher on the right: the lowest point, the valley (4, 2)
        EXPECT_EXACT(p[1].left_base, p[1].x0);
        EXPECT_EXACT(p[1].right_base, p[1].x1);
    }
}

// Separated peaks on a sloped background are clusters of their own, as the
// valleys lie on the line through the run's ends; the bases of the middle
// peak reach back to the start and take the first peak into its area.
TEST(Split, SeparatedPeaksOnASlopeAreClustersOfTheirOwn) {
    const pp::Store st = make_spline(2, {0, 1, 2, 3, 4, 5, 6}, {0, 3, 2, 5, 4, 7, 6});  // x + a bump of 2 each
    const auto drop = peaks_with(st, 0, 6, split(Split::drop));
    ASSERT_EQ(drop.size(), 3u);
    for (std::size_t n = 0; n < 3; ++n) {
        expect_limits(drop[n], 2.0 * n, 2.0 * n + 2, n + 1, "drop");
        EXPECT_EXACT(2.0, drop[n].height);
        EXPECT_NEAR(drop[n].area, 2.0, 1e-15);
        EXPECT_FALSE(drop[n].integration.valley_ratio_found);
    }
    const auto bases = peaks_with(st, 0, 6, split(Split::bases));
    EXPECT_EXACT(0.0, bases[1].left_base);
    EXPECT_NEAR(bases[1].area, 4.0, 1e-15);
}

// --window W: a limit further than W from its apex is apex -+ W, S there,
// and ends the cluster: the two peaks of the zigzag 0 4 2 4 0 (apexes 1
// and 3, valley at 2) with W = 0.75 become two clusters over [0.25, 1.75]
// and [2.25, 3.75], each with the baseline S = 1 through its cut limits.
TEST(Split, TheWindowCutsTheLimits) {
    const pp::Store st = make_spline(2, {0, 1, 2, 3, 4}, {0, 4, 2, 4, 0});
    const auto p = peaks_with(st, 0, 4, [](analysis::Settings& set) { set.window = 0.75; });
    ASSERT_EQ(p.size(), 2u);
    expect_limits(p[0], 0.25, 1.75, 1, "window 1");
    expect_limits(p[1], 2.25, 3.75, 2, "window 2");
    EXPECT_EXACT(1.0, p[0].integration.S0);
    EXPECT_EXACT(2.5, p[0].integration.S1);  // 4 - 2 * 0.75 on the way down to the valley
    EXPECT_EXACT(2.5, p[1].integration.S0);
    // In bases mode too: the bases 0 and 4 are cut, the baseline stays the bases' line.
    const auto b = peaks_with(st, 0, 4, [](analysis::Settings& set) {
        set.split = Split::bases;
        set.window = 0.75;
    });
    ASSERT_EQ(b.size(), 2u);
    expect_limits(b[0], 0.25, 1.75, 1, "bases window 1");
    EXPECT_EXACT(0.0, b[0].S0);
    EXPECT_EXACT(b[0].right_base, b[0].x1);
}

// The filters: --min-distance keeps the higher of two apexes closer than
// D (the first of equal ones), --min-height and --min-width leave out
// peaks and the integration is made again with the peaks left.
TEST(Split, FiltersLeaveOutPeaksAndTheRestIsIntegratedAgain) {
    // 0 3 2 4 0 on 0..4: apexes 1 (S 3) and 3 (S 4), valley (2, 2); the same
    // with the second peak on 2..3, apex 2.5.
    const pp::Store wide = make_spline(2, {0, 1, 2, 3, 4}, {0, 3, 2, 4, 0});
    const pp::Store narrow = make_spline(2, {0, 1, 2, 2.5, 3}, {0, 3, 2, 4, 0});
    struct Case {
        const char* what;
        const pp::Store* st;
        std::function<void(analysis::Settings&)> configure;
        std::vector<double> apexes;
        double start, end;  // of the first peak left
    };
    const Case cases[] = {
        {"none", &wide, [](analysis::Settings&) {}, {1, 3}, 0, 2},
        {"distance 2: not closer", &wide, [](analysis::Settings& set) { set.min_distance = 2; }, {1, 3}, 0, 2},
        {"distance 2.5: the higher", &wide, [](analysis::Settings& set) { set.min_distance = 2.5; }, {3}, 0, 4},
        // Heights over the baseline 0: 3 and 4; without the first the
        // second's limits are its bases.
        {"height 3", &wide, [](analysis::Settings& set) { set.min_height = 3; }, {1, 3}, 0, 2},
        {"height 3.5", &wide, [](analysis::Settings& set) { set.min_height = 3.5; }, {3}, 0, 4},
        {"prominence 1.5 and height 3.5", &wide, [](analysis::Settings& set) {
             set.min_prominence = 1.5;
             set.min_height = 3.5;
         }, {3}, 0, 4},
        // FWHM: the first from 0.5 and censored on the right (S is 2 at its
        // limit 2, above 1.5), so at least 1.5; the second from its limit 2
        // (S = 2 there, half its height) to 2.75.
        {"width 0.75", &narrow, [](analysis::Settings& set) { set.min_width = 0.75; }, {1, 2.5}, 0, 2},
        // Alone, the first peak's cluster has the baseline x through (0, 0)
        // and (2, 2): height 2, FWHM from 0.5 to 1.5, 1.
        {"width 1", &narrow, [](analysis::Settings& set) { set.min_width = 1; }, {1}, 0, 2},
        {"width 1.5", &narrow, [](analysis::Settings& set) { set.min_width = 1.5; }, {}, 0, 0},
    };
    for (const Case& c : cases) {
        const auto p = peaks_with(*c.st, 0, c.st == &wide ? 4 : 3, c.configure);
        ASSERT_EQ(p.size(), c.apexes.size()) << c.what;
        for (std::size_t n = 0; n < p.size(); ++n) EXPECT_EXACT(c.apexes[n], p[n].x) << c.what;
        if (!p.empty()) expect_limits(p[0], c.start, c.end, 1, c.what);
    }
    const auto alone = peaks_with(narrow, 0, 3, [](analysis::Settings& set) { set.min_width = 1; });
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EXACT(2.0, alone[0].height);
    expect_width(alone[0].fwhm, 0.5, 1.5, "alone");
}

// A curve that dips below its baseline between the limits says so, and its
// area is the plain integral: the zigzag 0 4 2 4 0 over -b 1 is one cluster
// (its valley 2 lies above 1), and near 0 the first peak's limits hold S < 1.
TEST(Split, BelowTheBaselineIsSaid) {
    const pp::Store st = make_spline(2, {0, 1, 2, 3, 4}, {0, 4, 2, 4, 0});
    const auto p = peaks_with(st, 0, 4, [](analysis::Settings& set) {
        set.bgiven = 1;
        set.bglevel = 1.0;
    });
    ASSERT_EQ(p.size(), 2u);
    EXPECT_TRUE(p[0].constant_baseline);
    EXPECT_TRUE(p[0].below_baseline);
    EXPECT_EXACT(3.0, p[0].height);
    // The integral of S - 1 over [0, 2]: 5 - 2.
    EXPECT_NEAR(p[0].area, 3.0, 1e-15);
    EXPECT_EQ(p[0].integration.cluster, p[1].integration.cluster);  // the valley 2 is above 1
}

namespace {

// S and S' on piece i at x, in long double from the Taylor coefficients of
// the pp form (11 more bits than the double chains of the tool).
long double value_ld(const pp::Store& st, int i, long double x, int j) {
    const long double h = x - st.brek[i];
    long double v = 0.0L;
    for (int m = st.k; m > j; --m) v = v * h / (m - j) + st.coef(m, i);
    return v;
}

int piece_of(const pp::Store& st, double x) { return analysis::piece_from(st, x); }

}  // namespace

// A rider on an exponential tail: 10 x e^(1 - x), its maximum 10 at 1 and
// its tail e^-x, with a Gaussian of height 0.3 at 6 on it (width 0.25),
// sampled at the Greville abscissae of knots 0.05 apart (a smooth spline of
// that shape).  With --split skim the rider is cut off by the tangent from
// the valley v before it: its end u solves S(u) - S(v) - S'(u)(u - v) = 0,
// to the last bits (the sign changes between the doubles next to u); the
// line lies under the curve between them; the parent keeps the rest of the
// rider's drop region, so the two areas add up to the drop areas.
TEST(Split, TheSkimsTangentTouchesTheCurve) {
    std::vector<double> brek;
    for (int i = 0; i <= 240; ++i) brek.push_back(i * 0.05);
    std::vector<double> knots = {0, 0, 0, 0};
    for (int i = 1; i < 240; ++i) knots.push_back(brek[i]);
    for (int i = 0; i < 4; ++i) knots.push_back(12);
    auto f = [](double x) { return 10 * x * std::exp(1 - x) + 0.3 * std::exp(-0.5 * std::pow((x - 6) / 0.25, 2)); };
    std::vector<double> bcoef;
    for (std::size_t i = 0; i + 4 < knots.size(); ++i) bcoef.push_back(f((knots[i + 1] + knots[i + 2] + knots[i + 3]) / 3));
    const pp::Store st = make_spline(4, brek, bcoef);
    const auto drop = peaks_with(st, 0, 12, split(Split::drop));
    const auto skim = peaks_with(st, 0, 12, split(Split::skim));
    ASSERT_EQ(drop.size(), 2u);
    ASSERT_EQ(skim.size(), 2u);
    const analysis::Peak &parent = skim[0], &rider = skim[1];
    EXPECT_EQ(parent.integration.mode, Split::drop);
    EXPECT_EQ(rider.integration.mode, Split::skim);
    const double v = rider.integration.start, u = rider.integration.end;
    EXPECT_EXACT(drop[1].integration.start, v);  // the valley
    EXPECT_GT(u, rider.x);
    EXPECT_LT(u, drop[1].integration.end);
    EXPECT_EXACT(drop[1].integration.end, parent.integration.end);
    // The tangent's equation in long double from the pieces: a sign change
    // between the neighbouring doubles of u.
    const long double Sv = value_ld(st, piece_of(st, v), v, 0);
    auto g = [&](double w) {
        const int i = piece_of(st, w);
        return value_ld(st, i, w, 0) - Sv - value_ld(st, i, w, 1) * (static_cast<long double>(w) - v);
    };
    const double below = std::nextafter(u, 0.0), above = std::nextafter(u, 12.0);
    EXPECT_TRUE((g(below) > 0 && g(above) <= 0) || (g(below) >= 0 && g(above) < 0))
        << static_cast<double>(g(below)) << " " << static_cast<double>(g(u)) << " " << static_cast<double>(g(above));
    EXPECT_EXACT(v, rider.x0);
    EXPECT_EXACT(u, rider.x1);
    EXPECT_FALSE(rider.below_baseline);
    EXPECT_GT(rider.area, 0.0);
    EXPECT_LT(rider.area, drop[1].area);
    EXPECT_NEAR(parent.area + rider.area, drop[0].area + drop[1].area, 1e-12 * drop[0].area);
    // Without skim ratio room for it, no skim.
    const auto none = peaks_with(st, 0, 12, [](analysis::Settings& set) {
        set.split = Split::skim;
        set.skim_ratio = 0.001;  // the rider is some 0.05 above its valley, the parent 10 high
    });
    EXPECT_EQ(none[1].integration.mode, Split::drop);
}

// ---- dips, shoulders, moments, figures of merit --------------------------------

namespace {

// The dip table of the spline (--dips), with the settings as `configure` leaves them.
std::vector<analysis::Peak> dips_with(const pp::Store& spline, double xmin, double xmax,
                                      const std::function<void(analysis::Settings&)>& configure) {
    return table_with(spline, xmin, xmax, configure, true);
}

// The spline of -S: its B-coefficients negated, converted as the tool converts.
pp::Store negated(int k, const std::vector<double>& brek, std::vector<double> bcoef) {
    for (double& c : bcoef) c = -c;
    return make_spline(k, brek, bcoef);
}

std::function<void(analysis::Settings&)> everything(analysis::Split mode, bool bgiven, double b) {
    return [=](analysis::Settings& set) {
        set.split = mode;
        set.skim_ratio = 0.5;
        set.bgiven = bgiven;
        set.bglevel = b;
        set.shoulderson = set.momentson = set.meriton = 1;
        set.t0given = 1;
        set.t0 = -1.0;
    };
}

}  // namespace

// The dips of S are the peaks of -S with the signs of S: every field, of
// the table and of the extras, the same double (negated where it is a
// value or a slope of S), on curves of orders 2 to 5 and in every split
// mode, the background of -b B the continuum B (for -S: -B).
TEST(Dips, AreThePeaksOfMinusSWithTheSignsOfS) {
    struct Curve {
        int k;
        std::vector<double> brek, bcoef;
    };
    std::vector<Curve> curves = {{2, {0, 1, 2, 3, 4, 5}, {3, 1, 2, 0, 3, 2.5}}};
    for (const int k : {3, 4, 5}) {
        Curve c{k, {}, testing_support::lcg_coefficients(40 + k - 1, 11u * k)};
        for (int i = 0; i <= 40; ++i) c.brek.push_back(0.25 * i);
        curves.push_back(c);
    }
    for (const Curve& c : curves) {
        const pp::Store S = make_spline(c.k, c.brek, c.bcoef), minus = negated(c.k, c.brek, c.bcoef);
        const double hi = c.brek.back();
        for (const Split mode : {Split::drop, Split::valley, Split::skim, Split::bases}) {
            for (const bool bgiven : {false, true}) {
                SCOPED_TRACE(testing::Message() << "order " << c.k << " mode " << analysis::split_name(mode) << " -b " << bgiven);
                const auto dips = dips_with(S, 0, hi, everything(mode, bgiven, 0.5));
                const auto peaks = peaks_with(minus, 0, hi, everything(mode, bgiven, -0.5));
                ASSERT_EQ(dips.size(), peaks.size());
                ASSERT_FALSE(dips.empty());
                for (std::size_t n = 0; n < dips.size(); ++n) {
                    analysis::Peak p = peaks[n];
                    // The signs of S.
                    p.S = -p.S;
                    p.left_base_S = -p.left_base_S;
                    p.right_base_S = -p.right_base_S;
                    p.S0 = -p.S0;
                    p.S1 = -p.S1;
                    p.integration.S0 = -p.integration.S0;
                    p.integration.S1 = -p.integration.S1;
                    for (analysis::Shoulder& sh : p.extras.make().shoulders) {
                        sh.S = -sh.S;
                        sh.dS = -sh.dS;
                        for (analysis::SlopePoint* q : {&sh.left, &sh.right}) q->S = -q->S, q->dS = -q->dS;
                    }
                    auto zero_free = [](analysis::Peak q) {  // -0 and 0 are one value here
                        for (double* v : {&q.S, &q.S0, &q.S1, &q.integration.S0, &q.integration.S1, &q.left_base_S, &q.right_base_S})
                            *v = *v + 0.0;
                        return q;
                    };
                    EXPECT_TRUE(same_peak(zero_free(dips[n]), zero_free(p))) << n;
                    p.extras.make().equivalent_width_found = dips[n].extras->equivalent_width_found;  // the dips' own
                    p.extras.make().equivalent_width = dips[n].extras->equivalent_width;
                    EXPECT_TRUE(same_extras(dips[n], p)) << n;
                    EXPECT_EXACT(p.left_base_S, dips[n].left_base_S);
                }
            }
        }
    }
}

// The moments in closed form: 1 - x^2 on [-1, 1] (area 4/3, variance 1/5,
// excess 3/35 / (1/5)^2 - 3 = -6/7), and the triangle through (0, 0),
// (1, 2), (3, 0) (the triangular distribution a = 0, c = 1, b = 3: mean
// 4/3, variance (a^2 + b^2 + c^2 - ab - ac - bc)/18 = 7/18, skewness
// sqrt(2) (a + b - 2c)(2a - b - c)(a - 2b + c) / (5 (7)^1.5) = 4 sqrt(2) / 7^1.5,
// excess -3/5).
TEST(Moments, InClosedForm) {
    const pp::Store parabola = make_spline(3, {-1, 0.25, 1}, bcoef_of_polynomial(3, {-1, 0.25, 1}, {1, 0, -1}));
    auto on = [](analysis::Settings& set) { set.momentson = 1; };
    auto p = peaks_with(parabola, -1, 1, on);
    ASSERT_EQ(p.size(), 1u);
    const analysis::Moments& m = p[0].extras->moments;
    ASSERT_TRUE(m.found && m.shape_found);
    EXPECT_EXACT(p[0].area, m.m0);
    EXPECT_NEAR(m.m0, 4.0 / 3.0, 1e-15);
    EXPECT_NEAR(m.centroid, 0.0, 1e-15);
    EXPECT_NEAR(m.variance, 0.2, 1e-15);
    EXPECT_NEAR(m.skewness, 0.0, 1e-14);
    EXPECT_NEAR(m.excess, -6.0 / 7.0, 1e-14);
    const pp::Store triangle = make_spline(2, {0, 1, 2, 3}, {0, 2, 1, 0});
    p = peaks_with(triangle, 0, 3, on);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_NEAR(p[0].extras->moments.m0, 3.0, 1e-15);
    EXPECT_NEAR(p[0].extras->moments.centroid, 4.0 / 3.0, 1e-15);
    EXPECT_NEAR(p[0].extras->moments.variance, 7.0 / 18.0, 1e-15);
    EXPECT_NEAR(p[0].extras->moments.skewness, 4.0 * std::sqrt(2.0) / std::pow(7.0, 1.5), 1e-14);
    EXPECT_NEAR(p[0].extras->moments.excess, -0.6, 1e-14);
    // Without --moments nothing is made.
    EXPECT_FALSE(peaks_with(triangle, 0, 3, [](analysis::Settings&) {})[0].extras);
}

// The figures of merit of x^2 (2 - x)^2 on [0, 2] (the bump (1 - u^2)^2 at
// 1): its inflection points at u = -+1/sqrt(3), S = 4/9, S' = +-8/(3 sqrt 3),
// whose tangents meet the baseline 0 at u = -+(1/sqrt 3 + sqrt(3)/6) =
// -+sqrt(3)/2; its FWHM where (1 - u^2)^2 = 1/2, its width at 4.4 % where it
// is 0.044; the plates 5.54 ((1 - t0)/fwhm)^2 and the retention factor
// (1 - t0)/t0 with t0 = 0.25.
TEST(Merit, OfABumpByHand) {
    const std::vector<double> brek = {0, 0.5, 1.25, 2};
    const pp::Store bump = make_spline(5, brek, bcoef_of_polynomial(5, brek, {0, 0, 4, -4, 1}));
    const auto p = peaks_with(bump, 0, 2, [](analysis::Settings& set) {
        set.meriton = 1;
        set.t0given = 1;
        set.t0 = 0.25;
    });
    ASSERT_EQ(p.size(), 1u);
    const analysis::Merit& m = p[0].extras->merit;
    expect_width(m.tangent, 1 - std::sqrt(3.0) / 2, 1 + std::sqrt(3.0) / 2, "tangent width");
    const double fwhm = 2 * std::sqrt(1 - std::sqrt(0.5)), w44 = 2 * std::sqrt(1 - std::sqrt(0.044));
    EXPECT_NEAR(p[0].fwhm.width(), fwhm, 1e-14);
    expect_width(m.w4_4, 1 - w44 / 2, 1 + w44 / 2, "w4_4");
    ASSERT_TRUE(m.plates_found && m.retention_factor_found);
    EXPECT_NEAR(m.plates, 5.54 * (0.75 / fwhm) * (0.75 / fwhm), 1e-12);
    EXPECT_NEAR(m.retention_factor, 3.0, 1e-15);
    EXPECT_FALSE(m.resolution_found || m.selectivity_found);  // no neighbour
}

// The equivalent width against the closed form of each piece: on a linear
// piece S = s0 + s1 t under the line C = c0 + c1 t the integral of
// (C - S)/C is H - (s1/c1) H - (s0 - s1 c0/c1) ln(1 + c1 H/c0)/c1, taken in
// long double.  The V (0, 2) (1, 1) (2, 20) under C = 2 + 9x, the
// continuum through its ends (c1 H/c0 = 4.5 and 9/11: the logarithm's
// closed form), and the same V raised by 1000 (c1 H/c0 below 0.01: the
// series of its remainder); and over -b B, where C is constant, the area
// over B.
TEST(Dips, TheEquivalentWidthInClosedForm) {
    auto piece = [](long double s0, long double s1, long double c0, long double c1, long double H) {
        return H - (s1 / c1) * H - (s0 - s1 * c0 / c1) * std::log1p(c1 * H / c0) / c1;
    };
    for (const double lift : {0.0, 1000.0}) {
        const pp::Store v = make_spline(2, {0, 1, 2}, {2 + lift, 1 + lift, 20 + lift});
        const auto d = dips_with(v, 0, 2, [](analysis::Settings&) {});
        ASSERT_EQ(d.size(), 1u);
        ASSERT_TRUE(d[0].extras->equivalent_width_found);
        const long double c0 = 2 + lift;
        const long double want = piece(2 + lift, -1, c0, 9, 1) + piece(1 + lift, 19, c0 + 9, 9, 1);
        EXPECT_NEAR(d[0].extras->equivalent_width, static_cast<double>(want), 1e-15 * (1 + static_cast<double>(want))) << lift;
    }
    const pp::Store v = make_spline(2, {0, 1, 2}, {2, 1, 20});
    const auto d = dips_with(v, 0, 2, [](analysis::Settings& set) {
        set.bgiven = 1;
        set.bglevel = 25;
    });
    ASSERT_EQ(d.size(), 1u);
    EXPECT_TRUE(d[0].constant_baseline);
    EXPECT_EXACT(25.0, d[0].S0);
    EXPECT_NEAR(d[0].area, 50 - 1.5 - 10.5, 1e-13);
    EXPECT_NEAR(d[0].extras->equivalent_width, d[0].area / 25, 1e-15);
    // A continuum that is not positive at a limit gives none.
    const auto below = dips_with(v, 0, 2, [](analysis::Settings& set) {
        set.bgiven = 1;
        set.bglevel = -1;
    });
    ASSERT_EQ(below.size(), 1u);
    EXPECT_FALSE(below[0].extras->equivalent_width_found);
}
