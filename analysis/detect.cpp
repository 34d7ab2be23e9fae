// Event detectors: level crossings, extrema and inflection points between two
// neighbouring grid points, the count of extrema, and the table of the
// detectors and of the kinds of event they report.
#include <algorithm>
#include <cmath>

#include "analysis/analysis.h"

namespace analysis {

const KindInfo kKindInfo[kKinds] = {
    {"crossing", " root...: x = %g \tS(x) = %g\n", false},
    {"maximum", " max....: x = %g \tS(x) = %g\n", false},
    {"minimum", " min....: x = %g \tS(x) = %g\n", false},
    {"inflection", " iflp...: x = %g \tS(x) = %g \tS'(x) = %g\n", true},
    {"half-width", " 1/2w.pt: x = %g \tS(x) = %g\n", false},
};

// Crossings read S; extrema S' and S'' (a zero S'' is no extremum);
// inflection points S'' and S''' (a zero S''' is no inflection point).
const Detector kDetectors[] = {
    {"crossing", 0, 0, 2, &Settings::rooton, detect_crossing},
    {"maximum, minimum", 1, 2, 3, &Settings::extron, detect_extremum},
    {"inflection", 2, 3, 4, &Settings::iflon, detect_inflection},
};
const int kDetectorCount = static_cast<int>(sizeof kDetectors / sizeof kDetectors[0]);

// Each detector goes on only on a sign change whose previous quantity is not
// exactly zero: a zero exactly on a grid point is reported at that point and
// must not be found again at the next step.

void detect_crossing(Analysis& an) {
    const PassState& ps = an.ps;
    const double level = ps.level;
    const double dprev = ps.prev0 - level;
    const double dcur = ps.val[0] - level;
    if (!signchange(dprev, dcur) || dprev == 0) return;
    // On the level exactly at this grid point: report the point, no refinement.
    const double xr = dcur == 0 ? ps.x : pp::zbrent(an.st, ps.xprev, ps.x, 0, level);
    // The second number is the level itself, not S evaluated at xr.
    if (ps.firsttime) {
        report_event(an, {1, Kind::crossing, xr, level, 0.0});
        return;
    }
    report_event(an, {2, Kind::halfwidth, xr, level, 0.0});
    // The half-width points nearest to the peak on either side; the first of
    // equal ones.  Comparisons with NaN are false: such a point is on no side.
    Findings& f = an.found;
    if (!f.peak.found) return;
    if (xr < f.peak.x && (!f.left.found || xr > f.left.x)) f.left = {true, xr, level};
    if (xr > f.peak.x && (!f.right.found || xr < f.right.x)) f.right = {true, xr, level};
}

void detect_extremum(Analysis& an) {
    const PassState& ps = an.ps;
    Extrema& ex = an.ex;
    if (!signchange(ps.prev1, ps.val[1]) || ps.prev1 == 0 || ps.val[2] == 0) return;
    const double xr = ps.val[1] == 0 ? ps.x : pp::zbrent(an.st, ps.xprev, ps.x, 1, 0.0);
    const double s = pp::ppvalu(an.st, xr, 0);
    const bool maximum = ps.prev1 > 0;
    ++ex.nextremes;
    if (an.set.hhon) {
        ex.extrsum = ex.extrsum + s;
        // found.peak follows the first maximum whose value maxmax holds: after
        // the first maximum maxmax only rises, so that maximum is the one that
        // raised it last, or the first that equals it once a minimum raised it.
        if (maximum) {
            // The first maximum replaces maxmax whatever its value.
            if (s > ex.maxmax || ex.nomaxmax) {
                ex.maxmax = s;
                ex.nomaxmax = 0;
                an.found.peak = {true, xr, s};
                an.peak_candidate = true;
            } else if (!an.peak_candidate && s == ex.maxmax) {
                an.found.peak = {true, xr, s};
                an.peak_candidate = true;
            }
        } else if (s > ex.maxmax) {
            ex.maxmax = s;  // a minimum above maxmax raises it, also before any maximum
            an.peak_candidate = false;
        }
    }
    report_event(an, {ps.firsttime ? 1 : 2, maximum ? Kind::maximum : Kind::minimum, xr, s, 0.0});
}

void detect_inflection(Analysis& an) {
    const PassState& ps = an.ps;
    if (!signchange(ps.prev2, ps.val[2]) || ps.prev2 == 0 || ps.val[3] == 0) return;
    const double xr = ps.val[2] == 0 ? ps.x : pp::zbrent(an.st, ps.xprev, ps.x, 2, 0.0);
    const double s = pp::ppvalu(an.st, xr, 0);
    const double slope = pp::ppvalu(an.st, xr, 1);
    if (std::isnan(slope)) return;  // a slope that is not a number gives no line
    report_event(an, {ps.firsttime ? 1 : 2, Kind::inflection, xr, s, slope});
}

void count_extrema(Analysis& an) {
    an.found.extrema = an.ex.nextremes;
    report(an.out, " xtremes: N = %d\n", an.ex.nextremes);
}

void report_event(Analysis& an, const Event& e) {
    const KindInfo& kind = kind_info(e.kind);
    if (kind.slope) report(an.out, kind.format, e.x, e.S, e.dS);
    else report(an.out, kind.format, e.x, e.S);
    if (an.found.keep_events) an.found.events.push_back(e);
}

Plan make_plan(const Settings& set, int k) {
    Plan plan;
    plan.first.pass = 1;
    plan.first.rows = true;
    plan.first.level = set.level;
    for (int d = 0; d < kDetectorCount; ++d) {
        const Detector& det = kDetectors[d];
        if (set.*det.on == 0 || k < det.lowest_order) continue;
        plan.first.detectors.push_back(&det);
    }
    for (const Detector* det : plan.first.detectors) {
        plan.first.reads = std::max(plan.first.reads, std::min(det->to + 1, k));
        if (det->from == 0) plan.first.reads_S = true;
        if (det->detect == detect_extremum) plan.count_extrema = true;
    }
    plan.area = set.areaon != 0;
    plan.fourier = set.fouron != 0;
    plan.halfheight = set.hhon != 0;
    return plan;
}

PassPlan half_width_pass(int k, double half) {
    PassPlan pass;
    pass.pass = 2;
    pass.rows = false;
    pass.level = half;
    const Detector& crossing = kDetectors[0];
    if (k >= crossing.lowest_order) pass.detectors.push_back(&crossing);
    pass.reads = std::min(crossing.to + 1, k);
    pass.reads_S = true;
    return pass;
}

}  // namespace analysis
