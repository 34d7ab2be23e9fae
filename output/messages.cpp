/*
 * Turns what the analysis found into words: warnings, the reason a half height is missing, and the
 * place where a signal stopped the run. warning_text picks between the half-height reason and the
 * text for a peak or dip search that came out empty. stopped_where builds its sentence from the
 * step and the unit of the progress record. The functions keep no state and return their text, or
 * a constant string.
 */
#include "output/messages.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "numfmt/numfmt.h"

namespace output {

std::string halfheight_reason(const analysis::HalfHeightResult& r) {
    using Why = analysis::HalfHeightResult::Why;
    switch (r.why) {
        case Why::low_order:
            return "extrema need order 3 or more; this spline has order " + std::to_string(r.order);
        case Why::no_extremum:
            return "no extremum was found in the first pass";
        case Why::only_minima:
            break;
    }
    // Reached by only_minima through the break, and by a value that is none of the enumerators, so
    // that every path returns a text.
    return "only minima were found in the first pass";
}

const char* background_how(const analysis::HalfHeightResult& r) {
    using How = analysis::HalfHeightResult::How;
    return r.how == How::specified ? "specified" : r.how == How::very_uncertain ? "very uncertain" : "estimated";
}

namespace {

// --peaks that found no peak says so, with the least prominence asked for
// and what was left out below it; --dips that found no dip likewise.
std::string no_peak(const analysis::Warning& w) {
    const std::string range = "in the range from " + numfmt::shortest(w.lo) + " to " + numfmt::shortest(w.hi);
    const std::string least = numfmt::shortest(w.min_prominence);
    if (w.table == analysis::Table::dips) {
        // The order is tested first: a piecewise constant spline has no minimum whatever the
        // counts say.
        if (w.order < 2)
            return "--dips: no dip " + range + ": a spline of order 1 is piecewise constant and has no minimum to take for a dip";
        // Filtered dips come before those left out for their depth, because this text can name
        // both. With filtered 1, left_out 2 and a least depth of 0.5 it reads "1 dip left out by
        // them and 2 of depth below 0.5 (smaller limits keep it)".
        if (w.filtered > 0)
            return "--dips: no dip " + range + " is left by --min-distance, --min-height and --min-width: " +
                   std::to_string(w.filtered) + " dip" + (w.filtered == 1 ? "" : "s") + " left out by them" +
                   (w.left_out > 0 ? " and " + std::to_string(w.left_out) + " of depth below " + least : std::string()) +
                   " (smaller limits keep " + (w.filtered == 1 ? "it" : "them") + ")";
        if (w.left_out > 0)
            return "--dips: no dip of depth " + least + " or more " + range + "; " + std::to_string(w.left_out) + " dip" +
                   (w.left_out == 1 ? "" : "s") + " of lower depth left out (a smaller --min-prominence keeps " +
                   (w.left_out == 1 ? "it" : "them") + ")";
        // No dip was dropped by a limit, so S has none to offer; the least depth is named when one
        // above 0 was asked for.
        if (w.min_prominence > 0) return "--dips: no dip of depth " + least + " or more " + range + ": S has no minimum inside it";
        return "--dips: no dip " + range + ": S has no minimum inside it";
    }
    // The same tests in the same order for peaks, with prominence for depth and maximum for
    // minimum; a change to one half usually belongs in the other.
    if (w.order < 2)
        return "--peaks: no peak " + range + ": a spline of order 1 is piecewise constant and has no maximum to take for a peak";
    if (w.filtered > 0)
        return "--peaks: no peak " + range + " is left by --min-distance, --min-height and --min-width: " +
               std::to_string(w.filtered) + " peak" + (w.filtered == 1 ? "" : "s") + " left out by them" +
               (w.left_out > 0 ? " and " + std::to_string(w.left_out) + " of prominence below " + least : std::string()) +
               " (smaller limits keep " + (w.filtered == 1 ? "it" : "them") + ")";
    if (w.left_out > 0)
        return "--peaks: no peak of prominence " + least + " or more " + range + "; " + std::to_string(w.left_out) + " peak" +
               (w.left_out == 1 ? "" : "s") + " of lower prominence left out (a smaller --min-prominence keeps " +
               (w.left_out == 1 ? "it" : "them") + ")";
    if (w.min_prominence > 0) return "--peaks: no peak of prominence " + least + " or more " + range + ": S has no maximum inside it";
    return "--peaks: no peak " + range + ": S has no maximum inside it";
}

}  // namespace

std::string warning_text(const analysis::Warning& w) {
    if (w.what == analysis::Warning::What::halfheight_undetermined)
        return "half-height points cannot be determined: " + halfheight_reason(w.halfheight);
    // Every other kind of warning is worded as an empty peak or dip search, so a new kind needs
    // its own test above this line.
    return no_peak(w);
}

const char* signal_name(int signal) {
    // A signal that is neither SIGHUP nor SIGINT reads as SIGTERM.
    return signal == SIGHUP ? "SIGHUP" : signal == SIGINT ? "SIGINT" : "SIGTERM";
}

long long points_done(const analysis::Progress& stopped, int points) {
    // Stopped after 10 grid points of 2001 this gives 10; stopped after 1234 rows it gives 2001,
    // as rows are not grid points. The step is tested first, so that the unit is not read when
    // there is no step.
    return stopped.step != nullptr && std::strcmp(stopped.unit, "grid points") == 0 ? stopped.done : points;
}

std::string stopped_where(const analysis::Progress& p, int points) {
    // Must come before the strings below, which cannot be built from a null pointer.
    if (p.step == nullptr) return "after the last step of the run";
    const std::string step = p.step, unit = p.unit;
    const analysis::StepInfo* info = analysis::step_info(p.step);
    // A step that step_info does not know is called the half-height step.
    const char* what = info != nullptr ? info->words : "the half-height step";
    char text[256];
    // The unit chooses the sentence. For the step "peaks" with 3 of 8 pieces done it ends
    // "searching the extrema, after 3 of 8 pieces"; one row done gives "after 1 row". snprintf
    // cuts a text longer than the buffer and still ends it with a null.
    if (unit == "grid points")
        std::snprintf(text, sizeof text, "in %s after %lld of %d grid points", what, p.done, points);
    else if (unit == "rows")
        std::snprintf(text, sizeof text, "in %s after %lld row%s", what, p.done, p.done == 1 ? "" : "s");
    else if (unit == "pieces")
        std::snprintf(text, sizeof text, "in %s, searching the %s, after %lld of %lld pieces", what,
                      step == "peaks" || step == "dips" ? "extrema" : "exact events", p.done, p.total);
    else if (unit == "events")
        std::snprintf(text, sizeof text, "in %s after reporting %lld of its %lld exact events", what, p.done, p.total);
    else if (unit == "maxima" || unit == "minima")
        std::snprintf(text, sizeof text, "in %s after %lld of %lld %s", what, p.done, p.total, p.unit);
    else  // stopped before the step began
        std::snprintf(text, sizeof text, "before %s", what);
    return text;
}

}  // namespace output
