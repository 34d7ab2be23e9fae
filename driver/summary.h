// driver/summary.h -- the JSON summary of a run (--json FILE).
//
// One object: the version, the exit status, the warnings, what was read, the
// grid, every event in report order and the results of the after-pass steps.
// Numbers are written in the shortest form that reads back to the same
// double (a negative zero as -0.0); strings as UTF-8, a byte that is not part
// of a valid sequence as U+FFFD; inf and NaN, which JSON lacks, as the
// strings "inf", "-inf", "nan".
// doc/summary.schema.json describes the document.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "driver/fingerprint.h"

namespace driver {

// What the summary says of the input and the grid, gathered by the run.
struct SummaryInput {
    std::string file;          // the spline file as named ("" with from_stdin)
    bool from_stdin = true;
    int order = 0, pieces = 0;  // k and l as read
    double first = 0.0, last = 0.0;  // first and last breakpoint as read
    int repeated = 0;          // interior breakpoints given more than once
    const char* grid_from = "default";  // "default", "x" or "file"
    int interrupted = 0;       // the signal that stopped the run, 0 none
    long long points_done = 0;  // grid points finished in the pass that was stopped (all, when a later step was)
    std::optional<Fingerprint> input_print;  // of the spline file, when it is a regular file

    // An output file of the run's folder: whether this run wrote it (an
    // output it does not write, left by an earlier run, is emptied and
    // counts as not written), and its fingerprint when it is a regular file.
    struct Output {
        const char* name = "";
        bool written = false;
        std::optional<Fingerprint> print;
    };
    std::vector<Output> outputs;  // evlres, evlsum, evlfour, evlpeaks; empty for a run inside another program
};

// "SIGHUP", "SIGINT" or "SIGTERM": the signals that stop a run.
const char* signal_name(int signal);

// Where a signal stopped the run, for the message: "in the Fourier table
// after 1234 rows", "in the first pass after 10 of 2001 grid points", ...
std::string stopped_where(const analysis::Progress& stopped, int points);

// The grid points the pass that was stopped had finished: all of them when
// the stop came after the walk over the grid.
long long points_done(const analysis::Progress& stopped, long long walked, int points);

// The summary's text; an is null when the run ended before its passes.
std::string summary_text(const SummaryInput& what, const analysis::Settings& set, const analysis::Analysis* an,
                         const std::vector<std::string>& warnings, int status);

// Writes the text to fp and flushes it, in blocks of kSummaryBlock bytes:
// a signal is then taken between two writes, and two signals a few
// milliseconds apart are two, where one write(2) of a large summary would
// hold them until it ends and the kernel would keep only one.  stop, when
// given, is asked before every block; when it answers true the write ends
// there, unfinished.
enum class Written { whole, failed, stopped };
constexpr std::size_t kSummaryBlock = 1 << 20;
Written write_summary(std::FILE* fp, const std::string& text, bool (*stop)(void*) = nullptr, void* context = nullptr);

}  // namespace driver
