// Definite integral of the spline from its pp form.
#include "pp/pp.h"

namespace pp {

double pieceintegral(const Store& st, int i, double h) {
    const double* c = &st.coefs[static_cast<std::size_t>(i) * (st.k + 1)];
    double s = 0.0;
    for (int m = st.k; m >= 1; --m) s = ((s + c[m]) * h) / static_cast<double>(m);
    return s;
}

double ppigr(const Store& st, Bracket& br, double a, double b) {
    const int ilo_at_entry = br.ilo;
    int left, side, i2;  // left: the piece of the lower end a
    interv(br, st.brek.data(), st.l, a, left, side);
    interv(br, st.brek.data(), st.l, b, i2, side);
    // Reversed ends in different pieces: the sum below would be empty and the
    // two partial terms alone are no integral.  Integrate from b to a instead,
    // from the bracket this call started with, and then leave the bracket
    // where the searches of a and then b left it: later searches (the
    // half-width pass) see the same bracket whichever way the integral was
    // formed.
    if (a > b && i2 != left) {
        const int ilo_b = br.ilo;
        br.ilo = ilo_at_entry;
        const double reversed = -ppigr(st, br, b, a);
        br.ilo = ilo_b;
        return reversed;
    }
    const double s1 = pieceintegral(st, left, a - st.brek[left]);
    double sum = 0.0;
    for (int p = left; p <= i2 - 1; ++p) sum = sum + pieceintegral(st, p, st.brek[p + 1] - st.brek[p]);
    const double s2 = pieceintegral(st, i2, b - st.brek[i2]);
    return (sum + s2) - s1;
}

}  // namespace pp
