#include "output/messages.h"

#include <csignal>
#include <cstdarg>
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
    return "only minima were found in the first pass";
}

const char* background_how(const analysis::HalfHeightResult& r) {
    using How = analysis::HalfHeightResult::How;
    return r.how == How::specified ? "specified" : r.how == How::very_uncertain ? "very uncertain" : "estimated";
}

namespace {

std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

// --peaks that found no peak says so, with the least prominence asked for
// and what was left out below it.
std::string no_peak(const analysis::Warning& w) {
    const std::string range = "in the range from " + numfmt::shortest(w.lo) + " to " + numfmt::shortest(w.hi);
    if (w.order < 2)
        return printed("--peaks: no peak %s: a spline of order 1 is piecewise constant and has no maximum to take for a peak",
                       range.c_str());
    if (w.left_out > 0)
        return printed("--peaks: no peak of prominence %s or more %s; %zu peak%s of lower prominence left out (a smaller --min-prominence keeps %s)",
                       numfmt::shortest(w.min_prominence).c_str(), range.c_str(), w.left_out, w.left_out == 1 ? "" : "s",
                       w.left_out == 1 ? "it" : "them");
    if (w.min_prominence > 0)
        return printed("--peaks: no peak of prominence %s or more %s: S has no maximum inside it",
                       numfmt::shortest(w.min_prominence).c_str(), range.c_str());
    return printed("--peaks: no peak %s: S has no maximum inside it", range.c_str());
}

}  // namespace

std::string warning_text(const analysis::Warning& w) {
    if (w.what == analysis::Warning::What::halfheight_undetermined)
        return "half-height points cannot be determined: " + halfheight_reason(w.halfheight);
    return no_peak(w);
}

const char* signal_name(int signal) {
    return signal == SIGHUP ? "SIGHUP" : signal == SIGINT ? "SIGINT" : "SIGTERM";
}

long long points_done(const analysis::Progress& stopped, int points) {
    return stopped.step != nullptr && std::strcmp(stopped.unit, "grid points") == 0 ? stopped.done : points;
}

std::string stopped_where(const analysis::Progress& p, int points) {
    if (p.step == nullptr) return "after the last step of the run";
    const std::string step = p.step, unit = p.unit;
    const char* what = step == "first_pass"        ? "the first pass"
                       : step == "half_width_pass" ? "the half-width pass"
                       : step == "fourier"         ? "the Fourier table"
                       : step == "peaks"           ? "the peak table"
                       : step == "area"            ? "the area"
                       : step == "count_extrema"   ? "the count of extrema"
                                                   : "the half-height step";
    char text[256];
    if (unit == "grid points")
        std::snprintf(text, sizeof text, "in %s after %lld of %d grid points", what, p.done, points);
    else if (unit == "rows")
        std::snprintf(text, sizeof text, "in %s after %lld row%s", what, p.done, p.done == 1 ? "" : "s");
    else if (unit == "pieces")
        std::snprintf(text, sizeof text, "in %s, searching the %s, after %lld of %lld pieces", what,
                      step == "peaks" ? "extrema" : "exact events", p.done, p.total);
    else if (unit == "events")
        std::snprintf(text, sizeof text, "in %s after reporting %lld of its %lld exact events", what, p.done, p.total);
    else if (unit == "maxima")
        std::snprintf(text, sizeof text, "in %s after %lld of %lld maxima", what, p.done, p.total);
    else  // stopped before the step began
        std::snprintf(text, sizeof text, "before %s", what);
    return text;
}

}  // namespace output
