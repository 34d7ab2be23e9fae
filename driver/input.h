// driver/input.h -- the command line and the inputs of a run.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "numfmt/numfmt.h"
#include "output/stream.h"
#include "pp/pp.h"

namespace driver {

// Messages of the tool's own on standard error.  A warning is one line
// "splinescan: warning: TEXT"; the texts are kept for the JSON summary.
struct Diagnostics {
    std::FILE* err = nullptr;
    std::vector<std::string> warnings;  // TEXT of every warning, in order
    bool strict = false;                // --strict: a warning about an input refuses the run

    void warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A warning about what the spline or the abscissa file holds: a warning
    // that returns 0, or with --strict the refusal "splinescan: TEXT; refused
    // under --strict" that returns 2.
    int input_warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // "splinescan: TEXT" for a refusal or failure; returns status.
    int fail(int status, const char* format, ...) __attribute__((format(printf, 3, 4)));
};

// An input stream and the name its messages show.
struct Input {
    std::FILE* fp = nullptr;
    std::string name;
    bool owned = false;  // opened here, so closed here

    bool open(const char* path);  // replaces (and closes) the stream held before
    void close();
};

struct Inputs {
    Input fpr;  // spline input: standard input or the file of the last bare argument
    Input fpx;  // abscissa file of the last -f
};

// What the long options ask for, and what the scan saw that the run reports.
struct RunOptions {
    std::string output_dir;   // --output-dir: the folder of the outputs ("" the working directory)
    std::string json;         // --json: the summary file ("" none)
    int threads = 0;          // --threads (0: not given)
    bool no_table = false;    // --no-table: no evlres (one left in the output folder is emptied)
    std::string grid_text[3]; // the -x values as written, for the message on an empty grid
};

using numfmt::shortest;  // the shortest text that reads back to v, for messages that quote a number

// The text of --help (usage.cpp), and the project version that --version prints.
const std::string& usage();
extern const char kVersion[];

// Scans the command line into run switches, settings, long options and input
// streams.  --help and --version are answered before anything is opened.
// Returns -1 to go on, 0 when --help or --version was answered, 1 when an
// input file cannot be opened, 2 when a flag or long option lacks values or
// has a value refused, an unknown long option is refused under --strict, or
// the Fourier table would never end.
int scan_command_line(int argc, char** argv, analysis::Settings& set, Inputs& in, RunOptions& opts,
                      output::Stream& console, Diagnostics& diag);

// Reads order, piece count, breakpoints and coefficients as one fscanf per
// entry reads them (driver/reader.h) and refuses a spline the engine cannot take.  Warns of entries
// that could not be read and of numbers after the last coefficient.  Returns
// 0; 1 when the input cannot be read or memory runs out; 2 when refused.
int read_spline(Input& fpr, pp::Store& st, Diagnostics& diag);

// Reads the abscissa table: every number of the file, in file order, up to
// the first text that is not a number; warns of a file that goes back and
// forth.  Returns 0; 1 when the file cannot be read or memory runs out; 2 when
// it holds no number.
int read_abscissae(Input& fpx, analysis::Settings& set, Diagnostics& diag);

}  // namespace driver
