// Derivatives and antiderivatives of the pp form, piece by piece.
#include <utility>

#include "pp/pp.h"

namespace pp {

Store derivative(const Store& st, int nu) {
    Store d;
    d.l = st.l;
    d.brek = st.brek;
    d.mult = st.mult;
    if (nu >= st.k) {
        // Beyond the highest derivative: the zero spline of order 1.
        d.k = 1;
        d.km1 = 0;
        d.n = d.l;
        d.coefs.assign(static_cast<std::size_t>(d.l + 1) * 2, 0.0);
        return d;
    }
    d.k = st.k - nu;
    d.km1 = d.k - 1;
    d.n = d.l + d.km1;
    d.coefs.assign(static_cast<std::size_t>(d.l + 1) * (d.k + 1), 0.0);
    // coef(m, i) = S^(m-1)(brek[i]+): those of S^(nu) are those of S from m = nu + 1 on.
    for (int i = 1; i <= d.l; ++i)
        for (int m = 1; m <= d.k; ++m) d.coef(m, i) = st.coef(m + nu, i);
    return d;
}

Store antiderivative(const Store& st, int nu) {
    Store a = derivative(st, 0);
    for (int step = 0; step < nu; ++step) {
        Store up;
        up.k = a.k + 1;
        up.km1 = a.k;
        up.l = a.l;
        up.n = up.l + up.km1;
        up.brek = a.brek;
        up.mult = a.mult;
        up.coefs.assign(static_cast<std::size_t>(up.l + 1) * (up.k + 1), 0.0);
        // The value at brek[i] is the integral from brek[1], its whole pieces
        // added in turn as the definite integral adds them.
        double sum = 0.0;
        for (int i = 1; i <= up.l; ++i) {
            if (i > 1) sum = sum + pieceintegral(a, i - 1, a.brek[i] - a.brek[i - 1]);
            up.coef(1, i) = sum;
            for (int m = 1; m <= a.k; ++m) up.coef(m + 1, i) = a.coef(m, i);
        }
        a = std::move(up);
    }
    return a;
}

}  // namespace pp
