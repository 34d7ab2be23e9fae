// The run sequence: scan the command line, read and check the inputs, fix the
// grid, convert to pp form, create the outputs, run the passes, close.
//
// Every input is read and checked completely before any output is created, so
// a refused or unreadable input leaves the outputs of an earlier run in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "analysis/analysis.h"
#include "driver/driver.h"
#include "driver/input.h"
#include "output/files.h"
#include "output/fingerprint.h"
#include "output/messages.h"
#include "output/outputs.h"
#include "output/summary.h"
#include "pp/pp.h"

namespace driver {

bool handle_signals = false;

namespace {

// The three fixed output names, in the order they are created.
constexpr const char* kOutputNames[] = {"evlres", "evlsum", "evlfour"};
constexpr const char* kPeaksName = "evlpeaks";  // --peaks: created after the three
constexpr const char* kDipsName = "evldips";    // --dips: created after evlpeaks

// A path in the output folder ("" is the working directory); an absolute
// --json path stays as it is.
std::string output_path(const RunOptions& opts, const std::string& name) {
    if (opts.output_dir.empty() || (!name.empty() && name[0] == '/')) return name;
    std::string path = opts.output_dir;
    if (path.back() != '/') path += '/';
    return path + name;
}

// An input that is also an output would be emptied when the outputs are
// created: refuse it while nothing is touched.  Only regular files can be
// lost that way (an evlres linked to /dev/null is no clash).
int refuse_inputs_that_are_outputs(const Inputs& in, const RunOptions& opts, bool dips, Diagnostics& diag) {
    std::vector<std::string> outputs;
    // evlpeaks too without --peaks, which empties it (and evlres with
    // --no-table); evldips with --dips.
    for (const char* name : kOutputNames) outputs.push_back(output_path(opts, name));
    outputs.push_back(output_path(opts, kPeaksName));
    if (dips) outputs.push_back(output_path(opts, kDipsName));
    if (!opts.json.empty()) outputs.push_back(output_path(opts, opts.json));
    for (const Input* input : {&in.fpr, &in.fpx}) {
        if (input->fp == nullptr) continue;
        const output::Target is = output::target_of(fileno(input->fp));
        if (!is.regular) continue;
        for (const std::string& path : outputs)
            if (output::same_file(output::target_of(path), is))
                return diag.fail(2, "%s is both an input and an output of this run; copy it to another name first",
                                 path.c_str());
    }
    return 0;
}

// Outputs of one run that are the same file (--json evlres, an evlsum linked
// to evlres, standard output redirected into evlres or the summary) would
// corrupt each other: refuse them while nothing is touched.
int refuse_outputs_that_clash(const analysis::Settings& set, const RunOptions& opts, std::FILE* out_stream,
                              Diagnostics& diag) {
    using output::same_file;
    using output::target_of;
    struct Output {
        std::string name;  // as the messages show it
        output::Target target;
    };
    std::vector<Output> outputs;
    for (const char* name : kOutputNames) {
        const std::string path = output_path(opts, name);
        outputs.push_back({path, target_of(path)});
    }
    if (set.peakson) {
        const std::string path = output_path(opts, kPeaksName);
        outputs.push_back({path, target_of(path)});
    }
    if (set.dipson) {
        const std::string path = output_path(opts, kDipsName);
        outputs.push_back({path, target_of(path)});
    }
    const std::size_t files = outputs.size();  // the fixed names
    if (!opts.json.empty()) {
        const std::string path = output_path(opts, opts.json);
        const output::Target json = target_of(path);
        for (const Output& o : outputs)
            if (same_file(json, o.target))
                return diag.fail(2, "--json %s: the summary would be written over %s, another output of this run; give the summary another name",
                                 opts.json.c_str(), o.name.c_str());
        outputs.push_back({"the summary " + path, json});
    }
    for (std::size_t i = 0; i < files; ++i)
        for (std::size_t j = i + 1; j < files; ++j)
            if (same_file(outputs[i].target, outputs[j].target))
                return diag.fail(2, "%s and %s are the same file, and this run writes both; remove the link between them",
                                 outputs[i].name.c_str(), outputs[j].name.c_str());
    const output::Target out = target_of(out_stream != nullptr ? fileno(out_stream) : -1);
    if (out.regular) {
        for (const Output& o : outputs)
            if (same_file(out, o.target))
                return diag.fail(2, "standard output goes to %s, another output of this run; redirect it to another file",
                                 o.name.c_str());
    }
    return 0;
}

// The grid from the range and the step: q = (xmax - xmin)/dx + 1 points when
// 1 <= q < 2^31, none otherwise (q not a number included).  An empty grid is
// said on standard error with the reason.
void fix_grid(analysis::Settings& set, const RunOptions& opts, const pp::Store& st, const Input& fpr,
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
                  opts.grid_text[0].c_str(), opts.grid_text[1].c_str(), opts.grid_text[2].c_str(), why);
    else if (st.brek[1] == st.brek[static_cast<std::size_t>(st.l) + 1])
        diag.warn("%s: the default grid has no point: all breakpoints are equal (%g); give the grid with -x X1 X2 D",
                  fpr.name.c_str(), st.brek[1]);
    else
        diag.warn("%s: the default grid has no point: the breakpoint range from %g to %g overflows; give the grid with -x X1 X2 D",
                  fpr.name.c_str(), set.xmin, set.xmax);
}

// A spline whose breakpoints all coincide has no piece: refuse it when
// anything needs a value of it.
int refuse_pieceless(const pp::Store& st, const analysis::Settings& set, const Input& fpr, Diagnostics& diag) {
    const char* need = set.len >= 1 ? "the grid" : set.areaon ? "the area" : (set.fouron && set.fmax >= set.fmin) ? "the Fourier table" : nullptr;
    if (st.l >= 1 || need == nullptr) return 0;
    return diag.fail(2, "%s: all breakpoints are equal (%g), so the spline has no piece and no value for %s; give breakpoints that span a range",
                     fpr.name.c_str(), st.brek[1], need);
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
void warn_extrapolation(const pp::Store& st, const analysis::Settings& set, const RunOptions& opts, const Inputs& in,
                        Diagnostics& diag) {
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
    const std::string where = set.xfile ? in.fpx.name + ": the abscissae from " + shortest(lo) + " to " + shortest(hi) + " reach"
                                        : "-x " + opts.grid_text[0] + " " + opts.grid_text[1] + " " + opts.grid_text[2] +
                                              ": the " + (set.len >= 1 ? "grid" : "range") + " from " + shortest(lo) +
                                              " to " + shortest(hi) + " reaches";
    std::string how_far;
    if (left) how_far = "by " + shortest(below) + " below the first";
    if (right) how_far += std::string(left ? " and " : "") + "by " + shortest(above) + " above the last";
    diag.warn("%s beyond the breakpoints %s to %s, %s; S there is the polynomial of the %s extrapolated",
              where.c_str(), shortest(first).c_str(), shortest(last).c_str(), how_far.c_str(),
              left && right ? "first and the last piece" : left ? "first piece" : "last piece");
}

// --output-dir: created when missing (its parent must exist).
int prepare_output_folder(const RunOptions& opts, Diagnostics& diag) {
    int error = 0;
    if (opts.output_dir.empty() || output::make_folder(opts.output_dir, error)) return 0;
    return diag.fail(1, "cannot create the output folder %s: %s", opts.output_dir.c_str(), std::strerror(error));
}

// Two runs writing the same folder would interleave their outputs: hold an
// exclusive lock on the folder itself while this run writes.  A file system
// without locks gets none.  Returns the descriptor to keep (-1 none), or
// -2 when another run holds the lock.
int lock_output_folder(const RunOptions& opts, Diagnostics& diag) {
    const int fd = output::lock_folder(opts.output_dir);
    if (fd == -2) diag.fail(1, "another splinescan run is writing its outputs in this folder; wait for it or use another folder");
    return fd;
}

// An output this run does not write (evlres with --no-table, evlpeaks
// without --peaks) that an earlier run left in the folder: emptied, as
// evlfour is without -F, so that no table there is taken for this run's.
// None is created, and anything but a regular file is left as it is.
void empty_earlier_output(const std::string& path, Diagnostics& diag) {
    int error = 0;
    if (output::empty_file(path, error)) return;
    diag.warn("cannot empty %s, left by an earlier run: %s; it is not of this run: remove it", path.c_str(),
              std::strerror(error));
}

// The output files, created in this order; one that cannot be created is
// reported and what is meant for it is dropped.
void create_outputs(output::Outputs& out, const analysis::Settings& set, const RunOptions& opts, Diagnostics& diag) {
    output::Stream* files[] = {&out.evlres, &out.evlsum, &out.evlfour};
    for (int i = 0; i < 3; ++i) {
        const std::string path = output_path(opts, kOutputNames[i]);
        if (i == 0 && opts.no_table) {
            empty_earlier_output(path, diag);
            continue;
        }
        if (files[i]->create(path.c_str())) continue;
        const int error = errno;
        out.console.write("\n....Cannot open writefile....\n");
        diag.warn("cannot create %s: %s; the run goes on without it", path.c_str(), std::strerror(error));
    }
    const std::string path = output_path(opts, kPeaksName);
    if (!set.peakson) empty_earlier_output(path, diag);
    else if (!out.evlpeaks.create(path.c_str()))
        diag.warn("cannot create %s: %s; the run goes on without it", path.c_str(), std::strerror(errno));
    // evldips only with --dips; a run without it leaves the file alone.
    const std::string dips = output_path(opts, kDipsName);
    if (set.dipson && !out.evldips.create(dips.c_str()))
        diag.warn("cannot create %s: %s; the run goes on without it", dips.c_str(), std::strerror(errno));
}

extern "C" void on_stop_signal(int signal) {
    int none = 0;
    if (analysis::stop_signal.compare_exchange_strong(none, signal, std::memory_order_relaxed)) return;
    // A second signal ends the process as the signal does, and leaves no
    // temporary file beside the summary (unlink, sigaction and raise are
    // async-signal-safe).
    output::remove_pending_temporary();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

// SIGHUP (a terminal or an ssh session that went away), SIGINT and SIGTERM
// stop the pass at its next grid point; a second one ends the process.
void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&action.sa_mask, signal);
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
}

// The summary: a file replaced whole once it is written (output/files.h),
// or, in a run inside another program, the caller's stream, flushed and
// never closed.
struct SummaryFile {
    output::ReplacedFile file;
    std::FILE* fp = nullptr;
    std::string path;       // as named, for the messages
    bool borrowed = false;  // the caller's stream

