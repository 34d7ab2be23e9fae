// --peaks: the peak table on curves whose peaks are known in closed form or
// by hand (piecewise linear curves make every field a fraction).
#include <cmath>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "output/summary.h"
#include "support.h"

using testing_support::bcoef_of_polynomial;
using testing_support::make_spline;

namespace {

std::vector<analysis::Peak> peaks_of(const pp::Store& spline, double xmin, double xmax, bool bgiven = false, double b = 0.0,
                                     double min_prominence = 0.0, int threads = 1) {
    pp::Store st = spline;
    analysis::Settings set;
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

// Thousands of peaks shared out among threads: the same table as on one.
TEST(Peaks, TheSameTableOnThreads) {
    std::vector<double> brek, bcoef;
    const int pieces = 30000;
    for (int i = 0; i <= pieces; ++i) brek.push_back(i);
    unsigned r = 7;
    for (int i = 0; i < pieces + 3; ++i) {
        r = r * 1103515245u + 12345u;
        bcoef.push_back((i % 10 == 4 ? 1.0 + (r >> 16) % 1000 / 500.0 : 0.0) + 0.001 * (i % 7));
    }
    const pp::Store st = make_spline(4, brek, bcoef);
    const auto one = peaks_of(st, 0, pieces);
    ASSERT_GT(one.size(), 2000u);
    for (int threads : {2, 5}) {
        const auto many = peaks_of(st, 0, pieces, false, 0.0, 0.0, threads);
        ASSERT_EQ(many.size(), one.size()) << threads;
        for (std::size_t n = 0; n < one.size(); ++n) {
            EXPECT_EXACT(one[n].x, many[n].x);
            EXPECT_EXACT(one[n].fwhm.left, many[n].fwhm.left);
            EXPECT_EXACT(one[n].w5.right, many[n].w5.right);
            EXPECT_EXACT(one[n].area, many[n].area);
        }
    }
}
