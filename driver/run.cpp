// The run of a command line: scan it into a request (driver/api.h), refuse
// outputs that clash, prepare the request (read and check the inputs, fix the
// grid, convert to pp form), create the outputs, run, close.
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
#include "driver/api.h"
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
int refuse_inputs_that_are_outputs(const Request& req, const RunOptions& opts, Diagnostics& diag) {
    std::vector<std::string> outputs;
    // evlpeaks too without --peaks, which empties it (and evlres with
    // --no-table); evldips with --dips.
    for (const char* name : kOutputNames) outputs.push_back(output_path(opts, name));
    outputs.push_back(output_path(opts, kPeaksName));
    if (req.dips) outputs.push_back(output_path(opts, kDipsName));
    if (!opts.json.empty()) outputs.push_back(output_path(opts, opts.json));
    for (const Input* input : {&req.spline.input, &req.abscissae.input}) {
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
int refuse_outputs_that_clash(const Request& req, const RunOptions& opts, std::FILE* out_stream,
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
    if (req.peaks) {
        const std::string path = output_path(opts, kPeaksName);
        outputs.push_back({path, target_of(path)});
    }
    if (req.dips) {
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
void create_outputs(output::Outputs& out, const Request& req, const RunOptions& opts, Diagnostics& diag) {
    output::Stream* files[] = {&out.evlres, &out.evlsum, &out.evlfour};
    for (int i = 0; i < 3; ++i) {
        const std::string path = output_path(opts, kOutputNames[i]);
        if (i == 0 && req.no_table) {
            empty_earlier_output(path, diag);
            continue;
        }
        if (files[i]->create(path.c_str())) continue;
        const int error = errno;
        out.console.write("\n....Cannot open writefile....\n");
        diag.warn("cannot create %s: %s; the run goes on without it", path.c_str(), std::strerror(error));
    }
    const std::string path = output_path(opts, kPeaksName);
    if (!req.peaks) empty_earlier_output(path, diag);
    else if (!out.evlpeaks.create(path.c_str()))
        diag.warn("cannot create %s: %s; the run goes on without it", path.c_str(), std::strerror(errno));
    // evldips only with --dips; a run without it leaves the file alone.
    const std::string dips = output_path(opts, kDipsName);
    if (req.dips && !out.evldips.create(dips.c_str()))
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

// The summary: a file replaced whole once it is written (output/files.h).
struct SummaryFile {
    output::ReplacedFile file;
    std::FILE* fp = nullptr;
    std::string path;  // as named, for the messages

    bool create(const std::string& named) {
        path = named;
        if (!file.create(path)) return false;
        fp = file.fp();
        return true;
    }
    // As ReplacedFile::finish.
    bool finish(bool written) {
        fp = nullptr;
        return file.finish(written);
    }
};

// Everything a run holds, so that one function can close it in the fixed order.
struct Run {
    Request req;
    Prepared p;
    output::Outputs out;
    RunOptions opts;
    Diagnostics diag;
    std::FILE* out_stream = nullptr;  // standard output, where the report lines go
    SummaryFile json;        // --json, when its file could be created (json.fp)
    int lock_fd = -1;
};

// A signal the passes did not see (it came after their last step, while
// the streams were closed or the summary written) is acted on as one they
// saw: said on standard error, the summary's "interrupted" with step "end",
// and the status 128 + signal.  Returns the status.
int act_on_late_signal(Run& r, int status) {
    const int signal = analysis::stop_signal.load();
    if (signal == 0 || r.p.what.interrupted != 0) return status;
    r.p.what.interrupted = signal;
    r.p.what.points_done = output::points_done(r.p.stopped, r.p.set.len);
    r.diag.fail(0, "interrupted by %s %s; the outputs hold what was found until then", output::signal_name(signal),
                output::stopped_where(r.p.stopped, r.p.set.len).c_str());
    return 128 + signal;
}

// A signal has come that the summary being written does not tell of.
struct SummaryWatch {
    const Run* run;
    static bool signalled(void* watch) {
        return analysis::stop_signal.load() != 0 && static_cast<SummaryWatch*>(watch)->run->p.what.interrupted == 0;
    }
};

// Writes the summary.  A signal while it is written ends the write there;
// the summary is then written anew over it, saying so, when the file can be
// rewound (a FIFO or a terminal gets the summary without the signal, which
// the status and standard error tell).  Returns whether it was written.
bool write_summary_of_run(Run& r, int& status) {
    using output::Written;
    std::FILE* fp = r.json.fp;
    const bool ran = r.p.ran;
    const bool rewindable = ran && lseek(fileno(fp), 0, SEEK_CUR) >= 0;
    const output::Findings* found = ran ? r.out.findings() : nullptr;
    SummaryWatch watch{&r};
    Written w = output::write_summary(fp, output::summary_text(r.p.what, r.p.set, found, r.diag.warnings, status),
                                      rewindable ? SummaryWatch::signalled : nullptr, &watch);
    if (w == Written::failed || !rewindable || !SummaryWatch::signalled(&watch)) return w == Written::whole;
    status = act_on_late_signal(r, status);
    if (std::fflush(fp) != 0 || std::fseek(fp, 0, SEEK_SET) != 0 || ftruncate(fileno(fp), 0) != 0) return false;
    return output::write_summary(fp, output::summary_text(r.p.what, r.p.set, found, r.diag.warnings, status)) == Written::whole;
}

// Closes the streams in the fixed order, reports every output that failed,
// and writes the summary with the final status and the fingerprints of the
// outputs as closed.
int close_all(Run& r, int status) {
    r.req.abscissae.input.close();
    r.req.spline.input.close();
    r.out.settle();  // the report lines that wait, after a run that failed
    output::Stream* const files[] = {&r.out.evlres, &r.out.evlsum, &r.out.evlfour, &r.out.evlpeaks, &r.out.evldips};
    bool wrote[5];
    for (int i = 0; i < 5; ++i) wrote[i] = files[i]->is_open();
    bool failed = false;
    for (output::Stream* sink : {&r.out.evlsum, &r.out.evlres, &r.out.evlfour, &r.out.evlpeaks, &r.out.evldips, &r.out.console}) {
        if (sink->close()) continue;
        failed = true;
        r.diag.fail(0, "cannot write %s: %s", sink->name().c_str(),
                    sink->error() != 0 ? std::strerror(sink->error()) : "write error");
    }
    if (status == 0 && failed) status = 1;
    if (r.p.ran) status = act_on_late_signal(r, status);
    if (r.json.fp != nullptr) {
        r.p.what.version = kVersion;
        const char* const names[] = {kOutputNames[0], kOutputNames[1], kOutputNames[2], kPeaksName, kDipsName};
        // evldips is listed in the runs that write it (--dips) only.
        for (int i = 0; i < (r.req.dips ? 5 : 4); ++i) {
            output::SummaryInput::Output o;
            o.name = names[i];
            o.written = wrote[i];
            if (wrote[i]) o.print = output::fingerprint_of(output_path(r.opts, names[i]));
            r.p.what.outputs.push_back(std::move(o));
        }
        errno = 0;
        const bool written = write_summary_of_run(r, status);
        if (r.p.ran) status = act_on_late_signal(r, status);  // a summary that could not be rewound: said here
        if (!r.json.finish(written)) {
            const int error = errno;
            r.diag.fail(0, "cannot write %s: %s", r.json.path.c_str(), error != 0 ? std::strerror(error) : "write error");
            if (status == 0) status = 1;
        }
    }
    if (r.lock_fd >= 0) close(r.lock_fd);  // releases the folder's lock
    r.diag.flush();
    return status;
}

int run_sequence(Run& r, int argc, char** argv) {
    Diagnostics& diag = r.diag;

    int status = scan_command_line(argc, argv, r.req, r.opts, r.out.console, diag);
    if (status >= 0) return close_all(r, status);
    status = refuse_inputs_that_are_outputs(r.req, r.opts, diag);
    if (status == 0) status = refuse_outputs_that_clash(r.req, r.opts, r.out_stream, diag);
    if (status != 0) return close_all(r, status);

    // The settings were checked at the end of the scan.
    status = read_inputs(r.req, diag, r.p);
    if (status != 0) return close_all(r, status);

    status = prepare_output_folder(r.opts, diag);
    if (status != 0) return close_all(r, status);
    r.lock_fd = lock_output_folder(r.opts, diag);
    if (r.lock_fd == -2) return close_all(r, 1);
    create_outputs(r.out, r.req, r.opts, diag);
    if (!r.opts.json.empty()) {
        const std::string path = output_path(r.opts, r.opts.json);
        if (!r.json.create(path)) {
            diag.fail(1, "cannot create the summary %s: %s; the run goes on without it", path.c_str(), std::strerror(errno));
            status = 1;
        }
    }

    r.out.set_number(r.p.set.full_precision ? output::format_shortest : output::format_g);
    r.out.set_table_fields({r.p.set.shoulderson != 0, r.p.set.momentson != 0, r.p.set.meriton != 0});
    if (r.json.fp != nullptr) r.out.keep_findings();
    r.out.warn = [&diag](const std::string& text) { diag.warn("%s", text.c_str()); };
    if (handle_signals) install_stop_handlers();
    const int failed = run(r.p, r.out, diag);
    if (failed != 0) return close_all(r, failed);
    if (analysis::stop_signal.load() != 0) return close_all(r, act_on_late_signal(r, status));
    return close_all(r, status);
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
    r.req.spline.input.fp = in_stream;
    r.req.spline.input.name = "standard input";
    r.out.console.attach(out_stream, "standard output");
    r.out_stream = out_stream;
    r.diag.err = err;
    return run_sequence(r, argc, argv);
}

}  // namespace driver
