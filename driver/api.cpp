// The typed entry point: a request read, checked, gridded, converted and
// planned (prepare), then run on a sink (run).
#include "driver/api.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "output/fingerprint.h"
#include "output/summary.h"

namespace driver {

analysis::Settings settings_of(const Request& req) {
    analysis::Settings set;
    if (req.level) {
        set.rooton = 1;
        set.level = *req.level;
    }
    set.extron = req.extrema || req.halfwidth ? 1 : 0;  // -h does what -e does
    set.iflon = req.inflections ? 1 : 0;
    set.areaon = req.area ? 1 : 0;
    set.hhon = req.halfwidth ? 1 : 0;
    if (req.background) {
        set.bgiven = 1;
        set.bglevel = *req.background;
    }
    if (req.fourier) {
        set.fouron = 1;
        set.fmin = req.fourier->f1;
        set.fmax = req.fourier->f2;
        set.fstep = req.fourier->df;
    }
    if (req.grid) {
        set.xgiven = 1;
        set.xmin = req.grid->x1;
        set.xmax = req.grid->x2;
        set.dx = req.grid->dx;
    }
    if (req.abscissae.from != AbscissaSource::From::none) {  // the points win over -x
        set.xfile = 1;
        set.xgiven = 1;
    }
    set.exact = req.exact ? 1 : 0;
    set.peakson = req.peaks ? 1 : 0;
    if (req.min_prominence) set.min_prominence = *req.min_prominence;
    if (req.split) set.split = *req.split;
    if (req.skim_ratio) set.skim_ratio = *req.skim_ratio;
    if (req.window) set.window = *req.window;
    if (req.min_height) set.min_height = *req.min_height;
    if (req.min_distance) set.min_distance = *req.min_distance;
    if (req.min_width) set.min_width = *req.min_width;
    set.dipson = req.dips ? 1 : 0;
    set.shoulderson = req.shoulders ? 1 : 0;
    set.momentson = req.moments ? 1 : 0;
    set.meriton = req.merit ? 1 : 0;
    if (req.resolution) set.resolution = *req.resolution;
    if (req.t0) {
        set.t0 = *req.t0;
        set.t0given = 1;
    }
    set.full_precision = req.full_precision ? 1 : 0;
    return set;
}

int check_settings(const Request& req, Diagnostics& diag) {
    const bool table = req.peaks || req.dips;
    if (!table)
        for (const std::string& given : req.peak_options)
            diag.warn("%s has no effect without --peaks; add --peaks for the peak table", given.c_str());
    // --shoulders takes --skim-ratio for its test of a rider.
    if (table && req.skim_ratio && req.split.value_or(analysis::Settings{}.split) != analysis::Split::skim && !req.shoulders) {
        const std::string text = req.skim_ratio_text.empty() ? shortest(*req.skim_ratio) : req.skim_ratio_text;
        diag.warn("--skim-ratio %s has no effect without --split skim", text.c_str());
    }
    if (!table)
        for (const std::string& given : req.extra_options)
            diag.warn("%s has no effect without --peaks or --dips; add --peaks for the peak table or --dips for the dip table",
                      given.c_str());
    if (!req.merit)
        for (const std::string& given : req.merit_options)
            diag.warn("%s has no effect without --merit; add --merit for the figures of merit", given.c_str());
    std::string why;
    if (req.fourier && analysis::fourier_never_ends(req.fourier->f1, req.fourier->f2, req.fourier->df, why))
        return diag.fail(2, "-F %g %g %g: the Fourier table would never end: %s; give a step that is positive and large enough for the range",
                         req.fourier->f1, req.fourier->f2, req.fourier->df, why.c_str());
    return 0;
}

namespace {

// The -x values as the messages quote them.
std::string grid_text(const Request& req, int j) {
    if (!req.grid) return "";
    if (!req.grid->text[j].empty()) return req.grid->text[j];
    const double v[] = {req.grid->x1, req.grid->x2, req.grid->dx};
    return shortest(v[j]);
}

// A file to read, opened; false (said) when it cannot be.
bool open_input(Input& input, const std::string& path, const std::string& name, Diagnostics& diag, int& status) {
    if (input.open(path.c_str())) {
        input.name = name;
        return true;
    }
    status = diag.fail(1, "%s: cannot open: %s", name.c_str(), std::strerror(errno));
    return false;
}

// The spline of a source into st, as read (k, l, brek, bcoef), and what
// the summary says of it.
int take_spline(SplineSource& src, Diagnostics& diag, pp::Store& st, output::SummaryInput& what) {
    int status = 0;
    switch (src.from) {
        case SplineSource::From::stream: {
            Input& in = src.input;
            if (in.fp == nullptr) return diag.fail(1, "%s: cannot read: no stream was given", in.name.c_str());
            if (!in.owned && isatty(fileno(in.fp)))
                diag.note("reading the spline from standard input (end it with Ctrl-D; splinescan --help for usage)");
            status = read_spline(in, st, diag);
            if (status != 0) return status;
            what.file = in.owned ? in.name : std::string();
            what.from_stdin = !in.owned;
            if (in.owned) what.input_print = output::fingerprint_of(fileno(in.fp));
            return 0;
        }
        case SplineSource::From::path: {
            Input in;
            if (!open_input(in, src.path, src.name, diag, status)) return status;
            status = read_spline(in, st, diag);
            if (status == 0) {
                what.file = in.name;
                what.from_stdin = false;
                what.input_print = output::fingerprint_of(fileno(in.fp));
            }
            in.close();
            return status;
        }
        case SplineSource::From::text: {
            // fmemopen reads a buffer of its own; an empty text reads as one
            // blank, which every read takes for the end.
            std::string bytes = src.text.empty() ? std::string(" ") : src.text;
            Input in;
            in.fp = fmemopen(bytes.data(), bytes.size(), "r");
            if (in.fp == nullptr) return diag.fail(1, "out of memory reading the spline");
            in.name = src.name;
            in.owned = true;
            status = read_spline(in, st, diag);
            in.close();
            return status;  // no file: the summary names none
        }
        case SplineSource::From::bform:
            return take_bform(src.bform, src.name, st, diag);
    }
    return 0;
}

// The abscissae of the request into set.xtab.
int take_points(Request& req, Diagnostics& diag, analysis::Settings& set) {
    AbscissaSource& src = req.abscissae;
    int status = 0;
    switch (src.from) {
        case AbscissaSource::From::none:
            return 0;
        case AbscissaSource::From::stream:
            if (src.input.fp == nullptr) return diag.fail(1, "%s: cannot read: no stream was given", src.input.name.c_str());
            return read_abscissae(src.input, set, diag);
        case AbscissaSource::From::path: {
            Input in;
            if (!open_input(in, src.path, src.name, diag, status)) return status;
            status = read_abscissae(in, set, diag);
            in.close();
            return status;
        }
        case AbscissaSource::From::values:
            return take_abscissae(src.values, src.name, set, diag);
    }
    return 0;
}

// The grid from the range and the step: q = (xmax - xmin)/dx + 1 points when
// 1 <= q < 2^31, none otherwise (q not a number included).  An empty grid is
// said on standard error with the reason.
void fix_grid(analysis::Settings& set, const Request& req, const pp::Store& st, const std::string& spline,
              Diagnostics& diag) {
    const double q = (set.xmax - set.xmin) / set.dx + 1.0;
    set.len = (q >= 1.0 && q < 2147483648.0) ? static_cast<int>(q) : 0;
    if (set.len != 0) return;
    const char* why = std::isnan(set.xmin) || std::isnan(set.xmax) || std::isnan(set.dx) ? "a value is not a number"
                      : std::isnan(set.xmax - set.xmin)                                    ? "the range X2 - X1 is not a number"
                      : std::isinf(set.xmin) || std::isinf(set.xmax)                      ? "the range X2 - X1 is not finite"
                      : set.dx == 0                                                        ? "the step is zero"
                      : q >= 2147483648.0                                                  ? "it would have more than 2147483647 points"
                      : !(q >= 1.0) && (set.xmax - set.xmin) * set.dx < 0 ? "the step has the wrong sign for the range"
                                                                          : "the range and the step overflow";
    if (set.xgiven)
        diag.warn("-x %s %s %s: the grid has no point: %s; give X1 X2 D with a step of the sign of X2 - X1 that divides the range into fewer than 2^31 steps",
                  grid_text(req, 0).c_str(), grid_text(req, 1).c_str(), grid_text(req, 2).c_str(), why);
    else if (st.brek[1] == st.brek[static_cast<std::size_t>(st.l) + 1])
        diag.warn("%s: the default grid has no point: all breakpoints are equal (%g); give the grid with -x X1 X2 D",
                  spline.c_str(), st.brek[1]);
    else
        diag.warn("%s: the default grid has no point: the breakpoint range from %g to %g overflows; give the grid with -x X1 X2 D",
                  spline.c_str(), set.xmin, set.xmax);
}

// A spline whose breakpoints all coincide has no piece: refuse it when
// anything needs a value of it.
int refuse_pieceless(const pp::Store& st, const analysis::Settings& set, const std::string& spline, Diagnostics& diag) {
    const char* need = set.len >= 1 ? "the grid" : set.areaon ? "the area" : (set.fouron && set.fmax >= set.fmin) ? "the Fourier table" : nullptr;
    if (st.l >= 1 || need == nullptr) return 0;
    return diag.fail(2, "%s: all breakpoints are equal (%g), so the spline has no piece and no value for %s; give breakpoints that span a range",
                     spline.c_str(), st.brek[1], need);
}

// Events are sign changes between neighbouring grid points, so a pair of
// them inside one step cancels unseen.  Warn when a piece inside the grid's
// range is shorter than the step while a detector is on.
void warn_coarse_grid(const pp::Store& st, const analysis::Settings& set, const analysis::Plan& plan, Diagnostics& diag) {
    if (set.xfile || set.len < 2 || plan.first.detectors.empty() || plan.first.exact) return;
    const double last = static_cast<double>(set.len - 1) * set.dx + set.xmin;
    const double lo = std::min(set.xmin, last), hi = std::max(set.xmin, last);
    const double step = std::fabs(set.dx);
    int shortest = 0;
    for (int i = 1; i <= st.l; ++i) {
        if (!(st.brek[i + 1] > lo && st.brek[i] < hi)) continue;  // outside the grid's range
        if (shortest == 0 || st.brek[i + 1] - st.brek[i] < st.brek[shortest + 1] - st.brek[shortest]) shortest = i;
    }
    if (shortest == 0) return;
    const double piece = st.brek[shortest + 1] - st.brek[shortest];
    if (step > piece)
        diag.warn("the grid step %g is wider than the shortest piece (%g, at x = %g); an event pair inside one step cannot be found: use -x with a step below %g",
                  step, piece, st.brek[shortest], piece);
}

// Outside the breakpoints S is the polynomial of the first or the last
// piece carried on: a grid or a range that reaches there is warned of, with
// how far.  What counts is where the run evaluates S: the grid points, and
// the range itself where the area, the Fourier table, the peak table or
// --exact integrate or search over it.  A grid point that the rounding of
// (m-1)*dx + xmin puts a few units in the last place past an end is none.
void warn_extrapolation(const pp::Store& st, const analysis::Settings& set, const Request& req, Diagnostics& diag) {
    if (!set.xgiven || st.l < 1) return;  // the default grid is the breakpoint range
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    auto take = [&](double x) {
        if (!std::isfinite(x)) return;  // an infinite or NaN end has a warning of its own
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    };
    if (set.xfile) {
        for (int m = 1; m <= set.len; ++m) take(set.xtab[static_cast<std::size_t>(m)]);
    } else if (set.len >= 1) {
        take(set.xmin);
        take(static_cast<double>(set.len - 1) * set.dx + set.xmin);
    }
    if (set.areaon || set.fouron || set.peakson || set.dipson || set.exact) {
        take(set.xmin);
        take(set.xmax);
    }
    if (!(lo <= hi)) return;
    const double first = st.brek[1], last = st.brek[static_cast<std::size_t>(st.l) + 1];
    const double slack = 64 * DBL_EPSILON * std::max(std::fabs(first), std::fabs(last));
    const double below = first - lo, above = hi - last;
    const bool left = below > slack, right = above > slack;
    if (!left && !right) return;
    const std::string points = req.abscissae.from == AbscissaSource::From::stream ? req.abscissae.input.name : req.abscissae.name;
    const std::string where = set.xfile ? points + ": the abscissae from " + shortest(lo) + " to " + shortest(hi) + " reach"
                                        : "-x " + grid_text(req, 0) + " " + grid_text(req, 1) + " " + grid_text(req, 2) +
                                              ": the " + (set.len >= 1 ? "grid" : "range") + " from " + shortest(lo) +
                                              " to " + shortest(hi) + " reaches";
    std::string how_far;
    if (left) how_far = "by " + shortest(below) + " below the first";
    if (right) how_far += std::string(left ? " and " : "") + "by " + shortest(above) + " above the last";
    diag.warn("%s beyond the breakpoints %s to %s, %s; S there is the polynomial of the %s extrapolated",
              where.c_str(), shortest(first).c_str(), shortest(last).c_str(), how_far.c_str(),
              left && right ? "first and the last piece" : left ? "first piece" : "last piece");
}

}  // namespace

int read_inputs(Request& req, Diagnostics& diag, Prepared& p) {
    if (req.strict) diag.strict = true;
    pp::Store& st = p.st;
    analysis::Settings& set = p.set;
    set = settings_of(req);
    int status = take_spline(req.spline, diag, st, p.what);
    if (status != 0) return status;
    const std::string& spline = req.spline.from == SplineSource::From::stream ? req.spline.input.name : req.spline.name;
    p.what.order = st.k;
    p.what.pieces = st.l;
    p.what.first = st.brek[1];
    p.what.last = st.brek[static_cast<std::size_t>(st.l) + 1];

    if (!set.xgiven) {  // the breakpoint range cut into 2000 steps
        set.xmin = st.brek[1];
        set.xmax = st.brek[st.l + 1];
        set.dx = (set.xmax - set.xmin) / 2000.0;
    }
    if (set.xfile) status = take_points(req, diag, set);
    else fix_grid(set, req, st, spline, diag);
    if (status != 0) return status;
    p.what.grid_from = set.xfile ? "file" : set.xgiven ? "x" : "default";

    try {
        pp::convert(st);
    } catch (const std::bad_alloc&) {
        return diag.fail(1, "out of memory converting the spline (%d pieces of order %d)", st.l, st.k);
    }
    status = refuse_pieceless(st, set, spline, diag);
    if (status != 0) return status;
    for (int i = 2; i <= st.l; ++i) p.what.repeated += st.mult[i] > 1;
    p.plan = analysis::make_plan(set, st.k);
    warn_coarse_grid(st, set, p.plan, diag);
    warn_extrapolation(st, set, req, diag);
    if ((set.exact || set.peakson || set.dipson) && !(std::isfinite(set.xmin) && std::isfinite(set.xmax)))
        diag.warn("%s: the range from %g to %g is not finite, so no event or peak is sought by algebra; give a finite range with -x X1 X2 D",
                  set.exact ? "--exact" : set.peakson ? "--peaks" : "--dips", set.xmin, set.xmax);
    set.fzero = set.fstep * 1e-6;
    set.threads = req.threads != 0 ? req.threads : analysis::default_threads();
    return 0;
}

int prepare(Request& req, Diagnostics& diag, Prepared& p) {
    if (const int refused = check_settings(req, diag); refused != 0) return refused;
    return read_inputs(req, diag, p);
}

int load_spline(SplineSource& src, Diagnostics& diag, pp::Store& st) {
    output::SummaryInput what;
    int status = take_spline(src, diag, st, what);
    if (status != 0) return status;
    try {
        pp::convert(st);
    } catch (const std::bad_alloc&) {
        return diag.fail(1, "out of memory converting the spline (%d pieces of order %d)", st.l, st.k);
    }
    if (st.l < 1)
        return diag.fail(2, "all breakpoints are equal (%g), so the spline has no piece and no value; give breakpoints that span a range",
                         st.brek[1]);
    return 0;
}

int run(Prepared& p, analysis::Sink& sink, Diagnostics& diag) {
    analysis::Analysis an{p.st, p.set, sink};
    p.ran = true;
    int status = 0;
    try {
        analysis::passes(an, p.plan);
    } catch (const std::bad_alloc&) {  // the buffers of the rows, the events kept for the summary, the peaks
        status = an.peaks_begun ? diag.fail(1, "out of memory making the %s table; the outputs hold what was found before it",
                                            an.dips_begun ? "dip" : "peak")
                                : diag.fail(1, "out of memory during the pass over %d grid points", p.set.len);
    }
    p.stopped = an.stopped;
    return status;
}

}  // namespace driver
