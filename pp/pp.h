// pp/pp.h -- the piecewise-polynomial engine of splinescan.
//
// Representation.  A spline S of order k (polynomial degree k-1) with l pieces
// is held in pp form: on piece i, with h = x - brek[i],
//
//     S^(j)(x) = sum_{m=j+1..k} coef(m,i) * h^(m-1-j) / (m-1-j)!
//
// so coef(m,i) = S^(m-1)(brek[i]+), the (m-1)-th derivative of piece i at its
// left breakpoint (the limit from the right), m = 1..k, i = 1..l.
// Piece i is the polynomial of S on [brek[i], brek[i+1]).  Every table is
// 1-based, as in the formulas; slot 0 is never written.
//
// B-form.  The input is S = sum_{i=1..n} bcoef[i] * B_i, n = l + k - 1, with
// B_i the normalised B-splines of order k on the knot sequence that repeats
// brek[1] and brek[l+1] k times and every interior breakpoint once.
//
// State kept between calls.  The pp form (Store) is written by the
// conversion alone (the B-form as read, then l2knts and bsplpp) and only read
// after it: every routine that evaluates, searches, integrates or finds zeros
// takes it const, so any number of threads may read one store at once.  What
// the routines keep between calls is held by the caller and passed to them:
// - the interval search keeps its last bracket (ilo, ihi) in a Bracket.
//   interv and every routine that searches through it (ppvalu, ppvalall,
//   searchall, ppigr, zbrent) take one and move it.  Which piece an abscissa
//   lying exactly on a breakpoint (or one that is not a number) belongs to
//   depends on the bracket, so the results of a run depend on the order of
//   every search made with its bracket before: a run searches with one
//   bracket throughout (analysis::Analysis::br), and a thread that searches
//   ahead of it keeps one of its own;
// - the B-spline recurrence keeps its order and knot distances (jbsp,
//   deltar, deltal) in a Recurrence, which the conversion holds while it
//   runs;
// - `left`, the piece of the lower end of a definite integral, is a local
//   of ppigr (and the interval the conversion is at, a local of bsplpp).
//
// Error policy.  No routine tests its input or reports an error; each states
// what it assumes.  The driver refuses input that would break an assumption.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace pp {

constexpr int kMaxOrder = 23;  // highest order the work tables hold

// The pp store, with the B-form it is built from.  Everything starts at zero;
// after bsplpp nothing in it changes.
struct Store {
    int k = 0;    // order of the spline, degree k - 1
    int km1 = 0;  // k - 1, the highest derivative order; set together with k
    int l = 0;    // number of pieces: the count read, then that of the pp form
    int n = 0;    // number of B-spline coefficients, l + k - 1; set by l2knts

    std::vector<double> brek;   // breakpoints brek[1..l+1]; strictly increasing after bsplpp
    std::vector<double> bcoef;  // B-spline coefficients bcoef[1..n]
    std::vector<double> coefs;  // pp coefficients, piece by piece: coef(m,i) = coefs[i*(k+1)+m]

    // mult[i], i = 2..l after bsplpp: how many times the input repeated the
    // interior breakpoint brek[i].  At a breakpoint given r times S^(j) may
    // jump for j >= k - r; at a simple one only S^(k-1) does.
    std::vector<int> mult;

    double& coef(int m, int i) { return coefs[static_cast<std::size_t>(i) * (k + 1) + m]; }  // for bsplpp
    double coef(int m, int i) const { return coefs[static_cast<std::size_t>(i) * (k + 1) + m]; }
};

// interv: the saved bracket of the interval search.  The next search starts
// from [ilo, ilo+1]; a bracket that has made no search is {1, 0}.
struct Bracket {
    int ilo = 1;  // lower index of the bracket where the last search ended; the next search starts there
    int ihi = 0;  // upper index of the bracket, ilo + 1 at the start of a search
};

// bsplvb: the order reached by the last call and the knot distances of the
// recurrence; a continuing call (mode 2) reads what earlier calls wrote.
// Starts at zero.
struct Recurrence {
    int jbsp = 0;
    double deltar[kMaxOrder + 1] = {};  // deltar[j] = knots[left+j] - x, j = 1..k-1
    double deltal[kMaxOrder + 1] = {};  // deltal[j] = x - knots[left+1-j], j = 1..k-1
};

