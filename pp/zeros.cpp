// Every zero of S^(j) - level on one piece, by a cascade over the derivatives.
//
// On piece i the derivatives g_q = S^(q), q = j..k-1, are polynomials in
// h = x - brek[i] whose Taylor coefficients are c[q+1..k].  The top one that
// is not constant, g_{t}, is linear.  Going down, the sign changes of g_{q+1}
// cut [a, b] into intervals on each of which g_q is monotone, so each holds
// at most one sign change of g_q; it is bracketed to neighbouring doubles.
// Those sign changes cut the intervals for g_{q-1}, and so on down to
// g_j - level.  Every value is computed as pieceval computes it.  What
// rounding cannot tell apart is one zero: the sign changes of g within
// rounding of a critical point, of a zero of g' where g vanishes within
// rounding too (a multiple root, placed at the zero of the highest
// derivative that vanishes there), or of a breakpoint of the piece.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "pp/pp.h"

namespace pp {

namespace {

constexpr double kUnit = 0x1p-53;  // unit roundoff of a double
// Zeros of one stage.  Each partition point and each interval between two
// gives at most one, and an interval only when neither of its ends does, so
// a stage has at most as many as it has partition points, two more than the
// stage above: at most 2 (k - 1) in all, whatever rounding does.
constexpr int kMaxStageZeros = kMaxPieceZeros;
constexpr int kMaxRefineSteps = 400;  // bound on the steps of refine: 64 halvings with a few Newton steps each

inline int sgn(double v) { return (v > 0) - (v < 0); }

// kInverse[s] = 1/s rounded: the bounds multiply where the chains divide.
constexpr std::array<double, kMaxOrder + 1> kInverse = [] {
    std::array<double, kMaxOrder + 1> r{};
    for (int s = 1; s <= kMaxOrder; ++s) r[s] = 1.0 / s;
    return r;
}();

// The chains of S^(q), S^(q+1) and S^(q+2) side by side (d2 = 0 for N = 2).
template <int N>
void chain_curve(const double* cq, double h, double& v, double& d1, double& d2) {
    double a = 0.0, b = 0.0, e = 0.0;
#pragma GCC unroll 24
    for (int s = N; s >= 3; --s) {
        a = (a / static_cast<double>(s)) * h + cq[s];
        b = (b / static_cast<double>(s - 1)) * h + cq[s];
        e = (e / static_cast<double>(s - 2)) * h + cq[s];
    }
    if constexpr (N >= 2) {
        a = (a / 2.0) * h + cq[2];
        b = (b / 1.0) * h + cq[2];
    }
    v = (a / 1.0) * h + cq[1];
    d1 = b;
    d2 = e;
}

// The chain of S^(q) at three offsets side by side.
template <int N>
void chain_three(const double* cq, const double* h, double* v) {
    double a = 0.0, b = 0.0, e = 0.0;
#pragma GCC unroll 24
    for (int s = N; s >= 1; --s) {
        a = (a / static_cast<double>(s)) * h[0] + cq[s];
        b = (b / static_cast<double>(s)) * h[1] + cq[s];
        e = (e / static_cast<double>(s)) * h[2] + cq[s];
    }
    v[0] = a;
    v[1] = b;
    v[2] = e;
}

using ChainFn = double (*)(const double*, double);

template <int... N>
constexpr std::array<ChainFn, sizeof...(N) + 1> chain_table(std::integer_sequence<int, N...>) {
    return {nullptr, &horner<N + 1>...};
}
using ChainCurveFn = void (*)(const double*, double, double&, double&, double&);
using ChainThreeFn = void (*)(const double*, const double*, double*);
template <int... N>
constexpr std::array<ChainCurveFn, sizeof...(N) + 1> chain_curve_table(std::integer_sequence<int, N...>) {
    return {nullptr, &chain_curve<N + 1>...};
}
template <int... N>
constexpr std::array<ChainThreeFn, sizeof...(N) + 1> chain_three_table(std::integer_sequence<int, N...>) {
    return {nullptr, &chain_three<N + 1>...};
}
constexpr auto kChain = chain_table(std::make_integer_sequence<int, kMaxOrder>{});            // kChain[N]
constexpr auto kChainCurve = chain_curve_table(std::make_integer_sequence<int, kMaxOrder>{});  // kChainCurve[N]
constexpr auto kChainThree = chain_three_table(std::make_integer_sequence<int, kMaxOrder>{});  // kChainThree[N]

// g(x) = S^(q)(x) - lvl on one piece: the polynomial of one stage.
struct Poly {
    Poly(const double* c, int k, int q, double brek, double lvl)
        : c(c), k(k), q(q), brek(brek), lvl(lvl) {}
    const double* c;  // Taylor coefficients c[1..k] of the piece at brek
    int k;
    int q;
    double brek;  // left breakpoint of the piece
    double lvl;   // subtracted after the Horner chain; 0 above the bottom stage
    double bound_max = std::numeric_limits<double>::infinity();  // rounding_bound is below it on [a, b]
};

// The routines of a stage take N = k - q, the number of coefficients of g,
// as a template argument where it is small (the chains are then called
// directly and their loops unrolled), and N = 0 for any order (through the
// tables).  Either way the operations, and so the bits, are the same.
constexpr int kFixedMax = 8;  // stages with N <= kFixedMax have their own code

// g(x), with the operations of pieceval followed by the subtraction of lvl.
template <int N = 0>
inline double value(const Poly& g, double x) {
    if constexpr (N > 0)
        return horner<N>(g.c + g.q, x - g.brek) - g.lvl;
    else
        return kChain[g.k - g.q](g.c + g.q, x - g.brek) - g.lvl;
}

// Bound on |computed g(x) - g(x)|.  The chain makes three roundings per step
// and h one more, which moves h^p by p units; with
// s = |lvl| + sum_{m} |c[m]| |h|^(m-1-q) / (m-1-q)! the error is below
// (4 deg + 3) u s to first order, deg = k-1-q; the factor (4 deg + 6) covers
// the second-order terms and the rounding of s itself (computed with the
// rounded reciprocals: a relative error of a few units).
template <int N = 0>
inline double rounding_bound(const Poly& g, double x) {
    const double ah = std::fabs(x - g.brek);
    const double* cq = g.c + g.q;
    const int count = N > 0 ? N : g.k - g.q;
    double s = 0.0;
#pragma GCC unroll 8
    for (int m = count; m >= 1; --m) s = (s * kInverse[m]) * ah + std::fabs(cq[m]);
    const int deg = count - 1;
    return static_cast<double>(4 * deg + 6) * kUnit * (s + std::fabs(g.lvl));
}

// |v| = |g(x)| computed is within the rounding bound at x; bound_max spares
// the bound where |v| is plainly above it.
template <int N = 0>
inline bool within_bound(const Poly& g, double x, double v) {
    return std::fabs(v) <= g.bound_max && std::fabs(v) <= rounding_bound<N>(g, x);
}

// True when the coefficients alone show that the computed g has the sign of
// c[q+1] - lvl everywhere on an interval where |h| <= H: the constant term
// outweighs sum_{p>=1} |c[q+1+p]| H^p / p! and the rounding bound.  O(k).
// Sets bound_max: no rounding_bound on the interval exceeds it.
inline bool bounded_away(const Poly& g, double H, double& bound_max) {
    double w = 0.0;
    for (int m = g.k; m >= g.q + 2; --m) w = (w * kInverse[m - g.q]) * H + std::fabs(g.c[m]);
    const double tail = w * H;
    const double c0 = g.c[g.q + 1] - g.lvl;
    const int deg = g.k - 1 - g.q;
    const double margin = static_cast<double>(4 * deg + 6) * kUnit * (std::fabs(g.c[g.q + 1]) + std::fabs(g.lvl) + tail);
    bound_max = margin * (1.0 + 0x1p-40);  // rounding_bound sums the same terms, each at most this large
    return std::fabs(c0) > tail + margin;  // false for a NaN anywhere
}

// Doubles as ordered integers: neighbouring doubles have neighbouring keys,
// -0 and +0 share the key 0.
inline std::int64_t key(double x) {
    const auto b = std::bit_cast<std::int64_t>(x);
    return b >= 0 ? b : -(b & std::numeric_limits<std::int64_t>::max());
}
inline double unkey(std::int64_t k) { return k >= 0 ? std::bit_cast<double>(k) : -std::bit_cast<double>(-k); }

// The neighbouring doubles of a finite x.
inline double above(double x) { return unkey(key(x) + 1); }
inline double below(double x) { return unkey(key(x) - 1); }

// Number of doubles from lo up to hi (lo <= hi), and the double halfway in that count.
inline std::uint64_t span(double lo, double hi) {
    return static_cast<std::uint64_t>(key(hi)) - static_cast<std::uint64_t>(key(lo));
}
inline double halfway(double lo, double hi) {
    return unkey(key(lo) + static_cast<std::int64_t>(span(lo, hi) / 2));
}

// The sign change of g in [lo, hi], given flo = g(lo) and fhi = g(hi) of
// opposite signs (neither 0).  Safeguarded Chebyshev steps (third order:
// the Newton step s corrected by its curvature term, x - s (1 + s g''/(2g')))
// on the bracket, Newton where that term is large: a step that leaves the
// bracket, or four steps that do not halve its count of doubles, give way to
// a halving of that count, so at most 64 halvings are needed.  When the
// Newton error estimate |g''/(2g')| s^2 of a step s is below half a unit,
// the step's double and its two neighbours are evaluated together, which
// usually closes the bracket; a step below one unit moves one double toward
// the other end.  Stops at a double where g is 0, or when lo and hi are
// neighbours and returns the one with the smaller |g| (lo on a tie).
template <int N>
double refine(const Poly& g, double lo, double hi, double flo, double fhi) {
    const int count = N > 0 ? N : g.k - g.q;
    const double* cq = g.c + g.q;
    // Takes (p, fp) into the bracket when p lies inside it; true when fp == 0.
    auto take = [&](double p, double fp) {
        if (!(lo < p && p < hi)) return false;
        if (fp == 0) return true;
        if ((fp < 0) == (flo < 0)) {
            lo = p;
            flo = fp;
        } else {
            hi = p;
            fhi = fp;
        }
        return false;
    };
    double x = lo - flo * ((hi - lo) / (fhi - flo));  // secant start
    bool close = count == 2;  // a linear g: the secant point is its zero up to rounding
    if (count == 3) {
        // A quadratic c1 + c2 h + c3 h^2 / 2 - lvl: its zero in the bracket
        // from the formula that avoids cancellation, usually within a unit.
        const double qa = 0.5 * cq[3], qb = cq[2], qc = cq[1] - g.lvl;
        const double disc = qb * qb - 4.0 * qa * qc;
        if (disc >= 0 && qa != 0) {
            const double w = -0.5 * (qb + std::copysign(std::sqrt(disc), qb));
            const double z1 = g.brek + w / qa, z2 = w != 0 ? g.brek + qc / w : z1;
            if (lo < z1 && z1 < hi) {
                x = z1;
                close = true;
            } else if (lo < z2 && z2 < hi) {
                x = z2;
                close = true;
            }
        }
    }
    if (!(lo < x && x < hi)) x = halfway(lo, hi);
    std::uint64_t reference = span(lo, hi);
    int since_halving = 0;
    for (int step = 0; step < kMaxRefineSteps; ++step) {
        if (close) {
            // The last step: x and its neighbours, those inside the bracket.
            const double p[3] = {below(x), x, above(x)};
            double h[3], v[3];
            for (int r = 0; r < 3; ++r) h[r] = p[r] - g.brek;
            if constexpr (N > 0)
                chain_three<N>(cq, h, v);
            else
                kChainThree[g.k - g.q](cq, h, v);
            // x first: where rounding makes g vanish on a run of doubles
            // (h = x - brek rounds alike), the predicted zero is the one kept.
            for (int r : {1, 0, 2})
                if (take(p[r], v[r] - g.lvl)) return p[r];
            if (span(lo, hi) <= 1) break;
            x = std::fabs(flo) <= std::fabs(fhi) ? above(lo) : below(hi);
            close = false;
            continue;
        }
        double f, d1, d2;
        if constexpr (N > 0)
            chain_curve<N>(cq, x - g.brek, f, d1, d2);
        else
            kChainCurve[g.k - g.q](cq, x - g.brek, f, d1, d2);
        f = f - g.lvl;
        if (take(x, f)) return x;
        const std::uint64_t n = span(lo, hi);
        if (n <= 1) break;
        if (n <= reference / 2) {
            reference = n;
            since_halving = 0;
        } else {
            ++since_halving;
        }
        const double r = 1.0 / d1;
        const double s = f * r;         // the Newton step
        const double t = s * (d2 * r);  // Chebyshev: x - s (1 + t / 2)
        double next = std::fabs(t) < 0.5 ? x - s * (1.0 + 0.5 * t) : x - s;
        close = std::fabs(0.5 * t * s) <= 0x1p-54 * std::fabs(next);
        if (next == x) next = x == lo ? above(lo) : below(hi);
        if (since_halving >= 4 || !(lo < next && next < hi)) {  // also a NaN step
            next = halfway(lo, hi);
            since_halving = 0;
            reference = n;
            close = false;
        }
        x = next;
    }
    return std::fabs(flo) <= std::fabs(fhi) ? lo : hi;
}

// The zeros of one stage, in increasing x, and the sign of g on the gaps:
// sign[0] before x[0], sign[r+1] after x[r] (as PieceZeros::signs).  flat:
// g is within rounding of 0 on the whole of [a, b]; then n = 0, sign[0] = 0.
struct Stage {
    int n = 0;
    bool flat = false;
    double x[kMaxStageZeros];
    int mult[kMaxStageZeros];
    bool within[kMaxStageZeros];
    int sign[kMaxStageZeros + 1];
};

// The ends of [a, b] that are breakpoints of the piece.  A zero within
// rounding of a breakpoint is placed on it, so that the pieces on either
// side give it at one double.  At its left breakpoint a piece's chain runs
// with h = 0 and is nearly exact; the spline's value there as the piece to
// the left computes it, over its whole length, carries that piece's
// rounding: for a zero next to a the bound is the larger of the two, but no
// larger than the piece's own bound over its length (bound_max), since the
// piece to the left may lose far more to cancellation than rounding can
// move the values of this one.
struct Ends {
    bool at_a = false, at_b = false;
    const double* left = nullptr;  // the Taylor coefficients of the piece to the left of a, when at_a and there is one
    double left_brek = 0.0;        // its breakpoint
};

// g(x) = v at an end x is within rounding of 0: within the piece's own
// bound, or, with neighbour set, that of the piece to the left (x = a) up to
// bound_max.
// Either way |v| is at most bound_max: the test callers make first, since
// it fails for nearly every end.
template <int N>
bool near_end(const Poly& g, const Ends& ends, double x, double v, bool neighbour) {
    if (std::fabs(v) <= rounding_bound<N>(g, x)) return true;
    if (!neighbour || ends.left == nullptr) return false;
    const Poly left(ends.left, g.k, g.q, ends.left_brek, g.lvl);
    return std::fabs(v) <= rounding_bound<N>(left, x);
}

// Stage q when g' has no zero on [a, b] (the top stage, where g is linear,
// and any stage below a g' of one sign): g is monotone on [a, b], the
// partition is {a, b}, and every multiplicity is 1.  slope: the sign of g'
// (0 when g' is within rounding of 0 throughout).  The same steps as the
// general stage below takes on that partition, without its bookkeeping: a
// breakpoint end within rounding of 0 holds the sign change next to it, or
// is a zero where |g| grows from it into the piece; both ends within
// rounding make g within rounding on the whole piece.
template <int N>
void monotone_stage(const Poly& g, int slope, const Ends& ends, double a, double b, Stage& cur) {
    const double va = value<N>(g, a), vb = value<N>(g, b);
    const int sa = sgn(va), sb = sgn(vb);
    const bool change = sa * sb < 0;
    cur.n = 0;
    cur.flat = false;
    cur.sign[0] = sa;
    const bool near_a = va == 0 || (ends.at_a && std::fabs(va) <= g.bound_max && (change || sa * slope > 0) &&
                                    near_end<N>(g, ends, a, va, change));
    const bool near_b = vb == 0 || (ends.at_b && std::fabs(vb) <= g.bound_max && (change || sb * slope < 0) &&
                                    near_end<N>(g, ends, b, vb, false));
    auto append = [&](double x, int after, bool within) {
        cur.x[cur.n] = x;
        cur.mult[cur.n] = 1;
        cur.within[cur.n] = within;
        cur.sign[cur.n + 1] = after;
        ++cur.n;
    };
    if (near_a && near_b) {
        cur.flat = true;
        cur.sign[0] = 0;
    } else if (near_a) {
        append(a, sb, va != 0);  // the sign after a zero at a is that of b
        cur.sign[0] = sb;
    } else if (near_b) {
        append(b, sa, vb != 0);  // a zero at b keeps the sign before it
    } else if (change) {
        append(refine<N>(g, a, b, va, vb), sb, false);
    }
}

// Stage q from stage q+1 (prev, the zeros of g' = S^(q+1)) on [a, b], a < b.
//
// The sign changes of g' cut [a, b] at the partition points t, and g is
// monotone between two of them.  A point t within rounding of 0 (|g(t)|
// within its bound; at a breakpoint end as near_end says) makes the
// neighbouring intervals within rounding up to the sign change of g they
// hold, if any: a run of neighbouring such points with the sign changes
// next to it is one stretch on which every point is a zero within rounding,
// and gives one zero.  It sits at the zero of g' there of the highest
// multiplicity (the one at which g, g', ... all vanish within rounding: the
// simple zero of the highest derivative that does, found to the last bit by
// the stages above), or at the breakpoint when the stretch reaches one; its
// multiplicity is 1 plus the multiplicities of the zeros of g' in the
// stretch, made odd where g changes sign across it and even where it does
// not.  The same holds for a zero of g' of even multiplicity (a touch of
// g', not a partition point) inside an interval where g changes sign and
// is within rounding of 0 there.  A stretch without a sign change is a zero
// where |g| is least on it (g moves away from 0 on both sides) or g is 0.
// Any other sign change is a simple zero, bracketed to the last bit.
template <int N>
void stage(const Poly& g, const Stage& prev, const Ends& ends, double a, double b, Stage& cur) {
    if (prev.n == 0) {
        monotone_stage<N>(g, prev.flat ? 0 : prev.sign[0], ends, a, b, cur);
        return;
    }
    // Partition: a, the sign changes of g' inside (a, b), b.  pidx: the zero of prev there.
    double t[kMaxStageZeros + 2];
    int pidx[kMaxStageZeros + 2];
    int np = 0;
    t[np] = a;
    pidx[np++] = -1;
    for (int r = 0; r < prev.n; ++r) {
        if (prev.mult[r] % 2 == 1 && a < prev.x[r] && prev.x[r] < b) {
            t[np] = prev.x[r];
            pidx[np++] = r;
        }
    }
    t[np] = b;
    pidx[np++] = -1;
    const int last = np - 1;
    double v[kMaxStageZeros + 2];
    v[0] = value<N>(g, a);  // np >= 2: a and b
    for (int m = 1; m < np; ++m) v[m] = value<N>(g, t[m]);
    auto change = [&](int m) { return sgn(v[m]) * sgn(v[m + 1]) < 0; };  // g changes sign on (t[m], t[m+1])

    // near[m]: g(t[m]) is within rounding of 0.  An end counts when g is 0
    // there, or when it is a breakpoint within rounding that a zero may sit
    // on: next to a sign change or to a point within rounding, or where |g|
    // grows from it into the piece.
    bool near[kMaxStageZeros + 2];
    for (int m = 1; m < last; ++m) near[m] = within_bound<N>(g, t[m], v[m]);
    {
        const bool next = change(0) || (last > 1 && near[1]);
        near[0] = v[0] == 0 || (ends.at_a && std::fabs(v[0]) <= g.bound_max && (next || sgn(v[0]) * prev.sign[0] > 0) &&
                                near_end<N>(g, ends, a, v[0], next));
        const bool before = change(last - 1) || (last > 1 && near[last - 1]);
        near[last] = v[last] == 0 || (ends.at_b && std::fabs(v[last]) <= g.bound_max && (before || sgn(v[last]) * prev.sign[prev.n] < 0) &&
                                      near_end<N>(g, ends, b, v[last], false));
    }

    cur.n = 0;
    cur.flat = false;
    cur.sign[0] = sgn(v[0]);
    // Appends a zero; two sign changes at one double (from the two sides of
    // a point) are one zero without a sign change.
    auto emit = [&](double x, int mult, bool within, int after) {
        if (cur.n > 0 && cur.x[cur.n - 1] == x) {
            cur.mult[cur.n - 1] += 1;
            cur.within[cur.n - 1] = true;
            cur.sign[cur.n] = after;
            return;
        }
        cur.x[cur.n] = x;
        cur.mult[cur.n] = mult;
        cur.within[cur.n] = within;
        cur.sign[cur.n + 1] = after;
        ++cur.n;
    };
    // The zeros of g' in a stretch within rounding: how many, the sum of
    // their multiplicities, and the one the zero of g sits at (the highest
    // multiplicity, then the least |g|, then the first).
    struct Gathered {
        int count = 0, sum = 0, best = -1;
        double best_size = 0.0;
    };
    auto consider = [&](Gathered& gt, int r, double size) {
        ++gt.count;
        gt.sum += prev.mult[r];
        if (gt.best < 0 || prev.mult[r] > prev.mult[gt.best] || (prev.mult[r] == prev.mult[gt.best] && size < gt.best_size)) {
            gt.best = r;
            gt.best_size = size;
        }
    };
    // The zeros of g' of even multiplicity strictly inside (t[m], t[m+1]) at which g is within rounding of 0.
    auto inside = [&](Gathered& gt, int m) {
        for (int r = 0; r < prev.n; ++r) {
            const double xr = prev.x[r];
            if (prev.mult[r] % 2 != 0 || !(t[m] < xr && xr < t[m + 1])) continue;
            const double vr = value<N>(g, xr);
            if (within_bound<N>(g, xr, vr)) consider(gt, r, std::fabs(vr));
        }
    };
    // The zero of g' at the partition point t[p]; at an end, one exactly there.
    auto at_point = [&](Gathered& gt, int p) {
        int r = pidx[p];
        if (r < 0) r = prev.x[0] == t[p] ? 0 : prev.x[prev.n - 1] == t[p] ? prev.n - 1 : -1;
        if (r >= 0) consider(gt, r, std::fabs(v[p]));
    };

    int whole = 0;  // the points within rounding: all of them make g within rounding on [a, b]
    for (int m = 0; m < np; ++m) whole += near[m];
    if (whole == np) {
        cur.flat = true;
        cur.sign[0] = 0;
        return;
    }

    for (int m = 0; m < np;) {
        if (!near[m]) {
            if (m < last && !near[m + 1] && change(m)) {
                // A sign change away from any point within rounding: a simple
                // zero, or one at a touch of g' inside where g is within rounding.
                Gathered gt;
                inside(gt, m);
                if (gt.best < 0) {
                    emit(refine<N>(g, t[m], t[m + 1], v[m], v[m + 1]), 1, false, sgn(v[m + 1]));
                } else {
                    // The even multiplicities of g' add up to an odd one for g.
                    const bool within = gt.best_size != 0 || gt.count > 1 || prev.within[gt.best];
                    emit(prev.x[gt.best], 1 + gt.sum, within, sgn(v[m + 1]));
                }
            }
            ++m;
            continue;
        }
        // A run m..m2 of points within rounding, with the sign changes next to it.
        int m2 = m;
        while (m2 < last && near[m2 + 1]) ++m2;
        const bool left = m > 0 && change(m - 1), right = m2 < last && change(m2);
        bool zero = left || right;
        for (int p = m; p <= m2 && !zero; ++p) {
            if (v[p] == 0 || (p < m2 && change(p))) zero = true;
            else if (p > 0 && p < last) zero = sgn(v[p]) * prev.sign[pidx[p] + 1] > 0;  // |g| least at the critical point
            else if (p == 0) zero = sgn(v[0]) * prev.sign[0] > 0;  // |g| grows from a
            else zero = sgn(v[last]) * prev.sign[prev.n] < 0;      // |g| grows from b
        }
        if (zero) {
            Gathered gt;
            for (int p = m; p <= m2; ++p) at_point(gt, p);
            for (int p = left ? m - 1 : m; p <= (right ? m2 : m2 - 1); ++p) inside(gt, p);
            double x, size;
            if (m == 0 && (ends.at_a || gt.best < 0)) {
                x = a;
                size = std::fabs(v[0]);
            } else if (m2 == last && (ends.at_b || gt.best < 0)) {
                x = b;
                size = std::fabs(v[last]);
            } else {
                x = prev.x[gt.best];
                size = gt.best_size;
            }
            int mult = 1 + gt.sum;
            bool within = size != 0 || gt.count > 1 || (gt.best >= 0 && (prev.within[gt.best] || prev.x[gt.best] != x));
            const int before = m > 0 ? sgn(v[m - 1]) : 0, after = m2 < last ? sgn(v[m2 + 1]) : 0;
            if (before != 0 && after != 0) {
                // The parity says whether g changes sign across the stretch.
                const bool odd = before != after;
                if ((mult % 2 == 1) != odd) {
                    mult = odd ? (mult > 1 ? mult - 1 : 1) : mult + 1;
                    within = true;
                }
            }
            if (before == 0) cur.sign[0] = after;  // a zero at a: the empty gap before it takes the sign after it
            emit(x, mult, within, after != 0 ? after : before);
        }
        m = m2 + 1;
    }
}

using StageFn = void (*)(const Poly&, const Stage&, const Ends&, double, double, Stage&);
template <int... N>
constexpr std::array<StageFn, sizeof...(N) + 1> stage_table(std::integer_sequence<int, N...>) {
    return {nullptr, &stage<(N + 1 <= kFixedMax ? N + 1 : 0)>...};
}
constexpr auto kStage = stage_table(std::make_integer_sequence<int, kMaxOrder>{});  // kStage[N]

}  // namespace

namespace {

void store(const Stage& st, PieceZeros& out) {
    out.identically_zero = st.flat;  // within rounding of 0 on the whole piece: one interval
    out.signs.push_back(st.sign[0]);
    for (int r = 0; r < st.n; ++r) {
        out.zeros.push_back({st.x[r], st.mult[r], st.within[r]});
        out.signs.push_back(st.sign[r + 1]);
    }
}

// One point [a, a]: a zero when f(a) is 0; its multiplicity counts the
// derivatives that vanish there too, exactly or within rounding.
void single_point(const double* c, int k, int j, double brek, double level, double a, PieceZeros& out) {
    const double f = value(Poly(c, k, j, brek, level), a);
    if (f != 0) {
        out.signs.push_back(sgn(f));
        return;
    }
    Zero z{a, 1, false};
    for (int q = j + 1; q < k; ++q) {
        const Poly d(c, k, q, brek, 0.0);
        const double dv = value(d, a);
        if (dv == 0) {
            ++z.multiplicity;
        } else if (std::fabs(dv) <= rounding_bound(d, a)) {
            ++z.multiplicity;
            z.within_rounding = true;
        } else {
            break;
        }
    }
    out.zeros.push_back(z);
    out.signs.clear();
    out.signs.push_back(0);
    out.signs.push_back(0);
}

}  // namespace

double roundingbound(const Store& st, int i, double x, int j, double level) {
    return rounding_bound(Poly(st.coefs.data() + static_cast<std::size_t>(i) * (st.k + 1), st.k, j, st.brek[i], level), x);
}

void piecezeros(const Store& st, int i, int j, double level, double a, double b, PieceZeros& out) {
    piecezeros(st, i, j, level, a, b, &out, 1);
}

void piecezeros(const Store& st, int i, int j, double level, double a, double b, PieceZeros* out, int n) {
    const int k = st.k;
    const double* c = st.coefs.data() + static_cast<std::size_t>(i) * (k + 1);
    const double brek = st.brek[i];
    for (int p = 0; p < n; ++p) {
        out[p].identically_zero = false;
        out[p].zeros.clear();
        out[p].signs.clear();
    }
    // Highest nonzero coefficient above the constant of S^(j): S^(q) is the
    // constant c[q+1] for q >= top - 1, exactly as pieceval gives it.
    int top = k;
    while (top > j + 1 && c[top] == 0) --top;
    for (int p = 0; p < n; ++p) {
        const int q = j + p;
        const double lvl = p == 0 ? level : 0.0;
        if (q >= top - 1) {
            // A constant within rounding of the level (a plateau whose pieces
            // rounding left a unit apart) is on it along the whole piece.
            const double f = c[q + 1] - lvl;
            out[p].identically_zero = f == 0 || (lvl != 0 && std::fabs(f) <= rounding_bound(Poly(c, k, q, brek, lvl), a));
            out[p].signs.push_back(out[p].identically_zero ? 0 : sgn(f));
        } else if (a == b) {
            single_point(c, k, q, brek, lvl, a, out[p]);
        }
    }
    if (a == b || j >= top - 1) return;

    // The cascade, from the linear S^(top-2) down to S^(j) - level.  The
    // constant S^(top-1) = c[top] is not 0: no zero, one sign.  A stage that
    // the coefficients bound away from 0 has no zero and needs neither a
    // partition nor the stages above it: a stage runs when it is asked for
    // or the one below it runs and needs its zeros.
    const double H = std::max(std::fabs(a - brek), std::fabs(b - brek));
    bool away[kMaxOrder + 1], needed[kMaxOrder + 1];
    double bound_max[kMaxOrder + 1];
    for (int q = j; q <= top - 2; ++q) {
        away[q] = bounded_away(Poly(c, k, q, brek, q == j ? level : 0.0), H, bound_max[q]);
        needed[q] = q - j < n || (q > j && needed[q - 1] && !away[q - 1]);
    }
    Ends ends;
    ends.at_a = a == brek;
    ends.at_b = b == st.brek[i + 1];
    if (ends.at_a && i > 1) {
        ends.left = st.coefs.data() + static_cast<std::size_t>(i - 1) * (k + 1);
        ends.left_brek = st.brek[i - 1];
    }
    Stage stages[2];
    Stage* prev = &stages[0];
    Stage* cur = &stages[1];
    prev->n = 0;
    prev->flat = false;
    prev->sign[0] = sgn(c[top]);
    for (int q = top - 2; q >= j; --q) {
        if (!needed[q]) continue;
        Poly gq(c, k, q, brek, q == j ? level : 0.0);
        gq.bound_max = bound_max[q];
        if (away[q]) {
            cur->n = 0;
            cur->flat = false;
            cur->sign[0] = sgn(c[q + 1] - gq.lvl);
        } else {
            kStage[k - q](gq, *prev, ends, a, b, *cur);
        }
        std::swap(prev, cur);
        if (q - j < n) store(*prev, out[q - j]);
    }
}

}  // namespace pp
