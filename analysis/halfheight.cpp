// Background level and half height of a peaked curve; arms the half-width pass.
#include <string>

#include "analysis/analysis.h"

namespace analysis {

bool halfheight_step(Analysis& an, double& half) {
    const Extrema& ex = an.ex;
    HalfHeight& hh = an.hh;
    const Settings& set = an.set;
    Findings& found = an.found;
    if (ex.nextremes <= 0 || ex.nomaxmax) {  // no extremum, or only minima
        found.halfheight = Findings::undetermined;
        found.halfheight_reason = an.st.k <= 2       ? "extrema need order 3 or more; this spline has order " + std::to_string(an.st.k)
                                  : ex.nextremes <= 0 ? "no extremum was found in the first pass"
                                                      : "only minima were found in the first pass";
        report(an.out, " half-height points cannot be determined\n");
        return false;
    }
    const char* bglabel = "estimated ";
    const char* hhlabel = "estimated ";
    if (set.bgiven) {
        hh.zerolevel = set.bglevel;
        hh.halfheight = (ex.maxmax - set.bglevel) * 0.5 + set.bglevel;
        bglabel = "specified ";
        hhlabel = "";
    } else if (ex.nextremes == 1) {
        // A single extremum, then a maximum: no other value to take the background from.
        hh.zerolevel = 0.0;
        hh.halfheight = 0.5 * ex.maxmax;
        hh.very_uncertain = 1;
    } else {
        // The mean of the extreme values other than the one held in maxmax.
        hh.zerolevel = (ex.extrsum - ex.maxmax) / static_cast<double>(ex.nextremes - 1);
        hh.halfheight = hh.zerolevel + (ex.maxmax - hh.zerolevel) * 0.5;
    }
    const char* uncertain = hh.very_uncertain ? "; very uncertain" : "";
    found.halfheight = Findings::determined;
    found.background = hh.zerolevel;
    found.half = hh.halfheight;
    found.how = set.bgiven ? "specified" : hh.very_uncertain ? "very uncertain" : "estimated";
    // The peak is the maximum that set maxmax last; none when a minimum did.
    if (!(found.peak.found && found.peak.S == ex.maxmax)) found.peak = {};
    report(an.out, " bckgrnd:\t\tS(x) = %s (%slevel%s)\n", Number(an.out, hh.zerolevel).c_str(), bglabel, uncertain);
    report(an.out, " 1/2hght:\t\tS(x) = %s (%shalf-height%s)\n", Number(an.out, hh.halfheight).c_str(), hhlabel, uncertain);
    half = hh.halfheight;  // the level of the second pass: no rows, only its crossings
    return true;
}

}  // namespace analysis
