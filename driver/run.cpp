// The run sequence: scan the command line, read and check the inputs, fix the
// grid, convert to pp form, create the outputs, run the passes, close.
//
// Every input is read and checked completely before any output is created, so
// a refused or unreadable input leaves the outputs of an earlier run in place.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <utility>

#include "analysis/analysis.h"
#include "driver/driver.h"
#include "driver/fingerprint.h"
#include "driver/input.h"
#include "driver/summary.h"
#include "pp/pp.h"

namespace driver {

bool handle_signals = false;

namespace {

// The three fixed output names, in the order they are created.
constexpr const char* kOutputNames[] = {"evlres", "evlsum", "evlfour"};
constexpr const char* kPeaksName = "evlpeaks";  // --peaks: created after the three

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
int refuse_inputs_that_are_outputs(const Inputs& in, const RunOptions& opts, Diagnostics& diag) {
    std::vector<std::string> outputs;
    // evlpeaks too without --peaks, which empties it (and evlres with --no-table).
    for (const char* name : kOutputNames) outputs.push_back(output_path(opts, name));
    outputs.push_back(output_path(opts, kPeaksName));
    if (!opts.json.empty()) outputs.push_back(output_path(opts, opts.json));
    for (const Input* input : {&in.fpr, &in.fpx}) {
        struct stat is;
        if (input->fp == nullptr || fstat(fileno(input->fp), &is) != 0 || !S_ISREG(is.st_mode)) continue;
        for (const std::string& output : outputs) {
            struct stat os;
            if (stat(output.c_str(), &os) == 0 && os.st_dev == is.st_dev && os.st_ino == is.st_ino)
                return diag.fail(2, "%s is both an input and an output of this run; copy it to another name first",
                                 output.c_str());
        }
    }
    return 0;
}

// What an output path names: the file itself when it exists (its device and
// inode), and the path made absolute with its existing folders and links
// resolved, which is what names a file that does not exist yet.
struct Target {
    bool exists = false;
    bool regular = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path;
};

Target target_of(const std::string& path) {
    Target t;
    struct stat s;
    if (stat(path.c_str(), &s) == 0) {
        t.exists = true;
        t.regular = S_ISREG(s.st_mode);
        t.dev = s.st_dev;
        t.ino = s.st_ino;
    }
    std::error_code error;
    t.path = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error).string();
    if (error) t.path = path;
    return t;
}

// Two outputs written through the same file would overwrite each other: the
// same regular file, or the same path to a file that does not exist yet.
// Anything else (/dev/null twice, a terminal) is no clash.
bool same_file(const Target& a, const Target& b) {
    if (a.exists != b.exists) return false;
    if (a.exists) return a.regular && b.regular && a.dev == b.dev && a.ino == b.ino;
    return a.path == b.path;
}

// Outputs of one run that are the same file (--json evlres, an evlsum linked
// to evlres, standard output redirected into evlres or the summary) would
// corrupt each other: refuse them while nothing is touched.
int refuse_outputs_that_clash(const analysis::Settings& set, const RunOptions& opts, std::FILE* out_stream,
                              Diagnostics& diag) {
    struct Output {
        std::string name;  // as the messages show it
        Target target;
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
    const std::size_t files = outputs.size();  // the fixed names
    if (!opts.json.empty()) {
        const std::string path = output_path(opts, opts.json);
        const Target json = target_of(path);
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
    struct stat s;
    const int fd = out_stream != nullptr ? fileno(out_stream) : -1;
    if (fd >= 0 && fstat(fd, &s) == 0 && S_ISREG(s.st_mode)) {
        Target out;
        out.exists = out.regular = true;
        out.dev = s.st_dev;
        out.ino = s.st_ino;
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
    if (set.areaon || set.fouron || set.peakson || set.exact) {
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

// --peaks that found no peak says so, with the least prominence asked for
// and what was left out below it.
void warn_no_peak(const pp::Store& st, const analysis::Settings& set, const analysis::Findings& found, Diagnostics& diag) {
    const double lo = std::fmin(set.xmin, set.xmax), hi = std::fmax(set.xmin, set.xmax);
    if (!(std::isfinite(lo) && std::isfinite(hi))) return;  // said before the passes
    const std::string range = "in the range from " + shortest(lo) + " to " + shortest(hi);
    if (st.k < 2) {
        diag.warn("--peaks: no peak %s: a spline of order 1 is piecewise constant and has no maximum to take for a peak", range.c_str());
    } else if (found.peaks_left_out > 0) {
        diag.warn("--peaks: no peak of prominence %s or more %s; %zu peak%s of lower prominence left out (a smaller --min-prominence keeps %s)",
                  shortest(set.min_prominence).c_str(), range.c_str(), found.peaks_left_out,
                  found.peaks_left_out == 1 ? "" : "s", found.peaks_left_out == 1 ? "it" : "them");
    } else if (set.min_prominence > 0) {
        diag.warn("--peaks: no peak of prominence %s or more %s: S has no maximum inside it", shortest(set.min_prominence).c_str(), range.c_str());
    } else {
        diag.warn("--peaks: no peak %s: S has no maximum inside it", range.c_str());
    }
}

// --output-dir: created when missing (its parent must exist).
int prepare_output_folder(const RunOptions& opts, Diagnostics& diag) {
    if (opts.output_dir.empty()) return 0;
    if (mkdir(opts.output_dir.c_str(), 0777) == 0) return 0;
    const int error = errno;
    struct stat s;
    if (error == EEXIST && stat(opts.output_dir.c_str(), &s) == 0 && S_ISDIR(s.st_mode)) return 0;
    return diag.fail(1, "cannot create the output folder %s: %s", opts.output_dir.c_str(),
                     std::strerror(error == EEXIST ? ENOTDIR : error));
}

// Two runs writing the same folder would interleave their outputs: hold an
// exclusive lock on the folder itself while this run writes.  A file system
// without locks gets none.  Returns the descriptor to keep (-1 none), or
// -2 when another run holds the lock.
int lock_output_folder(const RunOptions& opts, Diagnostics& diag) {
    const int fd = open(opts.output_dir.empty() ? "." : opts.output_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    const int error = errno;
    close(fd);
    if (error != EWOULDBLOCK) return -1;
    diag.fail(1, "another splinescan run is writing its outputs in this folder; wait for it or use another folder");
    return -2;
}

// An output this run does not write (evlres with --no-table, evlpeaks
// without --peaks) that an earlier run left in the folder: emptied, as
// evlfour is without -F, so that no table there is taken for this run's.
// None is created, and anything but a regular file is left as it is.
void empty_earlier_output(const std::string& path, Diagnostics& diag) {
    struct stat s;
    if (stat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode) || s.st_size == 0) return;
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return;
    }
    diag.warn("cannot empty %s, left by an earlier run: %s; it is not of this run: remove it", path.c_str(),
              std::strerror(errno));
}

// The output files, created in this order; one that cannot be created is
// reported and what is meant for it is dropped.
void create_outputs(analysis::Outputs& out, const analysis::Settings& set, const RunOptions& opts, Diagnostics& diag) {
    analysis::Sink* files[] = {&out.evlres, &out.evlsum, &out.evlfour};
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
    if (!set.peakson) {
        empty_earlier_output(path, diag);
        return;
    }
    if (!out.evlpeaks.create(path.c_str()))
        diag.warn("cannot create %s: %s; the run goes on without it", path.c_str(), std::strerror(errno));
}

// The temporary file of the summary while it is not renamed into place ("" none),
// for the handler of a second signal to remove.
char pending_summary[4096] = "";

extern "C" void on_stop_signal(int signal) {
    int none = 0;
    if (analysis::stop_signal.compare_exchange_strong(none, signal, std::memory_order_relaxed)) return;
    // A second signal ends the process as the signal does, and leaves no
    // temporary file beside the summary (unlink, sigaction and raise are
    // async-signal-safe).
    if (pending_summary[0] != '\0') unlink(pending_summary);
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

// The summary is written to a temporary file beside its target and renamed
// over it once complete, so that a run that ends before (SIGKILL, a second
// signal, a full disk) leaves the earlier summary, and two runs that name the
// same file leave one whole summary.  A target that exists and is not a
// regular file (/dev/stdout, a FIFO) is written in place and never unlinked;
// a symbolic link to a regular file keeps the link and replaces the file.
struct SummaryFile {
    std::FILE* fp = nullptr;
    std::string path;    // as named, for the messages
    std::string target;  // the file renamed over ("" when written in place)
    std::string temp;    // the temporary file ("" when written in place)
    bool borrowed = false;  // a stream of the caller's (a run inside another program): flushed, not closed

    // Returns false with errno set when the file cannot be created.
    bool create(const std::string& named) {
        path = named;
        struct stat s;
        const bool exists = stat(path.c_str(), &s) == 0;
        struct stat link;
        const bool dangling = !exists && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        if ((exists && !S_ISREG(s.st_mode)) || dangling) {  // written through, as it stands
            fp = std::fopen(path.c_str(), "w");
            return fp != nullptr;
        }
        target = path;
        if (exists && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            char* resolved = realpath(path.c_str(), nullptr);
            if (resolved != nullptr) target = resolved;
            std::free(resolved);
        }
        const std::size_t slash = target.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        remove_stale_temporaries(folder, base);
        const int fd = create_temporary(folder + "." + base + ".XXXXXX");
        if (fd < 0) {
            temp.clear();
            return false;
        }
        // The permissions fopen would give a new file, or those of the file replaced.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, exists ? (s.st_mode & 07777) : (0666 & ~mask));
        fp = fdopen(fd, "w");
        if (fp == nullptr) {
            const int error = errno;
            close(fd);
            unlink(temp.c_str());
            temp.clear();
            errno = error;
            return false;
        }
        if (temp.size() < sizeof pending_summary) std::memcpy(pending_summary, temp.c_str(), temp.size() + 1);
        return true;
    }

    // Closes the file and renames it into place when written is true and
    // nothing failed; otherwise the temporary file goes and the target stays
    // as it was.  Returns false with errno set (0: a write error without one).
    bool finish(bool written) {
        int error = written ? 0 : errno;
        if ((borrowed ? std::fflush(fp) : std::fclose(fp)) != 0 && written) {
            written = false;
            error = errno;
        }
        fp = nullptr;
        if (!temp.empty()) {
            if (written && std::rename(temp.c_str(), target.c_str()) != 0) {
                written = false;
                error = errno;
            }
            if (!written) unlink(temp.c_str());
            pending_summary[0] = '\0';
        }
        errno = error;
        return written;
    }

private:
    // The temporary file, created and locked (flock) for as long as it is
    // written, which tells it from one whose writer is gone; sets temp and
    // returns its descriptor, or -1 with errno set.  A run clearing the
    // temporaries of the same target may remove the file between its
    // creation and its lock: then another one is made.
    int create_temporary(const std::string& pattern) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            temp = pattern;
            const int fd = mkostemp(temp.data(), O_CLOEXEC);
            if (fd < 0) return -1;
            struct stat s;
            if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &s) == 0 && s.st_nlink > 0) return fd;
            close(fd);  // being removed by that run, or removed
        }
        errno = EAGAIN;
        return -1;
    }

    // Temporary files of this target that a run ended by SIGKILL (or a
    // power cut) left beside it, ".BASE.XXXXXX": every one whose writer is
    // gone, which is every one that holds no lock, is removed.
    static void remove_stale_temporaries(const std::string& folder, const std::string& base) {
        DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
        if (dir == nullptr) return;
        const std::string prefix = "." + base + ".";
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
            if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                             [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
                continue;  // not mkostemp's six letters and digits
            const std::string path = folder + name;
            const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat held, now;
            if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                lstat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino)
                unlink(path.c_str());
            close(fd);
        }
        closedir(dir);
    }
};

// Everything a run holds, so that one function can close it in the fixed order.
struct Run {
    pp::Store st;
    analysis::Settings set;
    analysis::Outputs out;
    Inputs in;
    RunOptions opts;
    Diagnostics diag;
    SummaryInput what;       // what the summary says of the input and the grid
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
    r.what.points_done = points_done(an.found.stopped, an.ps.points, r.set.len);
    r.diag.fail(0, "interrupted by %s %s; the outputs hold what was found until then", signal_name(signal),
                stopped_where(an.found.stopped, r.set.len).c_str());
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
    std::FILE* fp = r.json.fp;
    const bool rewindable = an != nullptr && lseek(fileno(fp), 0, SEEK_CUR) >= 0;
    SummaryWatch watch{&r};
    Written w = write_summary(fp, summary_text(r.what, r.set, an, r.diag.warnings, status),
                              rewindable ? SummaryWatch::signalled : nullptr, &watch);
    if (w == Written::failed || !rewindable || !SummaryWatch::signalled(&watch)) return w == Written::whole;
    status = act_on_late_signal(r, *an, status);
    if (std::fflush(fp) != 0 || std::fseek(fp, 0, SEEK_SET) != 0 || ftruncate(fileno(fp), 0) != 0) return false;
    return write_summary(fp, summary_text(r.what, r.set, an, r.diag.warnings, status)) == Written::whole;
}

// Closes the streams in the fixed order, reports every output that failed,
// and writes the summary with the final status and the fingerprints of the
// outputs as closed.
int close_all(Run& r, const analysis::Analysis* an, int status) {
    r.in.fpx.close();
    r.in.fpr.close();
    analysis::Sink* const files[] = {&r.out.evlres, &r.out.evlsum, &r.out.evlfour, &r.out.evlpeaks};
    bool wrote[4];
    for (int i = 0; i < 4; ++i) wrote[i] = files[i]->is_open();
    bool failed = false;
    for (analysis::Sink* sink : {&r.out.evlsum, &r.out.evlres, &r.out.evlfour, &r.out.evlpeaks, &r.out.console}) {
        if (sink->close()) continue;
        failed = true;
        std::fprintf(r.diag.err, "splinescan: cannot write %s: %s\n", sink->name().c_str(),
                     sink->error() != 0 ? std::strerror(sink->error()) : "write error");
    }
    if (status == 0 && failed) status = 1;
    if (an != nullptr) status = act_on_late_signal(r, *an, status);
    if (r.json.fp != nullptr) {
        if (r.capture == nullptr) {
            const char* const names[] = {kOutputNames[0], kOutputNames[1], kOutputNames[2], kPeaksName};
            for (int i = 0; i < 4; ++i) {
                SummaryInput::Output o;
                o.name = names[i];
                o.written = wrote[i];
                if (wrote[i]) o.print = fingerprint_of(output_path(r.opts, names[i]));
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
        status = refuse_inputs_that_are_outputs(r.in, r.opts, diag);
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
    if (r.in.fpr.owned) r.what.input_print = fingerprint_of(fileno(r.in.fpr.fp));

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
    if ((set.exact || set.peakson) && !(std::isfinite(set.xmin) && std::isfinite(set.xmax)))
        diag.warn("%s: the range from %g to %g is not finite, so no event or peak is sought by algebra; give a finite range with -x X1 X2 D",
                  set.peakson && !set.exact ? "--peaks" : "--exact", set.xmin, set.xmax);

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
    r.out.number = set.full_precision ? analysis::Outputs::format_shortest : analysis::Outputs::format_g;
    set.threads = r.opts.threads != 0 ? r.opts.threads : analysis::default_threads();
    analysis::Analysis an{st, set, r.out};
    an.found.keep_events = r.json.fp != nullptr;
    if (handle_signals) install_stop_handlers();
    try {
        analysis::passes(an, plan);
    } catch (const std::bad_alloc&) {  // the buffers of the rows, the events kept for the summary, the peaks
        if (an.found.peaks_run)
            return close_all(r, &an, diag.fail(1, "out of memory making the peak table; the outputs hold what was found before it"));
        return close_all(r, &an, diag.fail(1, "out of memory during the pass over %d grid points", set.len));
    }
    if (analysis::stop_signal.load() != 0) return close_all(r, &an, act_on_late_signal(r, an, status));
    if (an.found.halfheight == analysis::Findings::undetermined)
        diag.warn("half-height points cannot be determined: %s", an.found.halfheight_reason.c_str());
    if (an.found.peaks_run && an.found.peaks.empty()) warn_no_peak(st, set, an.found, diag);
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
