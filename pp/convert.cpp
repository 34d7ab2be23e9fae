// Knot sequence, B-spline values and the conversion from B-form to pp form.
#include "pp/pp.h"

namespace pp {

void l2knts(Store& st, std::vector<double>& knots) {
    const int k = st.k, km1 = st.km1, l = st.l;
    knots.assign(static_cast<std::size_t>(l) + 2 * static_cast<std::size_t>(k), 0.0);
    for (int i = 1; i <= km1; ++i) knots[i] = st.brek[1];
    for (int i = 1; i <= l; ++i) knots[km1 + i] = st.brek[i];
    st.n = l + km1;
    for (int i = 1; i <= k; ++i) knots[st.n + i] = st.brek[l + 1];
}

void bsplvb(Recurrence& rec, const double* knots, int r, int mode, double x, int index, double* bvals) {
    if (mode == 1) {
        rec.jbsp = 1;
        bvals[1] = 1.0;
    }
    // Raise the order from jbsp to r:  B_{i,j+1} = w_i B_{i,j} + (1 - w_{i+1}) B_{i+1,j}.
    // With knots[index] < knots[index+1] and x = knots[index], every denominator
    // is at least that interval's length, so none is zero.
    while (rec.jbsp < r) {
        const int j = rec.jbsp;
        rec.deltar[j] = knots[index + j] - x;
        rec.deltal[j] = x - knots[index + 1 - j];
        double carry = 0.0;
        for (int i = 1; i <= j; ++i) {
            const double term = bvals[i] / (rec.deltar[i] + rec.deltal[j + 1 - i]);
            bvals[i] = carry + rec.deltar[i] * term;
            carry = rec.deltal[j + 1 - i] * term;
        }
        bvals[j + 1] = carry;
        rec.jbsp = j + 1;
    }
}

void bsplpp(Store& st, const std::vector<double>& knots, WorkTable& worktab) {
    const int k = st.k, n = st.n;

    // The pp form has one piece per knot interval of positive length.
    int pieces = 0;
    for (int i = k; i <= n; ++i)
        if (!(knots[i + 1] == knots[i])) ++pieces;
    st.coefs.assign((static_cast<std::size_t>(pieces) + 1) * (k + 1), 0.0);
    st.mult.assign(static_cast<std::size_t>(pieces) + 2, 1);

    double bvals[kMaxOrder + 2] = {};  // values of the B-splines at the interval's left end
    Recurrence rec;                    // the state of bsplvb, from zero
    st.brek[1] = knots[k];
    int lcount = 0;   // pieces found so far
    int skipped = 0;  // zero-length intervals since the last piece
    for (int left = k; left <= n; ++left) {
        // A zero-length interval (a repeated breakpoint) gives no piece.
        if (knots[left + 1] == knots[left]) {
            ++skipped;
            continue;
        }
        ++lcount;
        st.mult[lcount] = skipped + 1;  // knots[left] stood skipped + 1 times
        skipped = 0;
        st.brek[lcount + 1] = knots[left + 1];
        if (k <= 1) {
            st.coef(1, lcount) = st.bcoef[left];
            continue;
        }
        for (int i = 1; i <= k; ++i) worktab[i][1] = st.bcoef[left - k + i];
        // Column p+1: B-coefficients of the p-th derivative, a spline of order
        // q = k - p:  a_i^(p) = (a_{i+1}^(p-1) - a_i^(p-1)) / (t_{i+q} - t_i) * q.
        for (int p = 1; p <= k - 1; ++p) {
            const int q = k - p;
            for (int i = 1; i <= q; ++i) {
                const double D = knots[left + i] - knots[left + i - q];
                if (D > 0) worktab[i][p + 1] = (worktab[i + 1][p] - worktab[i][p]) / D * static_cast<double>(q);
            }
        }
        // S^(m-1) at the left end: the B-coefficients of that derivative times
        // the values of the B-splines of order r = k + 1 - m there.
        const double x = knots[left];
        bsplvb(rec, knots.data(), 1, 1, x, left, bvals);
        st.coef(k, lcount) = worktab[1][k];
        for (int r = 2; r <= k; ++r) {
            bsplvb(rec, knots.data(), r, 2, x, left, bvals);
            const int m = k + 1 - r;
            double sum = 0.0;
            for (int i = 1; i <= r; ++i) sum = sum + bvals[i] * worktab[i][m];
            st.coef(m, lcount) = sum;
        }
    }
    st.l = lcount;
}

void convert(Store& st) {
    std::vector<double> knots;
    WorkTable worktab = {};
    l2knts(st, knots);
    bsplpp(st, knots, worktab);
}

}  // namespace pp
