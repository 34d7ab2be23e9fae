// The spline of a run in pp form, read again from the file the summary names,
// for a picture that evaluates the curve itself (the HTML page).
//
// The summary keeps no coefficients: the spline file is read as the tool
// reads it (driver::read_spline) and converted as the tool converts it
// (pp::convert), so the page evaluates the pieces the run analysed.  A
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
#include "pp/pp.h"

namespace plot {

// A spline in pp form: the store of the tool's conversion (pp/pp.h, 1-based:
// piece i of l holds on [brek[i], brek[i+1]) the Taylor coefficients
// coef(m, i) = S^(m-1)(brek[i]+)).  Piece 1 is continued below brek[1] and
// the last piece beyond brek[l+1].
struct PpForm {
    pp::Store st;

    int order() const { return st.k; }
    int pieces() const { return st.l; }

    // S^(j)(x) on the piece that holds x (the right one at a breakpoint), as
    // pp::value_at evaluates it; 0.0 for j >= order.
    double value(double x, int j = 0) const;

    // The tables 0-based, as the page reads them: the breakpoints brek[1..l+1],
    // and the coefficients piece by piece, coef[(i-1)*order + m - 1] = coef(m, i).
    std::vector<double> breakpoints() const;
    std::vector<double> coefficients() const;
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
