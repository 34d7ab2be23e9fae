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
// The lines go to err or, when text is set, are appended to it (a run
// inside another program).
struct Diagnostics {
    std::FILE* err = nullptr;
    std::string* text = nullptr;
    std::vector<std::string> warnings;  // TEXT of every warning, in order
    bool strict = false;                // --strict: a warning about an input refuses the run

    void warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A warning about what the spline or the abscissa file holds: a warning
    // that returns 0, or with --strict the refusal "splinescan: TEXT; refused
    // under --strict" that returns 2.
    int input_warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // "splinescan: TEXT" for a refusal or failure; returns status.
    int fail(int status, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // "splinescan: TEXT", neither a warning nor a refusal (what the run is waiting for).
    void note(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Hands the lines to the file now.
    void flush();

private:
    void line(const std::string& text);  // "splinescan: " + text + "\n"
};

// An input stream and the name its messages show.
struct Input {
    std::FILE* fp = nullptr;
    std::string name;
    bool owned = false;  // opened here, so closed here

    bool open(const char* path);  // replaces (and closes) the stream held before
    void close();
};

// What the command line asks for besides its request: the output files.
struct RunOptions {
    std::string output_dir;   // --output-dir: the folder of the outputs ("" the working directory)
    std::string json;         // --json: the summary file ("" none)
};

using numfmt::shortest;  // the shortest text that reads back to v, for messages that quote a number

// The text of --help (usage.cpp), and the project version that --version prints.
const std::string& usage();
extern const char kVersion[];

struct Request;

// Scans the command line into the request (its settings and input streams)
// and the output files.  --help and --version are answered before anything
// is opened.  Returns -1 to go on, 0 when --help or --version was answered,
// 1 when an input file cannot be opened, 2 when a flag or long option lacks
// values or has a value refused, an unknown long option is refused under
// --strict, or the settings are refused as a whole (check_settings).
int scan_command_line(int argc, char** argv, Request& req, RunOptions& opts, output::Stream& console,
                      Diagnostics& diag);

// Reads order, piece count, breakpoints and coefficients as one fscanf per
// entry reads them (driver/reader.h) and takes it by the rule of
// driver/bform.h.  Warns of entries that could not be read and of numbers
// after the last coefficient.  Returns
// 0; 1 when the input cannot be read or memory runs out; 2 when refused.
int read_spline(Input& fpr, pp::Store& st, Diagnostics& diag);

// Reads the abscissa table: every number of the file, in file order, up to
// the first text that is not a number, into set.xtab, then checks it as
// take_abscissae does.  Returns 0; 1 when the file cannot be read or memory
// runs out; 2 when it holds no number.
int read_abscissae(Input& fpx, analysis::Settings& set, Diagnostics& diag);

// The abscissae given as values into set.xtab (xtab[1..len]), checked as a
// table read from a file: refused when there is none, warned of when they go
// back and forth (refused under --strict); xmin and xmax are the first and
// the last.  name: what the messages call them.  Returns 0; 1 when memory
// runs out; 2 when refused.
int take_abscissae(const std::vector<double>& values, const std::string& name, analysis::Settings& set,
                   Diagnostics& diag);

}  // namespace driver
