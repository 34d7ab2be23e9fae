// driver/driver.h -- the run sequence of splinescan, callable in-process.
#pragma once

#include <cstdio>
#include <vector>

namespace driver {

// The highest piece count accepted: the pp form then takes (k + 1) * l doubles,
// 384 MB at the highest order; a larger count is refused before anything is
// allocated for it.
constexpr int kMaxPieces = 2000000;

// Runs splinescan with the arguments argv[1..argc-1], reading the spline from
// `in` unless a file is named, writing report lines to `out` and diagnostics
// to `err`, and the files evlres, evlsum and evlfour in the working directory.
// Returns the exit status: 0 success; 1 an input file cannot be opened or
// read, memory ran out while reading, or an output could not be written; 2 the
// command line or the input was refused.
// `in`, `out` and `err` are flushed but not closed.
int run(int argc, char** argv, std::FILE* in, std::FILE* out, std::FILE* err);

// Where a run inside another program (the Python module) sends what the
// executable writes to files.  Such a run creates no file and no folder, takes
// no folder lock, and ignores --output-dir and --json.
struct Capture {
    std::FILE* abscissae = nullptr;  // when set, read as the abscissa table of -f, named "abscissae"
    std::FILE* summary = nullptr;    // when set, the JSON summary goes here (not closed)
    std::vector<double>* table = nullptr;    // the evlres rows: x, S, ..., S^(k-1) per point
    std::vector<double>* fourier = nullptr;  // the evlfour rows: f, Re, Im per row
};

// run() with the outputs of the capture in place of the files.
int run(int argc, char** argv, std::FILE* in, std::FILE* out, std::FILE* err, const Capture& capture);

// Set by the program's entry point: SIGHUP, SIGINT and SIGTERM then stop the
// passes at the next grid point instead of ending the process (status 128 +
// signal).
extern bool handle_signals;

}  // namespace driver
