// The text of splinescan --help: the prose here, the lines of the flags and
// long options from their table (driver/options.cpp).  Plain ASCII, every
// line under 80 columns.
#include <string>

#include "driver/input.h"
#include "driver/options.h"

namespace driver {

namespace {

// Before the flags.
const char kHead[] = R"(Usage: splinescan [flags] [SPLINE]

Analyses a curve S given as a polynomial spline in B-form, read from the
file SPLINE or, when none is named, from standard input.  Flags and the
file name may come in any order.

A flag is told by its second character alone (-area is -a); its values are
the arguments right after it, whatever they look like (-v -1.5 sets the
level to -1.5).  A value that is not a number counts as 0.  A flag given
twice takes the later values.  An unknown flag takes no value; an unknown
long option is named on standard error with the one it most likely meant.

)";

// After the long options.
const char kTail[] = R"(
Input: numbers separated by white space
  k              order, degree + 1 (1 <= k <= 23)
  l              piece count (1 <= l <= 2000000)
  l+1 numbers    breakpoints, nondecreasing
  l+k-1 numbers  B-spline coefficients

Outputs, created or emptied in the working directory (or --output-dir),
so that every file there is of this run:
  evlres         one row per grid point: x, S, S', ..., S^(k-1)
                 (with --no-table none is created, one left is emptied)
  evlsum         a copy of every report line of standard output
  evlfour        the Fourier table (-F): rows "f Re Im"
  evlpeaks       the peak table (--peaks): a header, one row a peak
                 (without --peaks none is created, one left is emptied)
The --json summary records the size and a fingerprint of each of them,
which splinescan-plot checks.

Exit status:
  0              success
  1              an input cannot be opened or read, or an output cannot
                 be written
  2              the command line or the input was refused
  129, 130, 143  interrupted by SIGHUP, SIGINT, SIGTERM (also while the
                 summary is written); a second signal ends the run at once

The full description: man splinescan
)";

// One option in --help: "  SYNOPSIS", its help beginning in column 18 on
// the same line when the synopsis leaves room, else on the next line, each
// further line of the help indented as far.
void add_option(std::string& text, const Option& o) {
    constexpr std::size_t kColumn = 17;
    const std::string indent(kColumn, ' ');
    std::string line = "  " + o.synopsis();
    if (line.size() < kColumn) {
        line.resize(kColumn, ' ');
    } else {
        text += line + "\n";
        line = indent;
    }
    for (const char* p = o.help; *p != '\0'; ++p) {
        if (*p != '\n') {
            line += *p;
            continue;
        }
        text += line + "\n";
        line = indent;
    }
    text += line + "\n";
}

std::string usage_text() {
    std::string text = kHead;
    text += "Flags:\n";
    for (const Option& o : options())
        if (o.is_flag()) add_option(text, o);
    text += "\nOptions:\n";
    for (const Option& o : options())
        if (!o.is_flag()) add_option(text, o);
    return text + kTail;
}

}  // namespace

const std::string& usage() {
    static const std::string text = usage_text();
    return text;
}

}  // namespace driver
