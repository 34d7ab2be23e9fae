// driver/driver.h -- the command line of splinescan, callable in-process.
//
// The run of a command line is one client of the typed entry point
// (driver/api.h): the arguments make a request and name the output files,
// which are created between the preparation and the run.
#pragma once

#include <cstdio>

namespace driver {

// Runs splinescan with the arguments argv[1..argc-1], reading the spline from
// `in` unless a file is named, writing report lines to `out` and diagnostics
// to `err`, and the files evlres, evlsum and evlfour in the working directory.
// Returns the exit status: 0 success; 1 an input file cannot be opened or
// read, memory ran out while reading, or an output could not be written; 2 the
// command line or the input was refused.
// `in`, `out` and `err` are flushed but not closed.
int run(int argc, char** argv, std::FILE* in, std::FILE* out, std::FILE* err);

// Set by the program's entry point: SIGHUP, SIGINT and SIGTERM then stop the
// passes at the next grid point instead of ending the process (status 128 +
// signal).
extern bool handle_signals;

}  // namespace driver