    bool create(const std::string& named) {
        path = named;
        if (!file.create(path)) return false;
        fp = file.fp();
        return true;
    }
    // As ReplacedFile::finish; the caller's stream is flushed.
    bool finish(bool written) {
        std::FILE* const stream = fp;
        fp = nullptr;
        if (!borrowed) return file.finish(written);
        int error = written ? 0 : errno;
        if (std::fflush(stream) != 0 && written) {
            written = false;
            error = errno;
        }
        errno = error;
        return written;
    }
};

// Everything a run holds, so that one function can close it in the fixed order.
struct Run {
    pp::Store st;
    analysis::Settings set;
    output::Outputs out;
    Inputs in;
    RunOptions opts;
    Diagnostics diag;
    output::SummaryInput what;  // what the summary says of the input and the grid
    std::FILE* out_stream = nullptr;  // standard output, where the report lines go
    SummaryFile json;        // --json, when its file could be created (json.fp)
    int lock_fd = -1;
    const Capture* capture = nullptr;  // a run inside another program: no files
};

// A signal the passes did not see (it came after their last step, while
// the streams were closed or the summary written) is acted on as one they
// saw: said on standard error, the summary's "interrupted" with step "end",
// and the status 128 + signal.  Returns the status.
int act_on_late_signal(Run& r, const analysis::Analysis& an, int status) {
    const int signal = analysis::stop_signal.load();
    if (signal == 0 || r.what.interrupted != 0) return status;
    r.what.interrupted = signal;
    r.what.points_done = output::points_done(an.stopped, r.set.len);
    r.diag.fail(0, "interrupted by %s %s; the outputs hold what was found until then", output::signal_name(signal),
                output::stopped_where(an.stopped, r.set.len).c_str());
    return 128 + signal;
}

// A signal has come that the summary being written does not tell of.
struct SummaryWatch {
    const Run* run;
    static bool signalled(void* watch) {
        return analysis::stop_signal.load() != 0 && static_cast<SummaryWatch*>(watch)->run->what.interrupted == 0;
    }
};

// Writes the summary.  A signal while it is written ends the write there;
// the summary is then written anew over it, saying so, when the file can be
// rewound (a FIFO or a terminal gets the summary without the signal, which
// the status and standard error tell).  Returns whether it was written.
bool write_summary_of_run(Run& r, const analysis::Analysis* an, int& status) {
    using output::Written;
    std::FILE* fp = r.json.fp;
    const bool rewindable = an != nullptr && lseek(fileno(fp), 0, SEEK_CUR) >= 0;
    const output::Findings* found = an != nullptr ? r.out.findings() : nullptr;
    SummaryWatch watch{&r};
    Written w = output::write_summary(fp, output::summary_text(r.what, r.set, found, r.diag.warnings, status),
                                      rewindable ? SummaryWatch::signalled : nullptr, &watch);
    if (w == Written::failed || !rewindable || !SummaryWatch::signalled(&watch)) return w == Written::whole;
    status = act_on_late_signal(r, *an, status);
    if (std::fflush(fp) != 0 || std::fseek(fp, 0, SEEK_SET) != 0 || ftruncate(fileno(fp), 0) != 0) return false;
    return output::write_summary(fp, output::summary_text(r.what, r.set, found, r.diag.warnings, status)) == Written::whole;
}

// Closes the streams in the fixed order, reports every output that failed,
// and writes the summary with the final status and the fingerprints of the
// outputs as closed.
int close_all(Run& r, const analysis::Analysis* an, int status) {
    r.in.fpx.close();
    r.in.fpr.close();
    r.out.settle();  // the report lines that wait, after a run that failed
    output::Stream* const files[] = {&r.out.evlres, &r.out.evlsum, &r.out.evlfour, &r.out.evlpeaks, &r.out.evldips};
    bool wrote[5];
    for (int i = 0; i < 5; ++i) wrote[i] = files[i]->is_open();
    bool failed = false;
    for (output::Stream* sink : {&r.out.evlsum, &r.out.evlres, &r.out.evlfour, &r.out.evlpeaks, &r.out.evldips, &r.out.console}) {
        if (sink->close()) continue;
        failed = true;
        std::fprintf(r.diag.err, "splinescan: cannot write %s: %s\n", sink->name().c_str(),
                     sink->error() != 0 ? std::strerror(sink->error()) : "write error");
    }
    if (status == 0 && failed) status = 1;
    if (an != nullptr) status = act_on_late_signal(r, *an, status);
    if (r.json.fp != nullptr) {
        r.what.version = kVersion;
        if (r.capture == nullptr) {
            const char* const names[] = {kOutputNames[0], kOutputNames[1], kOutputNames[2], kPeaksName, kDipsName};
            // evldips is listed in the runs that write it (--dips) only.
            for (int i = 0; i < (r.set.dipson ? 5 : 4); ++i) {
                output::SummaryInput::Output o;
                o.name = names[i];
                o.written = wrote[i];
                if (wrote[i]) o.print = output::fingerprint_of(output_path(r.opts, names[i]));
                r.what.outputs.push_back(std::move(o));
            }
        }
        errno = 0;
        const bool written = write_summary_of_run(r, an, status);
        if (an != nullptr) status = act_on_late_signal(r, *an, status);  // a summary that could not be rewound: said here
        if (!r.json.finish(written)) {
            const int error = errno;
            std::fprintf(r.diag.err, "splinescan: cannot write %s: %s\n", r.json.path.c_str(),
                         error != 0 ? std::strerror(error) : "write error");
            if (status == 0) status = 1;
        }
    }
    if (r.lock_fd >= 0) close(r.lock_fd);  // releases the folder's lock
    std::fflush(r.diag.err);
    return status;
}

// A run inside another program: the abscissa table and the summary come from
// the capture, and the file names of the command line are forgotten.
void use_capture(Run& r) {
    const Capture& c = *r.capture;
    r.opts.output_dir.clear();
    r.opts.json.clear();
    if (c.abscissae != nullptr) {
        r.in.fpx.close();
        r.in.fpx.fp = c.abscissae;
        r.in.fpx.name = "abscissae";
        r.set.xfile = 1;
        r.set.xgiven = 1;
    }
    r.out.table_values = r.opts.no_table ? nullptr : c.table;
    r.out.fourier_values = c.fourier;
}

int run_sequence(Run& r, int argc, char** argv) {
    pp::Store& st = r.st;
    analysis::Settings& set = r.set;
    Diagnostics& diag = r.diag;

    int status = scan_command_line(argc, argv, set, r.in, r.opts, r.out.console, diag);
    if (status >= 0) return close_all(r, nullptr, status);
    if (r.capture != nullptr) {
        use_capture(r);
    } else {
        status = refuse_inputs_that_are_outputs(r.in, r.opts, set.dipson != 0, diag);
        if (status == 0) status = refuse_outputs_that_clash(set, r.opts, r.out_stream, diag);
        if (status != 0) return close_all(r, nullptr, status);
    }

    if (!r.in.fpr.owned && isatty(fileno(r.in.fpr.fp)))
        std::fputs("splinescan: reading the spline from standard input (end it with Ctrl-D; splinescan --help for usage)\n", diag.err);
    status = read_spline(r.in.fpr, st, diag);
    if (status != 0) return close_all(r, nullptr, status);
    r.what.file = r.in.fpr.owned ? r.in.fpr.name : std::string();
    r.what.from_stdin = !r.in.fpr.owned;
    r.what.order = st.k;
    r.what.pieces = st.l;
    r.what.first = st.brek[1];
    r.what.last = st.brek[static_cast<std::size_t>(st.l) + 1];
    if (r.in.fpr.owned) r.what.input_print = output::fingerprint_of(fileno(r.in.fpr.fp));

    if (!set.xgiven) {  // the breakpoint range cut into 2000 steps
        set.xmin = st.brek[1];
        set.xmax = st.brek[st.l + 1];
        set.dx = (set.xmax - set.xmin) / 2000.0;
    }
    if (set.xfile) status = read_abscissae(r.in.fpx, set, diag);
    else fix_grid(set, r.opts, st, r.in.fpr, diag);
    if (status != 0) return close_all(r, nullptr, status);
    r.what.grid_from = set.xfile ? "file" : set.xgiven ? "x" : "default";

    try {
        std::vector<double> knots;
        pp::WorkTable worktab = {};
        pp::l2knts(st, knots);
        pp::bsplpp(st, knots, worktab);
    } catch (const std::bad_alloc&) {
        return close_all(r, nullptr, diag.fail(1, "out of memory converting the spline (%d pieces of order %d)", st.l, st.k));
    }
    status = refuse_pieceless(st, set, r.in.fpr, diag);
    if (status != 0) return close_all(r, nullptr, status);
    for (int i = 2; i <= st.l; ++i) r.what.repeated += st.mult[i] > 1;
    const analysis::Plan plan = analysis::make_plan(set, st.k);
    warn_coarse_grid(st, set, plan, diag);
    warn_extrapolation(st, set, r.opts, r.in, diag);
    if ((set.exact || set.peakson || set.dipson) && !(std::isfinite(set.xmin) && std::isfinite(set.xmax)))
        diag.warn("%s: the range from %g to %g is not finite, so no event or peak is sought by algebra; give a finite range with -x X1 X2 D",
                  set.exact ? "--exact" : set.peakson ? "--peaks" : "--dips", set.xmin, set.xmax);

    if (r.capture != nullptr) {
        r.json.fp = r.capture->summary;  // the caller's stream: flushed, never closed
        r.json.borrowed = true;
        r.json.path = "the summary";
    } else {
        status = prepare_output_folder(r.opts, diag);
        if (status != 0) return close_all(r, nullptr, status);
        r.lock_fd = lock_output_folder(r.opts, diag);
        if (r.lock_fd == -2) return close_all(r, nullptr, 1);
        create_outputs(r.out, set, r.opts, diag);
    }
    if (r.capture == nullptr && !r.opts.json.empty()) {
        const std::string path = output_path(r.opts, r.opts.json);
        if (!r.json.create(path)) {
            diag.fail(1, "cannot create the summary %s: %s; the run goes on without it", path.c_str(), std::strerror(errno));
            status = 1;
        }
    }

    set.fzero = set.fstep * 1e-6;
    r.out.set_number(set.full_precision ? output::format_shortest : output::format_g);
    r.out.set_table_fields({set.shoulderson != 0, set.momentson != 0, set.meriton != 0});
    set.threads = r.opts.threads != 0 ? r.opts.threads : analysis::default_threads();
    if (r.json.fp != nullptr) r.out.keep_findings();
    r.out.warn = [&diag](const std::string& text) { diag.warn("%s", text.c_str()); };
    analysis::Analysis an{st, set, r.out};
    if (handle_signals) install_stop_handlers();
    try {
        analysis::passes(an, plan);
    } catch (const std::bad_alloc&) {  // the buffers of the rows, the events kept for the summary, the peaks
        if (an.peaks_begun)
            return close_all(r, &an, diag.fail(1, "out of memory making the %s table; the outputs hold what was found before it",
                                               an.dips_begun ? "dip" : "peak"));
        return close_all(r, &an, diag.fail(1, "out of memory during the pass over %d grid points", set.len));
    }
    if (analysis::stop_signal.load() != 0) return close_all(r, &an, act_on_late_signal(r, an, status));
    return close_all(r, &an, status);
}

}  // namespace