// Work table of the conversion: worktab[i][1] holds the k B-coefficients acting
// on the interval being converted, worktab[i][p+1] those of the p-th derivative.
// It is never cleared, neither at the start nor between pieces.
using WorkTable = double[kMaxOrder + 1][kMaxOrder + 1];

// Knot sequence of the B-form.  knots[1..n+k] = brek[1] (k times), brek[2..l]
// (once each), brek[l+1] (k times); sets n = l + km1.  Assumes km1 = k - 1 and
// brek[1..l+1] set; resizes knots to n + k + 1 slots.
void l2knts(Store& st, std::vector<double>& knots);

// Values of the r B-splines of order r that can be nonzero on
// [knots[index], knots[index+1]) at x, by the Cox-de Boor recurrence raising
// the order one step at a time (de Boor, A Practical Guide to Splines, ch. X).
// mode 1 starts afresh (jbsp = 1, bvals[1] = 1); any other mode continues from
// the order jbsp reached before, reading deltar/deltal as earlier calls left
// them, so it is correct only after calls with the same knots, index and x.
// Assumes knots[index] < knots[index+1]; fills bvals[1..r].  State kept: rec.
void bsplvb(Recurrence& rec, const double* knots, int r, int mode, double x, int index, double* bvals);

// Conversion from B-form to pp form.  For every knot interval of positive
// length, in order, differences the B-coefficients column by column into
// worktab (the B-coefficients of each derivative) and evaluates each
// derivative at the left end of the interval with bsplvb.  Rewrites brek and l
// with the breakpoints and count of the pp form (repeated breakpoints collapse)
// and sizes and fills coef.  Assumes 1 <= k <= kMaxOrder, knots from l2knts.
// State kept: none (the recurrence of bsplvb is its own, from zero).
void bsplpp(Store& st, const std::vector<double>& knots, WorkTable& worktab);

// The conversion of a B-form as read (k, km1, l, brek[1..l+1] and
// bcoef[1..l+k-1] set) to pp form: l2knts, then bsplpp with a work table of
// its own that starts at zero.  Assumes 1 <= k <= kMaxOrder and
// nondecreasing breakpoints.  Throws std::bad_alloc when memory runs out
// (the store is then only good to be dropped).
void convert(Store& st);

// Interval search in a nondecreasing table A[1..N], starting from the saved
// bracket [br.ilo, br.ilo+1]: walks up or down with doubling steps, then
// bisects.  side = -1 and index 1 when x < A[1] (or x is not a number and
// N = 1); side = 1 and index N when x lies at or beyond A[N] as the walk
// finds it; otherwise side = 0 and A[index] <= x <= A[index+1].  An x equal
// to an entry may be given the interval below it, depending on the saved
// bracket.  State kept: br, where the search ended.
void interv(Bracket& br, const double* A, int N, double x, int& index, int& side);

// The piece whose interval holds x as a lower end (brek[i] <= x < brek[i+1])
// and as an upper end (brek[i] < x <= brek[i+1]), clamped to 1..l, by
// bisection of brek: pieces that do not depend on any bracket.  Assumes
// l >= 1.  (A NaN x gives l.)
int piece_from(const Store& st, double x);
int piece_to(const Store& st, double x);

// S^(j)(x) by Horner's scheme on the Taylor expansion of piece i at brek[i],
// the piece given: no search, no state.  Assumes 1 <= i <= l and 0 <= j < k.
double pieceval(const Store& st, int i, double x, int j);

// S^(j)(x) on the piece piece_from(x): a value that does not depend on any
// bracket.  Assumes l >= 1 and 0 <= j < k.
double value_at(const Store& st, double x, int j);

// S^(j)(x) from the pp form: searches brek[1..l] with interv from the
// bracket br (so piece 1 is continued below brek[1] and piece l beyond
// brek[l+1]) and evaluates there.  Returns 0.0 for j >= k without a search,
// br untouched.  Assumes l >= 1.  State kept: br.
double ppvalu(const Store& st, Bracket& br, double x, int j);

