// Background level and half height of a peaked curve; arms the half-width pass.
#include "analysis/analysis.h"

namespace analysis {

bool halfheight_step(Analysis& an, double& half) {
    const Extrema& ex = an.ex;
    HalfHeight& hh = an.hh;
    const Settings& set = an.set;
    HalfHeightResult result;
    result.order = an.st.k;
    if (ex.nextremes <= 0 || ex.nomaxmax) {  // no extremum, or only minima
        using Why = HalfHeightResult::Why;
        result.why = an.st.k <= 2 ? Why::low_order : ex.nextremes <= 0 ? Why::no_extremum : Why::only_minima;
        an.sink.halfheight(result);
        Warning w;
        w.what = Warning::What::halfheight_undetermined;
        w.halfheight = result;
        an.warnings.push_back(w);
        return false;
    }
    if (set.bgiven) {
        hh.zerolevel = set.bglevel;
        hh.halfheight = (ex.maxmax - set.bglevel) * 0.5 + set.bglevel;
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
    using How = HalfHeightResult::How;
    result.determined = true;
    result.background = hh.zerolevel;
    result.half = hh.halfheight;
    result.how = set.bgiven ? How::specified : hh.very_uncertain ? How::very_uncertain : How::estimated;
    // The peak is the maximum that set maxmax last; none when a minimum did.
    if (!(an.fwhm.peak.found && an.fwhm.peak.S == ex.maxmax)) an.fwhm.peak = {};
    result.peak = an.fwhm.peak;
    an.sink.halfheight(result);
    half = hh.halfheight;  // the level of the second pass: no rows, only its crossings
    return true;
}

}  // namespace analysis
