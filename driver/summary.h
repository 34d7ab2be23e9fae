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
#include <string>
#include <vector>

#include "analysis/analysis.h"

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
};

// "SIGHUP", "SIGINT" or "SIGTERM": the signals that stop a run.
const char* signal_name(int signal);

// Where a signal stopped the run, for the message: "in the Fourier table
// after 1234 rows", "in the first pass after 10 of 2001 grid points", ...
std::string stopped_where(const analysis::Progress& stopped, int points);

// The grid points the pass that was stopped had finished: all of them when
// the stop came after the walk over the grid.
long long points_done(const analysis::Progress& stopped, long long walked, int points);

// Writes the summary to fp; an is null when the run ended before its passes.
// Returns false when a write failed.
bool write_summary(std::FILE* fp, const SummaryInput& what, const analysis::Settings& set,
                   const analysis::Analysis* an, const std::vector<std::string>& warnings, int status);

}  // namespace driver