// Every derivative at once.  The k evaluations of a grid point,
// ppvalu(st, br, x, 0), ..., ppvalu(st, br, x, k-1) in that order, split into
// their searches and their Horner chains, so that the chains, which do not
// depend on each other, can run interleaved (or later, on another thread)
// with the same bits.

// The k searches of brek[1..l] for x that those evaluations make, in the
// same order, with the bracket br moving exactly as they move it.  piece[0]
// is the piece of S.  Returns true when all k searches find that piece
// (piece[1..k-1] are then not written); otherwise piece[j] is the piece of
// S^(j), j = 0..k-1.  They differ only where x lies exactly on a breakpoint
// that the bracket reaches from below (or on brek[l]).  Assumes l >= 1.
// State kept: br.
//
// The point of most calls is decided inline: the bracket at [i, i+1] with
// brek[i] <= x < brek[i+1] and i < l, or at i = l with x >= brek[l].  Each
// of the k searches then ends on i after its first comparisons (for
// i = l - 1 it first sets the bracket to [l-1, l], where it is; for i = l, x
// lies at or beyond brek[l], the last entry searched) and leaves [i, i+1]:
// what the searches would do, without them.  searchall_searching makes the
// searches.
bool searchall_searching(const Store& st, Bracket& br, double x, int* piece);
inline bool searchall(const Store& st, Bracket& br, double x, int* piece) {
    const int i = br.ilo;
    const double* A = st.brek.data();
    if (i < st.l ? (A[i] <= x && x < A[i + 1]) : (i == st.l && x >= A[i])) {
        br.ihi = i + 1;
        piece[0] = i;
        return true;
    }
    return searchall_searching(st, br, x, piece);
}

// S^(j)(x) on piece i for j = j0..j1-1 into val[j], each bit for bit
// pieceval(st, i, x, j): chain j keeps its own order of operations, the chains
// only run side by side.  Assumes 1 <= i <= l and 0 <= j0 <= j1 <= k.
void pieceall(const Store& st, int i, double x, int j0, int j1, double* val);

// pieceall(st, piece[p], xs[p], 0, k, vals + p * stride) for p = 0..n-1,
// bit for bit, but for the points of piece 0, which are left alone.
// Several points at a time, each lane of a vector making the operations of
// its own point in their order: the divisions of a chain each wait for the
// one before, and the chains of two points (SSE2, the x86-64 baseline) or
// four (AVX2, where the processor has it) run side by side.  The chains of
// every order up to kMaxOrder are written out.  Assumes each piece[p] is 0
// or in 1..l.
void pieceall_many(const Store& st, const int* piece, const double* xs, std::size_t n, double* vals, std::size_t stride);

// pieceall_many with `lanes` points a step: 2, or 4 where the processor has
// AVX2 (else 2).  For the tests and the benchmarks of both.
void pieceall_many_lanes(int lanes, const Store& st, const int* piece, const double* xs, std::size_t n, double* vals,
                         std::size_t stride);

// The Horner chain of pieceval for S^(j) on the coefficients cj[d] = c[j+d],
// d = 1..N, N = k - j: v = (v / d) * h + cj[d] for d = N down to 1, from 0.0.
// With N fixed the divisors are constants: those by 1, 2, 4, 8, 16 become
// exact products and the bits stay those of pieceval.
template <int N>
inline double horner(const double* cj, double h) {
    double v = 0.0;
#pragma GCC unroll 24
    for (int d = N; d >= 1; --d) v = (v / static_cast<double>(d)) * h + cj[d];
    return v;
}

// val[j] = ppvalu(st, br, x, j) for j = 0..k-1, called in that order: the
// same results and bracket.  Assumes l >= 1.  State kept: br.
void ppvalall(const Store& st, Bracket& br, double x, double* val);

// Integral of piece i's polynomial from brek[i] to brek[i] + h:
// sum_{m=1..k} coef(m,i) h^m / m!, by the nested scheme s = ((s + coef) h) / m.
double pieceintegral(const Store& st, int i, double h);

// Definite integral of S from a to b from the pp form.  Locates a (the piece
// `left`) and then b with interv from the bracket br, adds the whole pieces
// from a's piece up to b's and the two partial pieces: (sum + s2) - s1.  For
// a > b with the ends in different pieces it returns minus the integral from
// b to a; br is then still where the searches of a and then b leave it.
// Assumes l >= 1.  State kept: br.
double ppigr(const Store& st, Bracket& br, double a, double b);

