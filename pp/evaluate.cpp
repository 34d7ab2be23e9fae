// Interval search with a saved bracket, and evaluation from the pp form.
#include "pp/pp.h"

namespace pp {

namespace {
constexpr int kUndecided = 10;
}

void interv(Store& st, const double* A, int N, double x, int& index, int& side) {
    side = kUndecided;
    st.ihi = st.ilo + 1;
    if (st.ihi >= N) {
        if (x >= A[N]) side = 1;
        else if (N <= 1) side = -1;
        else {
            st.ilo = N - 1;
            st.ihi = N;
        }
    }
    if (side == kUndecided) {
        if (!(A[st.ihi] > x)) {
            // Walk up, probing ilo+1, ilo+2, ilo+4, ...  An x equal to a probed
            // entry stops the walk with that entry as the upper end, so x is
            // taken as the right end of the interval below it.
            for (int step = 1;; step *= 2) {
                if (st.ihi >= N) {
                    st.ihi = N;
                    if (x > A[N]) side = 1;
                    break;
                }
                if (!(x > A[st.ihi])) break;
                st.ilo = st.ihi;
                st.ihi = st.ihi + step;
            }
        } else if (x >= A[st.ilo]) {
            side = 0;  // still in the saved bracket: two comparisons
        } else {
            // Walk down, probing ilo, ilo-1, ilo-3, ...
            for (int step = 1;; step *= 2) {
                if (st.ilo <= 1) {
                    st.ilo = 1;
                    if (A[1] > x) side = -1;
                    break;
                }
                if (!(A[st.ilo] > x)) break;
                st.ihi = st.ilo;
                st.ilo = st.ilo - step;
            }
        }
    }
    if (side == kUndecided) {
        // The bracket holds x; bisect it.  A NaN x fails every comparison and
        // ends on the saved ilo.
        for (;;) {
            const int mid = (st.ilo + st.ihi) / 2;
            if (mid == st.ilo) break;
            if (x >= A[mid]) st.ilo = mid;
            else st.ihi = mid;
        }
        side = 0;
    }
    index = side == -1 ? 1 : side == 1 ? N : st.ilo;
}

double pieceval(const Store& st, int i, double x, int j) {
    const double h = x - st.brek[i];
    const double* c = &st.coefs[static_cast<std::size_t>(i) * (st.k + 1)];
    double value = 0.0;
    // Horner on the Taylor expansion: the divisors k-j, ..., 1 build the
    // factorials.  The first step too divides and multiplies the 0.0.
    int d = st.k - j;
    for (int m = st.k; m >= j + 1; --m) {
        value = (value / static_cast<double>(d)) * h + c[m];
        --d;
    }
    return value;
}

double ppvalu(Store& st, double x, int j) {
    st.ppvalue = 0.0;
    if (st.k - j <= 0) return 0.0;  // derivative order k or more: no search
    ++st.evaluations;
    int i, side;
    interv(st, st.brek.data(), st.l, x, i, side);
    st.ppvalue = pieceval(st, i, x, j);
    return st.ppvalue;
}

}  // namespace pp
