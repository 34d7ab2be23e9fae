// Interval search with a saved bracket, and evaluation from the pp form.
#include <algorithm>
#include <array>
#include <utility>

#include "pp/pp.h"

namespace pp {

namespace {

constexpr int kUndecided = 10;

// kDivisor[d] = d as a double: the divisors of the Horner steps.
constexpr std::array<double, kMaxOrder + 1> kDivisor = [] {
    std::array<double, kMaxOrder + 1> d{};
    for (int i = 0; i <= kMaxOrder; ++i) d[i] = static_cast<double>(i);
    return d;
}();

// horner<N> (pp.h) is also chain j of the chains below: its first step's
// (0.0 / N) * h is their 0.0 * h.
constexpr int kHornerMax = 16;  // the orders N with a chain of their own

template <int... N>
inline double horner_switch(int n, const double* cj, double h, std::integer_sequence<int, N...>) {
    double v = 0.0;
    static_cast<void>(((n == N + 1 && (v = horner<N + 1>(cj, h), true)) || ...));  // the chain of n, inlined
    return v;
}

// horner<N> for 1 <= N <= kHornerMax.
inline double horner_of(int N, const double* cj, double h) {
    return horner_switch(N, cj, h, std::make_integer_sequence<int, kHornerMax>{});
}

// The Horner chains of S^(j), j = j0..j1-1, on the Taylor coefficients c[1..k]
// of one piece at offset h, side by side.  Chain j is the one of pieceval:
// value = (value / d) * h + c[m] for m = k down to j + 1, d = m - j, from 0.0.
// Numbered u = k-1-j, chain u has u + 1 steps, and at step s (s = 0..u) it
// divides by u + 1 - s and adds c[k - s]: every chain adds the same
// coefficient at the same step, only the divisors differ.  Step 0 divides the
// starting 0.0 by d >= 1, which gives 0.0 exactly, so it is 0.0 * h + c[k]
// for every chain (the product keeps a NaN or infinite h).
inline void chains(const double* c, int k, double h, int j0, int j1, double* val) {
    double w[kMaxOrder];
    const int ulo = k - j1, uhi = k - 1 - j0;
    const double first = 0.0 * h + c[k];
    for (int u = ulo; u <= uhi; ++u) w[u] = first;
    for (int s = 1; s <= uhi; ++s) {
        const double cs = c[k - s];
        for (int u = std::max(s, ulo); u <= uhi; ++u) w[u] = (w[u] / kDivisor[u + 1 - s]) * h + cs;
    }
    for (int j = j0; j < j1; ++j) val[j] = w[k - 1 - j];
}

// The k chains of order K at once, on lanes of type V (a double, or a
// vector of doubles, one grid point a lane): coef(m) gives c[m] of every
// lane, h the offsets, and w[u] = chain u = k-1-j, so val[j] = w[K-1-j].
// Every step is written out (the templates unroll both loops whatever the
// compiler's limits), the working values stay in registers, and each lane
// makes the operations of chains() in their order: the step (w / d) * h + c
// with d = u + 1 - s, after the first, 0.0 * h + c[K], of every chain.  A
// division by a power of two is then by a constant, an exact product.
// The vectors go by reference: these helpers have no AVX2 of their own, and
// are always inlined, into the AVX2 functions too.
template <int K, int S, class V>
[[gnu::always_inline]] inline void chains_step(const V& cs, const V& h, V* w) {
    [&]<int... T>(std::integer_sequence<int, T...>) {
        ((w[S + T] = (w[S + T] / static_cast<double>(T + 1)) * h + cs), ...);  // chain u = S + T divides by T + 1
    }(std::make_integer_sequence<int, K - S>{});
}

template <int K, class V, class Coef>
[[gnu::always_inline]] inline void chains_lanes(const Coef& coef, const V& h, V* w) {
    V c;
    coef(K, c);
    const V first = 0.0 * h + c;
    [&]<int... U>(std::integer_sequence<int, U...>) { ((w[U] = first), ...); }(std::make_integer_sequence<int, K>{});
    [&]<int... S>(std::integer_sequence<int, S...>) {
        ((coef(K - 1 - S, c), chains_step<K, S + 1>(c, h, w)), ...);
    }(std::make_integer_sequence<int, K - 1>{});
}

// All k chains for an order known at compile time, one point.
template <int K>
void chains_all(const double* c, double h, double* val) {
    double w[K];
    chains_lanes<K, double>([c](int m, double& v) { v = c[m]; }, h, w);
    for (int j = 0; j < K; ++j) val[j] = w[K - 1 - j];
}

using ChainsAll = void (*)(const double*, double, double*);

template <int... K>
constexpr std::array<ChainsAll, sizeof...(K) + 1> chains_table(std::integer_sequence<int, K...>) {
    return {nullptr, &chains_all<K + 1>...};
}

// kChainsAll[k]: the k chains of order k.
constexpr auto kChainsAll = chains_table(std::make_integer_sequence<int, kMaxOrder>{});

// Two grid points a vector of SSE2, the x86-64 baseline (and two doubles of
// any other machine's vectors, or of none, as the compiler makes them), and
// four a vector of AVX2, on the processors that have it.
using Pair = double __attribute__((vector_size(16)));
using Quad = double __attribute__((vector_size(32)));

// The coefficients c[m] of L points, one a lane.
template <class V, int L>
struct Lanes {
    const double* c[L];
    [[gnu::always_inline]] void operator()(int m, V& v) const {
        for (int l = 0; l < L; ++l) v[l] = c[l][m];
    }
};

// The k chains of order K at the points xs[0..n-1] on the pieces piece[0..n-1]
// into vals + p * stride; a point of piece 0 is left alone.  L points a
// step, one a lane of V: each lane is chains_all<K> of its point.
template <int K, int L, class V>
[[gnu::always_inline]] inline void many_lanes(const Store& st, const int* piece, const double* xs, std::size_t n,
                                              double* vals, std::size_t stride) {
    const double* brek = st.brek.data();
    const double* coefs = st.coefs.data();
    constexpr std::size_t width = K + 1;
    std::size_t p = 0;
    for (; p + L <= n; p += L) {
        bool all = true;
        for (int l = 0; l < L; ++l) all = all && piece[p + l] != 0;
        if (!all) {
            for (int l = 0; l < L; ++l) {
                const int i = piece[p + l];
                if (i != 0) chains_all<K>(coefs + static_cast<std::size_t>(i) * width, xs[p + l] - brek[i], vals + (p + l) * stride);
            }
            continue;
        }
        Lanes<V, L> c;
        V h;
        for (int l = 0; l < L; ++l) {
            const int i = piece[p + l];
            c.c[l] = coefs + static_cast<std::size_t>(i) * width;
            h[l] = xs[p + l] - brek[i];
        }
        V w[K];
        chains_lanes<K, V>(c, h, w);
        for (int l = 0; l < L; ++l) {
            double* v = vals + (p + l) * stride;
            for (int j = 0; j < K; ++j) v[j] = w[K - 1 - j][l];
        }
    }
    for (; p < n; ++p) {
        const int i = piece[p];
        if (i != 0) chains_all<K>(coefs + static_cast<std::size_t>(i) * width, xs[p] - brek[i], vals + p * stride);
    }
}

template <int K>
void many_points(const Store& st, const int* piece, const double* xs, std::size_t n, double* vals, std::size_t stride) {
    many_lanes<K, 2, Pair>(st, piece, xs, n, vals, stride);
}

// The same four points a step, with AVX2: its divisions of four lanes take
// the time of SSE2's of two on the processors measured, and the chains of
// the higher orders wait on them.  Only AVX2's own instructions: no fused
// multiply-add (the build forbids contracting), so each lane still makes
// the operations of chains_all.
template <int K>
[[gnu::target("avx2")]] void many_points_avx2(const Store& st, const int* piece, const double* xs, std::size_t n, double* vals,
                                              std::size_t stride) {
    many_lanes<K, 4, Quad>(st, piece, xs, n, vals, stride);
}


using ManyPoints = void (*)(const Store&, const int*, const double*, std::size_t, double*, std::size_t);

template <int... K>
constexpr std::array<ManyPoints, sizeof...(K) + 1> many_table(std::integer_sequence<int, K...>) {
    return {nullptr, &many_points<K + 1>...};
}
template <int... K>
constexpr std::array<ManyPoints, sizeof...(K) + 1> many_table_avx2(std::integer_sequence<int, K...>) {
    return {nullptr, &many_points_avx2<K + 1>...};
}

// Whether the processor (and the system) has AVX2, asked once.
bool has_avx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// kManyPoints[k]: many_points of order k.
constexpr auto kManyPoints = many_table(std::make_integer_sequence<int, kMaxOrder>{});
constexpr auto kManyPointsAvx2 = many_table_avx2(std::make_integer_sequence<int, kMaxOrder>{});

// The search of interv from the bracket br.
void search(Bracket& br, const double* A, int N, double x, int& index, int& side) {
    side = kUndecided;
    br.ihi = br.ilo + 1;
    if (br.ihi >= N) {
        if (x >= A[N]) side = 1;
        else if (N <= 1) side = -1;
        else {
            br.ilo = N - 1;
            br.ihi = N;
        }
    }
    if (side == kUndecided) {
        if (!(A[br.ihi] > x)) {
            // Walk up, probing ilo+1, ilo+2, ilo+4, ...  An x equal to a probed
            // entry stops the walk with that entry as the upper end, so x is
            // taken as the right end of the interval below it.
            for (int step = 1;; step *= 2) {
                if (br.ihi >= N) {
                    br.ihi = N;
                    if (x > A[N]) side = 1;
                    break;
                }
                if (!(x > A[br.ihi])) break;
                br.ilo = br.ihi;
                br.ihi = br.ihi + step;
            }
        } else if (x >= A[br.ilo]) {
            side = 0;  // still in the saved bracket: two comparisons
        } else {
            // Walk down, probing ilo, ilo-1, ilo-3, ...
            for (int step = 1;; step *= 2) {
                if (br.ilo <= 1) {
                    br.ilo = 1;
                    if (A[1] > x) side = -1;
                    break;
                }
                if (!(A[br.ilo] > x)) break;
                br.ihi = br.ilo;
                br.ilo = br.ilo - step;
            }
        }
    }
    if (side == kUndecided) {
        // The bracket holds x; bisect it.  A NaN x fails every comparison and
        // ends on the saved ilo.
        for (;;) {
            const int mid = (br.ilo + br.ihi) / 2;
            if (mid == br.ilo) break;
            if (x >= A[mid]) br.ilo = mid;
            else br.ihi = mid;
        }
        side = 0;
    }
    index = side == -1 ? 1 : side == 1 ? N : br.ilo;
}

}  // namespace

void interv(Bracket& br, const double* A, int N, double x, int& index, int& side) { search(br, A, N, x, index, side); }

int piece_from(const Store& st, double x) {
    const double* first = st.brek.data() + 1;
    return std::clamp(static_cast<int>(std::upper_bound(first, first + st.l, x) - first), 1, st.l);
}

int piece_to(const Store& st, double x) {
    const double* first = st.brek.data() + 1;
    return std::clamp(static_cast<int>(std::lower_bound(first, first + st.l, x) - first), 1, st.l);
}

double pieceval(const Store& st, int i, double x, int j) {
    const double h = x - st.brek[i];
    const double* c = st.coefs.data() + static_cast<std::size_t>(i) * (st.k + 1);
    // Horner on the Taylor expansion: the divisors k-j, ..., 1 build the
    // factorials.  The first step too divides and multiplies the 0.0.
    if (st.k - j >= 1 && st.k - j <= kHornerMax) return horner_of(st.k - j, c + j, h);  // the usual orders
    double value = 0.0;
    int d = st.k - j;
    for (int m = st.k; m >= j + 1; --m) {
        value = (value / static_cast<double>(d)) * h + c[m];
        --d;
    }
    return value;
}

double value_at(const Store& st, double x, int j) { return pieceval(st, piece_from(st, x), x, j); }

bool searchall_searching(const Store& st, Bracket& br, double x, int* piece) {
    const double* A = st.brek.data();
    const int N = st.l;
    int side;
    search(br, A, N, x, piece[0], side);
    if (st.k == 1) return true;
    // A search for the same x again from a bracket [ilo, ilo+1] that holds it,
    // with brek[ilo] <= x < brek[ilo+1] and ilo + 1 < l, takes two
    // comparisons, finds ilo and moves nothing but ihi to ilo + 1: so do all
    // the k - 1 searches that follow.
    const int lo = br.ilo;
    if (lo == piece[0] && lo + 1 < N && x >= A[lo] && A[lo + 1] > x) {
        br.ihi = lo + 1;
        return true;
    }
    bool same = true;
    for (int j = 1; j < st.k; ++j) {
        search(br, A, N, x, piece[j], side);
        same = same && piece[j] == piece[0];
    }
    return same;
}

void pieceall(const Store& st, int i, double x, int j0, int j1, double* val) {
    const double h = x - st.brek[i];
    const double* c = st.coefs.data() + static_cast<std::size_t>(i) * (st.k + 1);
    // Chain j of order k on c[1..k] is step for step chain j - j0 of order
    // k - j0 on c[j0+1..k] (the derivative's Taylor coefficients), so the
    // chains j0..k-1 are those of the unrolled order k - j0.
    if (j1 == st.k && j0 < st.k) kChainsAll[st.k - j0](c + j0, h, val + j0);
    else if (j1 == j0 + 1 && st.k - j0 <= kHornerMax) val[j0] = horner_of(st.k - j0, c + j0, h);  // one chain: S alone, say
    else chains(c, st.k, h, j0, j1, val);
}

void pieceall_many_lanes(int lanes, const Store& st, const int* piece, const double* xs, std::size_t n, double* vals,
                         std::size_t stride) {
    (lanes == 4 && has_avx2() ? kManyPointsAvx2 : kManyPoints)[st.k](st, piece, xs, n, vals, stride);
}

void pieceall_many(const Store& st, const int* piece, const double* xs, std::size_t n, double* vals, std::size_t stride) {
    (has_avx2() ? kManyPointsAvx2 : kManyPoints)[st.k](st, piece, xs, n, vals, stride);
}

void ppvalall(const Store& st, Bracket& br, double x, double* val) {
    int piece[kMaxOrder];
    if (searchall(st, br, x, piece)) {
        pieceall(st, piece[0], x, 0, st.k, val);
    } else {
        for (int j = 0; j < st.k; ++j) val[j] = pieceval(st, piece[j], x, j);
    }
}

double ppvalu(const Store& st, Bracket& br, double x, int j) {
    if (st.k - j <= 0) return 0.0;  // derivative order k or more: no search
    int i, side;
    interv(br, st.brek.data(), st.l, x, i, side);
    return pieceval(st, i, x, j);
}

}  // namespace pp