// The pp form of S^(nu), nu >= 0: order k - nu, the coefficients of piece i
// those of S from coef(nu + 1, i) on (no arithmetic); for nu >= k the zero
// spline of order 1.  The breakpoints and mult are S's; bcoef stays empty
// (no B-form stands behind it).  Assumes l >= 1.
Store derivative(const Store& st, int nu);

// The pp form of the nu-fold antiderivative of S that is 0 at brek[1] with
// its derivatives below S's: order k + nu, each step putting in front of
// piece i's coefficients the value at brek[i], the sum over the pieces 1 to
// i - 1 of pieceintegral over each whole piece, added in turn as ppigr adds
// them.  Breakpoints and mult are S's, bcoef empty.  Assumes l >= 1 and
// k + nu <= kMaxOrder.
Store antiderivative(const Store& st, int nu);

// Brent's method (Brent, Algorithms for Minimization without Derivatives,
// ch. 4) for a zero of any function f between x1 and x2, to the absolute
// tolerance tol.  Evaluates f(x1), then f(x2), then one point per iteration,
// each strictly between the ends of the current bracket or at most tol
// beyond its best end towards the other.  Assumes f(x1) and f(x2) non-zero
// with a product that is not positive; returns the best estimate xb.  State
// kept: none of its own, only what f keeps.
template <class F>
double brent(F&& f, double x1, double x2, double tol);

// Brent's method for a zero of f(t) = S^(j)(t) - level between x1 and x2
// from the pp form (ppvalu, so each evaluation searches from the bracket br
// and moves it), with the absolute tolerance tol = 2e-8 * max(|x1|, |x2|)
// fixed once.  Assumes f(x1) and f(x2) non-zero with a product that is not
// positive.  Returns the best estimate xb; every abscissa it evaluates lies
// between x1 and x2.  State kept: br.
double zbrent(const Store& st, Bracket& br, double x1, double x2, int j, double level);

// Bound on the iterations of zbrent.  With finite values the search needs at
// most a few hundred; the bound only stops a search on values that overflowed
// to infinity or NaN, or on a tolerance that underflowed to zero.
constexpr int kZbrentMaxIterations = 10000;

