// Event detectors: level crossings, extrema and inflection points between two
// neighbouring grid points, and the count of extrema.
#include <cmath>

#include "analysis/analysis.h"

namespace analysis {

// Each detector goes on only on a sign change whose previous quantity is not
// exactly zero: a zero exactly on a grid point is reported at that point and
// must not be found again at the next step.

void detect_crossing(Analysis& an) {
    const PassState& ps = an.ps;
    const double level = an.set.level;
    const double dprev = ps.prev0 - level;
    const double dcur = ps.val[0] - level;
    if (!signchange(dprev, dcur) || dprev == 0) return;
    // On the level exactly at this grid point: report the point, no refinement.
    const double xr = dcur == 0 ? ps.x : pp::zbrent(an.st, ps.xprev, ps.x, 0, level);
    // The second number is the level itself, not S evaluated at xr.
    if (ps.firsttime) report_event(an, {1, Kind::crossing, xr, level, 0.0});
    else report_event(an, {2, Kind::halfwidth, xr, level, 0.0});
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
        if (maximum) {
            // The first maximum replaces maxmax whatever its value.
            if (s > ex.maxmax || ex.nomaxmax) {
                ex.maxmax = s;
                ex.nomaxmax = 0;
            }
        } else if (s > ex.maxmax) {
            ex.maxmax = s;  // a minimum above maxmax raises it, also before any maximum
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
    switch (e.kind) {
        case Kind::crossing: report(an.out, " root...: x = %g \tS(x) = %g\n", e.x, e.S); break;
        case Kind::halfwidth: report(an.out, " 1/2w.pt: x = %g \tS(x) = %g\n", e.x, e.S); break;
        case Kind::maximum: report(an.out, " max....: x = %g \tS(x) = %g\n", e.x, e.S); break;
        case Kind::minimum: report(an.out, " min....: x = %g \tS(x) = %g\n", e.x, e.S); break;
        case Kind::inflection: report(an.out, " iflp...: x = %g \tS(x) = %g \tS'(x) = %g\n", e.x, e.S, e.dS); break;
    }
    if (an.found.keep_events) an.found.events.push_back(e);
}

}  // namespace analysis
