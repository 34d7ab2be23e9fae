// The text of splinescan --help.  Plain ASCII, every line under 80 columns;
// doc/check_manual.sh checks that each option named here is in the manual.
#include "driver/input.h"

namespace driver {

const char kUsage[] = R"(Usage: splinescan [flags] [SPLINE]

Analyses a curve S given as a polynomial spline in B-form, read from the
file SPLINE or, when none is named, from standard input.  Flags and the
file name may come in any order.

A flag is told by its second character alone (-area is -a); its values are
the arguments right after it, whatever they look like (-v -1.5 sets the
level to -1.5).  A value that is not a number counts as 0.  A flag given
twice takes the later values.  An unknown flag takes no value; an unknown
long option is named on standard error with the one it most likely meant.

Flags:
  -a             report the area over the range
  -b B           background level B for -h (no effect without -h)
  -e             report maxima and minima, then their count
  -f FILE        the grid is the abscissae in FILE, in file order; the
                 range is from the first to the last of them
  -F F1 F2 F3    Fourier table for f = F1, F1+F3, F1+2*F3, ... while f <= F2
  -h             all that -e does, then background, half height and the
                 half-width points
  -i             report inflection points
  -v V           report the crossings of the level V
  -x X1 X2 D     the grid X1, X1+D, ...; the range is X1 to X2
                 (default grid: the breakpoint range cut into 2000 steps;
                 beyond the breakpoints the end pieces are extrapolated,
                 with a warning that says how far)

Options:
  --help         print this text and exit
  --version      print the version and exit
  --output-dir DIR, --output-dir=DIR
                 write evlres, evlsum, evlfour and a relative --json file
                 in DIR, created when missing; input paths stay relative
                 to the working directory
  --json FILE, --json=FILE
                 write a JSON summary of the run to FILE, every number
                 exact; - is refused
  --strict       refuse the run (status 2, no output touched) where the
                 spline or the abscissa file would give a warning: entries
                 that cannot be read or are missing, text glued to the last
                 coefficient (7junk), numbers after it, a knot vector given
                 as breakpoints, abscissae that go back; and an unknown
                 long option
  --threads N, --threads=N
                 threads that evaluate and format the evlres rows
                 (default: the processors this process may run on;
                 1: no extra thread; fewer when the system has no more)
  --exact        find every crossing (-v), extremum (-e, -h), inflection
                 point (-i) and half-width point (-h) in the range by
                 algebra on each piece, to the last bit, whatever the
                 grid; the grid then only tabulates evlres
  --peaks        the table of every peak of S in the range, exact on the
                 spline: apex, prominence, bases, baseline, widths at
                 half prominence and at 50, 10 and 5 % of the height,
                 asymmetry, tailing, area; one report line a peak, the
                 file evlpeaks, and the summary's peaks; a warning when
                 there is none
  --min-prominence P, --min-prominence=P
                 with --peaks, leave out peaks of prominence below P
                 (without --peaks: a warning, and no effect)
  --no-table     write no evlres (an evlres left in the folder is
                 emptied); the reports, evlpeaks and the summary are as
                 with it: for batch runs that read only the summaries
  --full-precision
                 write the numbers of the report lines and the evlfour
                 rows in the shortest form that reads back to the same
                 double, not with six digits (%g)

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

}  // namespace driver