template <class F>
double brent(F&& f, double x1, double x2, double tol) {
    double xa = x1, xb = x2;  // previous and current best estimate
    double fa = f(xa);
    double fb = f(xb);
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

// Zeros of one piece's polynomial.  f(x) = S^(j)(x) - level on piece i, each
// value computed as pieceval(st, i, x, j) - level computes it, and "within
// rounding" of 0 means |f| at most the rounding bound of that Horner chain,
// (4 deg + 6) u (|level| + sum |c[m]| |h|^(m-1-j) / (m-1-j)!) (roundingbound).
// Method: a cascade over the derivatives S^(k-2), ..., S^(j) of the piece,
// the sign changes of each cutting [a, b] into intervals on which the next
// is monotone, each sign change bracketed to neighbouring doubles by
// safeguarded third-order (Chebyshev) steps.  Found, each once:
// - a simple zero: a sign change of the computed f, located to the last bit
//   (f(x) == 0, or f at x and at a neighbouring double differ in sign);
//   where f computed is 0 on a run of doubles, the double the last step
//   predicted;
// - a multiple zero: where the cascade finds f, f', ..., f^(m-1) all within
//   rounding of 0 at the simple zero of f^(m-1) (located to the last bit by
//   its own stage), one zero there, of multiplicity m; whatever sign
//   changes the computed f makes within rounding of it are that zero;
// - a touch: a critical point (a sign change of f') where f is within
//   rounding of 0 and |f| is least, or two sign changes of f within
//   rounding of one: one zero at the critical point, even;
// - on a breakpoint of the piece (a == brek[i], b == brek[i+1]): a zero
//   within rounding of it, or one where f is within rounding there and |f|
//   grows into the piece; at a the bound is also that of the piece to the
//   left (whose chain reaches a over its whole length), up to the piece's
//   own largest bound on [a, b].  The pieces on either side of a
//   breakpoint thus give such a zero at the same double;
// - f within rounding of 0 on the whole of [a, b] (a constant on the level
//   within rounding included): identically_zero, no zero.
// Multiplicity: 1 plus the multiplicities of the zeros of f' merged into
// the zero, made odd where f changes sign across it and even where it does
// not.  within_rounding: a value that decided the zero, its place or its
// multiplicity was not 0 but within rounding of it, or zeros of f' were
// merged; a value computed as exactly 0 counts as 0.  A zero that sits at
// an end of [a, b] has one side in the piece only: the caller decides
// across the breakpoint.
struct Zero {
    double x = 0.0;             // the zero
    int multiplicity = 1;       // 1 simple, 2 a touch, ...: odd where f changes sign, even where it does not
    bool within_rounding = false;  // a value the zero was decided on was within rounding of 0, not 0
};

// A list of at most Cap values held in place, with the part of a vector's
// interface the zero lists need: they are filled once a piece, for every
// piece of a search, and must cost no more than the few values they hold.
template <class T, std::size_t Cap>
class FixedList {
public:
    std::size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    void clear() { n_ = 0; }
    void push_back(const T& v) { data_[n_++] = v; }  // assumes size() < Cap
    void assign(const T* first, const T* last) {
        n_ = 0;
        for (; first != last; ++first) data_[n_++] = *first;
    }
    T& operator[](std::size_t r) { return data_[r]; }
    const T& operator[](std::size_t r) const { return data_[r]; }
    const T& front() const { return data_[0]; }
    const T& back() const { return data_[n_ - 1]; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + n_; }
    friend bool operator==(const FixedList& u, const FixedList& v) {
        if (u.n_ != v.n_) return false;
        for (std::size_t r = 0; r < u.n_; ++r)
            if (!(u.data_[r] == v.data_[r])) return false;
        return true;
    }

private:
    T data_[Cap];
    std::size_t n_ = 0;
};

// The zeros of one piece are at most 2 (k - 1) (pp/zeros.cpp says why).
constexpr int kMaxPieceZeros = 2 * kMaxOrder + 2;

struct PieceZeros {
    bool identically_zero = false;  // f is 0, or within rounding of 0, on the whole piece; zeros is then empty, signs {0}
    FixedList<Zero, kMaxPieceZeros> zeros;  // in increasing x, each once, inside [a, b]
    // signs.size() == zeros.size() + 1: the sign (+1 or -1) of f on (a, z1),
    // (z1, z2), ..., (zn, b).  An empty gap (a zero at a or at b) has the sign
    // f has just beyond that zero inside [a, b]; for a == b, the sign of f(a)
    // (0 when f(a) == 0).
    FixedList<int, kMaxPieceZeros + 1> signs;
};

// Bound on the rounding error of f(x) = pieceval(st, i, x, j) - level, the
// one the zeros are decided with: (4 deg + 6) u (|level| + sum_{m > j}
// |coef(m,i)| |h|^(m-1-j) / (m-1-j)!), deg = k - 1 - j, u = 2^-53,
// h = x - brek[i].  Assumes 1 <= i <= l, 0 <= j < k.
double roundingbound(const Store& st, int i, double x, int j, double level);

// The zeros of f(x) = S^(j)(x) - level on piece i for x in [a, b], into out
// (its lists are cleared and refilled).
// Assumes 1 <= i <= l, 0 <= j < k, a <= b, everything finite; a and b may lie
// outside [brek[i], brek[i+1]].  Skips in O(k) when the coefficients bound
// |f| away from 0 on [a, b]; otherwise costs O(k^2) evaluations of O(k)
// operations plus the refining steps (one or two for most zeros, at most 64
// halvings).  With an infinite or NaN value the search still ends, with no
// promise about the zeros.  Keeps no state.
void piecezeros(const Store& st, int i, int j, double level, double a, double b, PieceZeros& out);

// The zeros of S^(j) - level into out[0] and of S^(j+1), ..., S^(j+n-1)
// (level 0) into out[1..n-1], each exactly what piecezeros gives for it
// alone: the cascade for S^(j) passes through the others.  Assumes
// j + n <= k, and the assumptions of piecezeros.
void piecezeros(const Store& st, int i, int j, double level, double a, double b, PieceZeros* out, int n);

}  // namespace pp