// Standard output into a pipe gets a pipe of 1 MB where the system allows
// it: a long report then waits on its reader every 1 MB, not every 64 KB.
void widen_pipe(std::FILE* fp) {
    struct stat s;
    const int fd = fileno(fp);
    if (fd < 0 || fstat(fd, &s) != 0 || !S_ISFIFO(s.st_mode)) return;
#ifdef F_SETPIPE_SZ
    (void)fcntl(fd, F_SETPIPE_SZ, 1 << 20);  // a smaller pipe only makes the writes wait more often
#endif
}

int run(int argc, char** argv, std::FILE* in_stream, std::FILE* out_stream, std::FILE* err) {
    widen_pipe(out_stream);
    Run r;
    r.in.fpr.fp = in_stream;
    r.in.fpr.name = "standard input";
    r.out.console.attach(out_stream, "standard output");
    r.out_stream = out_stream;
    r.diag.err = err;
    return run_sequence(r, argc, argv);
}

int run(int argc, char** argv, std::FILE* in_stream, std::FILE* out_stream, std::FILE* err, const Capture& capture) {
    Run r;
    r.in.fpr.fp = in_stream;
    r.in.fpr.name = "standard input";
    r.out.console.attach(out_stream, "standard output");
    r.diag.err = err;
    r.capture = &capture;
    return run_sequence(r, argc, argv);
}

}  // namespace driver
