// Brent's method for a bracketed zero of S^(j)(t) - level.
#include <cmath>

#include "pp/pp.h"

namespace pp {

double zbrent(const Store& st, Bracket& br, double x1, double x2, int j, double level) {
    // The tolerance is fixed from the ends as given, before any evaluation.
    const double tol = 2e-8 * std::fmax(std::fabs(x1), std::fabs(x2));
    return brent([&](double t) { return ppvalu(st, br, t, j) - level; }, x1, x2, tol);
}

}  // namespace pp
