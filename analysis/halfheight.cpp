// Background level and half height of a peaked curve; arms the half-width pass.
#include "analysis/analysis.h"

namespace analysis {

bool halfheight_step(Analysis& an) {
    const Extrema& ex = an.ex;
    HalfHeight& hh = an.hh;
    Settings& set = an.set;
    if (ex.nextremes <= 0 || ex.nomaxmax) {  // no extremum, or only minima
        an.found.halfheight = Findings::undetermined;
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
    an.found.halfheight = Findings::determined;
    an.found.background = hh.zerolevel;
    an.found.half = hh.halfheight;
    an.found.how = set.bgiven ? "specified" : hh.very_uncertain ? "very uncertain" : "estimated";
    report(an.out, " bckgrnd:\t\tS(x) = %g (%slevel%s)\n", hh.zerolevel, bglabel, uncertain);
    report(an.out, " 1/2hght:\t\tS(x) = %g (%shalf-height%s)\n", hh.halfheight, hhlabel, uncertain);

    // The second pass: no rows, only the crossings of the half height.
    an.ps.firsttime = 0;
    set.hhon = 0;
    set.level = hh.halfheight;
    set.rooton = 1;
    set.extron = 0;
    set.iflon = 0;
    set.areaon = 0;
    set.fouron = 0;
    return true;
}

}  // namespace analysis
