// The spline of a run in pp form, read again from the file the summary names,
// for a picture that evaluates the curve itself (the HTML page).
//
// The summary keeps no coefficients: the spline file is read as the tool
// reads it (driver::read_spline) and converted as the tool converts it
// (l2knts, bsplpp), so the page evaluates the pieces the run analysed.  A
// file that cannot be found or read, or that is no longer the run's input
// (its size or fingerprint differ from those the summary records, its order,
// piece count or breakpoint range from the summary's, or its values from
// evlres), gives no pp form: the caller then draws evlres and says why.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plot/picture.h"
#include "plot/summary.h"

namespace plot {

// A spline in pp form, 0-based: piece i (0 <= i < pieces) holds on
// [brek[i], brek[i+1]) the Taylor coefficients coef[i*order + m] =
// S^(m)(brek[i]+), m = 0..order-1.  Piece 0 is continued below brek[0] and
// the last piece beyond brek[pieces].
struct PpForm {
    int order = 0;
    int pieces = 0;
    std::vector<double> brek;  // pieces + 1
    std::vector<double> coef;  // pieces * order

    // S^(j)(x), by the Horner chain of the tool's pieceval on the piece that
    // holds x (the right one at a breakpoint).
    double value(double x, int j = 0) const;
};

struct RunSpline {
    std::optional<PpForm> pp;  // set when the run's spline was read and checked
    std::string path;          // the file read, or "" when none was
    std::string why_not;       // without pp: why the curve comes from evlres
    std::vector<std::string> warnings;  // what the reading of the file warned of
};

// Reads the spline of the run: `named` (--spline) when given, otherwise the
// summary's input.file as named there, then beside the summary, then in the
// run's folder.  Throws Failure (1) only when `named` cannot be read and
// Failure (2) when `named` is refused or is not the run's input; every other
// problem is said in why_not.
RunSpline read_run_spline(const Summary& s, const std::string& named, const std::string& summary_path,
                          const std::string& folder, const TableSurvey& evlres);

}  // namespace plot
