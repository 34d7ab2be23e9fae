// output/messages.h -- the texts of what the analysis found that go to
// standard error or into the summary as words: the warnings of the run,
// why the half height could not be determined, where a signal stopped it.
#pragma once

#include <string>

#include "analysis/records.h"

namespace output {

// The text of a warning (after "splinescan: warning: ").
std::string warning_text(const analysis::Warning& w);

// Why the half-height step found no half height: "no extremum was found in
// the first pass", ...
std::string halfheight_reason(const analysis::HalfHeightResult& r);

// How the background came: "specified", "estimated" or "very uncertain".
const char* background_how(const analysis::HalfHeightResult& r);

// "SIGHUP", "SIGINT" or "SIGTERM": the signals that stop a run.
const char* signal_name(int signal);

// Where a signal stopped the run, for the message: "in the Fourier table
// after 1234 rows", "in the first pass after 10 of 2001 grid points", ...
std::string stopped_where(const analysis::Progress& stopped, int points);

// The grid points the pass that was stopped had finished: all of them when
// the stop came after the walk over the grid.
long long points_done(const analysis::Progress& stopped, int points);

}  // namespace output
