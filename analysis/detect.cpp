// Event detectors: level crossings, extrema and inflection points between two
// neighbouring grid points, the count of extrema, the registry of the
// detectors and of the kinds of event they report, and the plans.
#include <algorithm>
#include <cmath>

#include "analysis/analysis.h"

namespace analysis {

const KindInfo kKindInfo[kKinds] = {
    {"crossing", " root...: x = %s \tS(x) = %s\n", false},
    {"maximum", " max....: x = %s \tS(x) = %s\n", false},
    {"minimum", " min....: x = %s \tS(x) = %s\n", false},
    {"inflection", " iflp...: x = %s \tS(x) = %s \tS'(x) = %s\n", true},
    {"half-width", " 1/2w.pt: x = %s \tS(x) = %s\n", false},
};

// Crossings read S; extrema S' and S'' (a zero S'' is no extremum);
// inflection points S'' and S''' (a zero S''' is no inflection point).
const Detector kDetectors[] = {
    {"crossing", 0, 0, 2, &Settings::rooton, false, true, detect_crossing, take_crossing},
    {"maximum, minimum", 1, 2, 3, &Settings::extron, true, false, detect_extremum, take_extremum},
    {"inflection", 2, 3, 4, &Settings::iflon, false, false, detect_inflection, take_inflection},
};
const int kDetectorCount = static_cast<int>(sizeof kDetectors / sizeof kDetectors[0]);

// Each detector goes on only on a sign change whose previous quantity is not
// exactly zero: a zero exactly on a grid point is reported at that point and
// must not be found again at the next step.

namespace {

// A crossing, or in the second pass a half-width point: reported, and the
// half-width points nearest to the peak on either side kept; the first of
// equal ones.  An interval on the half height (--exact) is a half-width
// point at its end nearest to the peak, whichever way the grid walks, and
// is reported there (x_end the other end).  Comparisons with NaN are false:
// such a point is on no side.
void keep_crossing(Analysis& an, Event e) {
    FwhmFinding& f = an.fwhm;
    if (e.kind == Kind::halfwidth && f.peak.found && e.interval) {
        const double lo = std::fmin(e.x, e.x_end), hi = std::fmax(e.x, e.x_end);
        const bool left_of_peak = hi < f.peak.x;
        e.x = left_of_peak ? hi : lo;
        e.x_end = left_of_peak ? lo : hi;
    }
    report_event(an, e);
    if (e.kind != Kind::halfwidth || !f.peak.found) return;
    if (e.x < f.peak.x && (!f.left.found || e.x > f.left.x)) f.left = {true, e.x, e.S};
    if (e.x > f.peak.x && (!f.right.found || e.x < f.right.x)) f.right = {true, e.x, e.S};
}

// An extremum of value s at e.x: counted, the bookkeeping of the half-height
// step, then reported.
void keep_extremum(Analysis& an, Event e, bool maximum) {
    Extrema& ex = an.ex;
    const double s = e.S;
    ++ex.nextremes;
    if (an.set.hhon) {
        ex.extrsum = ex.extrsum + s;
        // fwhm.peak follows the first maximum whose value maxmax holds: after
        // the first maximum maxmax only rises, so that maximum is the one that
        // raised it last, or the first that equals it once a minimum raised it.
        if (maximum) {
            // The first maximum replaces maxmax whatever its value.
            if (s > ex.maxmax || ex.nomaxmax) {
                ex.maxmax = s;
                ex.nomaxmax = 0;
                an.fwhm.peak = {true, e.x, s};
                an.peak_candidate = true;
            } else if (!an.peak_candidate && s == ex.maxmax) {
                an.fwhm.peak = {true, e.x, s};
                an.peak_candidate = true;
            }
        } else if (s > ex.maxmax) {
            ex.maxmax = s;  // a minimum above maxmax raises it, also before any maximum
            an.peak_candidate = false;
        }
    }
    e.kind = maximum ? Kind::maximum : Kind::minimum;
    report_event(an, e);
}

// Whether a zero of the function with these signs around it (0 beyond a
// range end) is a sign change: inside the range both signs are known and
// differ; at a range end the zero is the last point seen and counts.
bool changes_sign(int before, int after) { return before != after && (before != 0 || after != 0); }

}  // namespace

void detect_crossing(Analysis& an) {
    const PassState& ps = an.ps;
    const double level = ps.level;
    const double dprev = ps.prev[0] - level;
    const double dcur = ps.val[0] - level;
    if (!signchange(dprev, dcur) || dprev == 0) return;
    // On the level exactly at this grid point: report the point, no refinement.
    const double xr = dcur == 0 ? ps.x : pp::zbrent(an.st, an.br, ps.xprev, ps.x, 0, level);
    // The second number is the level itself, not S evaluated at xr.
    keep_crossing(an, {ps.firsttime ? 1 : 2, ps.firsttime ? Kind::crossing : Kind::halfwidth, xr, level, 0.0});
}

void detect_extremum(Analysis& an) {
    const PassState& ps = an.ps;
    if (!signchange(ps.prev[1], ps.val[1]) || ps.prev[1] == 0 || ps.val[2] == 0) return;
    const double xr = ps.val[1] == 0 ? ps.x : pp::zbrent(an.st, an.br, ps.xprev, ps.x, 1, 0.0);
    const double s = pp::ppvalu(an.st, an.br, xr, 0);
    keep_extremum(an, {ps.firsttime ? 1 : 2, Kind::maximum, xr, s, 0.0}, ps.prev[1] > 0);
}

void detect_inflection(Analysis& an) {
    const PassState& ps = an.ps;
    if (!signchange(ps.prev[2], ps.val[2]) || ps.prev[2] == 0 || ps.val[3] == 0) return;
    const double xr = ps.val[2] == 0 ? ps.x : pp::zbrent(an.st, an.br, ps.xprev, ps.x, 2, 0.0);
    const double s = pp::ppvalu(an.st, an.br, xr, 0);
    const double slope = pp::ppvalu(an.st, an.br, xr, 1);
    if (std::isnan(slope)) return;  // a slope that is not a number gives no line
    report_event(an, {ps.firsttime ? 1 : 2, Kind::inflection, xr, s, slope});
}

namespace {
// S^(j) at an event's x on the piece that holds it.
double value_of(const pp::Store& st, const Event& e, int j) {
    return e.piece > 0 ? pp::pieceval(st, e.piece, e.x, j) : value_at(st, e.x, j);
}
}  // namespace

void take_crossing(Analysis& an, const Event& zero, int, int) {
    Event e = zero;
    e.kind = an.ps.firsttime ? Kind::crossing : Kind::halfwidth;
    e.S = an.ps.level;  // the level itself, as in the grid mode
    keep_crossing(an, e);
}

void take_extremum(Analysis& an, const Event& zero, int before, int after) {
    if (!changes_sign(before, after)) return;  // S' touches zero: no extremum
    // S' falls through zero (or, at a range end, S falls towards it): a maximum.
    const bool maximum = before != 0 ? before > 0 : after < 0;
    Event e = zero;
    e.S = value_of(an.st, e, 0);
    keep_extremum(an, e, maximum);
}

void take_inflection(Analysis& an, const Event& zero, int before, int after) {
    // A change of sign of S'' inside the range: never at a range end, where
    // only one side is seen.
    if (before == 0 || after == 0 || before == after) return;
    Event e = zero;
    e.kind = Kind::inflection;
    e.S = value_of(an.st, e, 0);
    e.dS = value_of(an.st, e, 1);
    if (std::isnan(e.dS)) return;  // a slope that is not a number gives no line
    report_event(an, e);
}

void count_extrema(Analysis& an) { an.sink.extrema(an.ex.nextremes); }

Plan make_plan(const Settings& set, int k) {
    Plan plan;
    plan.first.pass = 1;
    plan.first.rows = true;
    plan.first.level = set.level;
    plan.first.exact = set.exact != 0;
    for (int d = 0; d < kDetectorCount; ++d) {
        const Detector& det = kDetectors[d];
        if (set.*det.on == 0 || k < det.lowest_order) continue;
        plan.first.detectors.push_back(&det);
    }
    for (const Detector* det : plan.first.detectors) {
        plan.first.reads = std::max(plan.first.reads, std::min(det->to + 1, k));
        if (det->from == 0) plan.first.reads_S = true;
        if (det->counts_extrema) plan.count_extrema = true;
    }
    plan.area = set.areaon != 0;
    plan.fourier = set.fouron != 0;
    plan.halfheight = set.hhon != 0;
    plan.peaks = set.peakson != 0;
    plan.dips = set.dipson != 0;
    return plan;
}

PassPlan half_width_pass(int k, double half, bool exact) {
    PassPlan pass;
    pass.exact = exact;
    pass.pass = 2;
    pass.rows = false;
    pass.level = half;
    for (int d = 0; d < kDetectorCount; ++d) {
        const Detector& det = kDetectors[d];
        if (!det.crosses_level) continue;
        if (k >= det.lowest_order) pass.detectors.push_back(&det);
        pass.reads = std::max(pass.reads, std::min(det.to + 1, k));
        if (det.from == 0) pass.reads_S = true;
    }
    return pass;
}

}  // namespace analysis
