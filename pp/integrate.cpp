// Definite integral of the spline from its pp form.
#include "pp/pp.h"

namespace pp {

double pieceintegral(const Store& st, int i, double h) {
    const double* c = &st.coefs[static_cast<std::size_t>(i) * (st.k + 1)];
    double s = 0.0;
    for (int m = st.k; m >= 1; --m) s = ((s + c[m]) * h) / static_cast<double>(m);
    return s;
}

double ppigr(Store& st, double a, double b) {
    const int ilo_at_entry = st.ilo;
    int side, i2;
    interv(st, st.brek.data(), st.l, a, st.left, side);
    interv(st, st.brek.data(), st.l, b, i2, side);
    // Reversed ends in different pieces: the sum below would be empty and the
    // two partial terms alone are no integral.  Integrate from b to a instead,
    // from the bracket this call started with, and then leave the state where
    // the searches of a and then b left it: later searches (the half-width
    // pass) see the same bracket whichever way the integral was formed.
    if (a > b && i2 != st.left) {
        const int left_a = st.left, ilo_b = st.ilo;
        st.ilo = ilo_at_entry;
        const double reversed = -ppigr(st, b, a);
        st.left = left_a;
        st.ilo = ilo_b;
        return reversed;
    }
    const double s1 = pieceintegral(st, st.left, a - st.brek[st.left]);
    double sum = 0.0;
    for (int p = st.left; p <= i2 - 1; ++p) sum = sum + pieceintegral(st, p, st.brek[p + 1] - st.brek[p]);
    const double s2 = pieceintegral(st, i2, b - st.brek[i2]);
    return (sum + s2) - s1;
}

}  // namespace pp
