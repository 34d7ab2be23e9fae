// Brent's method for a bracketed zero of S^(j)(t) - level.
#include <cmath>

#include "pp/pp.h"

namespace pp {

double zbrent(Store& st, double x1, double x2, int j, double level) {
    auto f = [&](double t) { return ppvalu(st, t, j) - level; };

    double xa = x1, xb = x2;  // previous and current best estimate
    double fa = f(xa);
    double fb = f(xb);
    const double tol = 2e-8 * std::fmax(std::fabs(x1), std::fabs(x2));  // fixed for the whole call
    double xc = x2, fc = fb;  // other end of the bracket: the sign change lies between xb and xc
    double d = 0.0, e = 0.0;  // last step, and the one before it

    for (int iteration = 0; iteration < kZbrentMaxIterations; ++iteration) {
        if (fb * fc > 0) {  // xb and xc on one side: the bracket is [xb, xa]
            xc = xa;
            fc = fa;
            d = e = xb - xa;
        }
        if (std::fabs(fc) < std::fabs(fb)) {  // keep the smaller |f| in xb
            xa = xb;
            xb = xc;
            xc = xa;
            fa = fb;
            fb = fc;
            fc = fa;
        }
        const double m = 0.5 * (xc - xb);
        if (std::fabs(m) <= tol || fb == 0.0) return xb;
        if (std::fabs(e) >= tol && std::fabs(fa) > std::fabs(fb)) {
            double p, q;
            const double s = fb / fa;
            if (xa == xc) {  // two points: secant step
                p = 2.0 * m * s;
                q = 1.0 - s;
            } else {  // three points: inverse quadratic interpolation
                q = fa / fc;
                const double r = fb / fc;
                p = s * (2.0 * m * q * (q - r) - (xb - xa) * (r - 1.0));
                q = (q - 1.0) * (r - 1.0) * (s - 1.0);
            }
            if (p > 0) q = -q;
            p = std::fabs(p);
            const double min1 = 3.0 * m * q - std::fabs(tol * q);
            const double min2 = std::fabs(e * q);
            if (2.0 * p < (min1 < min2 ? min1 : min2)) {  // the step shrinks fast enough: take it
                e = d;
                d = p / q;
            } else {
                d = m;
                e = m;
            }
        } else {
            d = m;
            e = m;
        }
        xa = xb;
        fa = fb;
        // Every move is at least tol, towards xc.
        if (std::fabs(d) > tol) xb = xb + d;
        else xb = m >= 0 ? xb + tol : xb - tol;
        fb = f(xb);
    }
    return xb;
}

}  // namespace pp
