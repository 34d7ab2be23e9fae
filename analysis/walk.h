// analysis/walk.h -- the walk over a sequence of abscissae: at each point the
// k searches of brek from the bracket the search before left, then the
// derivatives on the pieces found.  One walk serves the first pass over the
// grid (its evlres rows and the values its detectors read, on one thread or
// many) and the table of a spline at given abscissae (table(), Spline.table
// in Python).
//
// On many threads the points are walked ahead, in blocks, each from a
// bracket of its own (walk_ahead), and the run's walk follows the blocks in
// order with the run's bracket (follow): it makes the run's searches and
// evaluates again the points where they find other pieces.  It relies on two
// facts of the search (doc/design.md, "The walk", proves them and why the
// rows are then those of one thread):
// - only a point on a breakpoint (or not a number) can be given other
//   pieces from another bracket;
// - a point strictly inside a piece i < l is found in piece i from any
//   bracket, and its searches leave the bracket [i, i+1] whatever it was.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "pp/pp.h"

namespace analysis {

// val[j] for j in [j0, j1) at x: on piece[0] when same, else S^(j) on piece[j].
inline void values(const pp::Store& st, bool same, const int* piece, double x, int j0, int j1, double* val) {
    if (j0 >= j1) return;
    if (same) {
        pp::pieceall(st, piece[0], x, j0, j1, val);
    } else {
        for (int j = j0; j < j1; ++j) val[j] = pp::pieceval(st, piece[j], x, j);
    }
}

// Whether the searches of x (searchall: same, piece) found it strictly inside
// a piece i < l: then every search of x, from any bracket, finds i and leaves
// the bracket [i, i+1].
inline bool inside(const pp::Store& st, bool same, const int* piece, double x) {
    const int i = piece[0];
    return same && i < st.l && st.brek[i] < x && x < st.brek[i + 1];
}

// The walk of points n = 0, 1, ..., count - 1 from the bracket br: stop()
// is asked first (true ends the walk there), then the abscissa x = x_of(n),
// the k searches of brek for it (searchall), the derivatives j = lo..hi-1 on
// the pieces found into val_of(n)[j], and point(n, x, same, piece).  Returns
// the points walked.  State kept: br, as the searches leave it (and as
// point moves it).
template <class Stop, class X, class Val, class Point>
inline long long walk(const pp::Store& st, pp::Bracket& br, long long count, Stop&& stop, X&& x_of, int lo, int hi,
                      Val&& val_of, Point&& point) {
    int piece[pp::kMaxOrder];
    long long n = 0;
    for (; n < count; ++n) {
        if (stop()) break;
        const double x = x_of(n);
        const bool same = pp::searchall(st, br, x, piece);
        values(st, same, piece, x, lo, hi, val_of(n));
        point(n, x, same, piece);
    }
    return n;
}

// Points a walk_all takes at a time: their searches, then their values.
constexpr int kChunk = 256;

// The walk of points n = 0, 1, ..., count - 1 from the bracket br when
// nothing moves it between the points: stop() is asked first (true ends the
// walk there), then the abscissa x = x_of(n), the k searches of brek for it
// (searchall) and point(n, x, same, piece); the derivatives j = 0..k-1 on
// the pieces found go to vals + n * stride, made kChunk points at a time
// after their searches (pieceall_many: two or four points a step), so point() must
// not read them, nor move br.  Returns the points walked, whose values are
// then all made.  State kept: br, as the searches leave it.
template <class Stop, class X, class Point>
inline long long walk_all(const pp::Store& st, pp::Bracket& br, long long count, Stop&& stop, X&& x_of, double* vals,
                          std::size_t stride, Point&& point) {
    int piece[pp::kMaxOrder];
    double xs[kChunk];
    int pieces[kChunk];
    long long n = 0;
    bool stopped = false;
    while (n < count && !stopped) {
        const int chunk = static_cast<int>(std::min<long long>(kChunk, count - n));
        double* const rows = vals + static_cast<std::size_t>(n) * stride;
        int m = 0;
        for (; m < chunk; ++m) {
            if (stop()) {
                stopped = true;
                break;
            }
            const double x = x_of(n + m);
            const bool same = pp::searchall(st, br, x, piece);
            xs[m] = x;
            pieces[m] = same ? piece[0] : 0;  // 0: its derivatives' pieces differ, made here
            if (!same) values(st, false, piece, x, 0, st.k, rows + static_cast<std::size_t>(m) * stride);
            point(n + m, x, same, static_cast<const int*>(piece));
        }
        pp::pieceall_many(st, pieces, xs, static_cast<std::size_t>(m), rows, stride);
        n += m;
    }
    return n;
}

// What a walk ahead found, for the run's walk that follows it: the pieces of
// the points the run checks, the first point strictly inside a piece i < l,
// and the bracket the walk ahead ended with.
struct Ahead {
    std::vector<int> piece;   // per point checked: the piece of every derivative, or -1 where they differ
    std::vector<int> pieces;  // the k pieces of each point checked whose derivatives' pieces differ, in turn
    long long synced = 0;     // the first point strictly inside a piece i < l (the count of points: none)
    int synced_piece = 0;     // its piece
    pp::Bracket end;          // the bracket after the last point
};

// The walk of points 0..count-1 ahead of the run, from the bracket br (the
// run's, or one of its own), every derivative of point n into
// vals + n * stride, each abscissa told to put(n, x).  Keeps in a what
// follow needs: the pieces of every point (every: something moves the run's
// bracket between points) or of those up to the first point strictly inside
// a piece i < l.
template <class X, class Put>
void walk_ahead(const pp::Store& st, pp::Bracket br, long long count, bool every, X&& x_of, double* vals,
                std::size_t stride, Put&& put, Ahead& a) {
    const int k = st.k;
    a.piece.clear();
    a.pieces.clear();
    a.synced = count;
    walk_all(st, br, count, [] { return false; }, x_of, vals, stride, [&](long long n, double x, bool same, const int* piece) {
        put(n, x);
        if (!every && a.synced != count) return;  // past the first point strictly inside a piece i < l: nothing kept
        a.piece.push_back(same ? piece[0] : -1);
        if (!same) a.pieces.insert(a.pieces.end(), piece, piece + k);
        if (a.synced == count && inside(st, same, piece, x)) {
            a.synced = n;
            a.synced_piece = piece[0];
        }
    });
    a.end = br;
}

// The run's walk over the points 0..count-1 that walk_ahead walked (a),
// from the run's bracket br: the run's searches of the points it checks, and
// where they find other pieces than the walk ahead, the values on the run's
// pieces again into row_of(n) and again(n).  after(n) follows every point.
// With every (after may move br: the detectors' refinements) every point is
// checked; without, the points before the first strictly inside a piece
// i < l, and from that point on the walk ahead's searches are the run's:
// br becomes the bracket it ended with.  stop() is asked before each point;
// returns the points walked.  State kept: br, as the run's searches leave it.
template <class Stop, class X, class Row, class Again, class After>
long long follow(const pp::Store& st, pp::Bracket& br, const Ahead& a, long long count, bool every, Stop&& stop,
                 X&& x_of, Row&& row_of, Again&& again, After&& after) {
    const int k = st.k;
    const long long checked = every ? count : std::min(a.synced, count);
    int piece[pp::kMaxOrder];
    std::size_t splits = 0;
    long long n = 0;
    for (; n < checked; ++n) {
        if (stop()) break;
        const double x = x_of(n);
        const int ahead = a.piece[static_cast<std::size_t>(n)];
        if (ahead > 0 && ahead < st.l && st.brek[ahead] < x && x < st.brek[ahead + 1]) {
            // Strictly inside the piece ahead < l: from any bracket the run's
            // searches find it and leave [ahead, ahead+1] (doc/design.md, "The
            // walk"): no search, and the values are the walk ahead's.
            br = {ahead, ahead + 1};
        } else {
            const bool same = pp::searchall(st, br, x, piece);
            const int* pieces = ahead > 0 ? nullptr : &a.pieces[splits++ * static_cast<std::size_t>(k)];
            if (same ? ahead != piece[0] : (ahead > 0 || !std::equal(piece, piece + k, pieces))) {
                values(st, same, piece, x, 0, k, row_of(n));
                again(n);
            }
        }
        after(n);
    }
    // The points taken as the walk ahead found them.
    if (n == checked)
        for (; n < count; ++n) {
            if (stop()) break;
            after(n);
        }
    if (n > checked) {
        if (n == count) {
            br = a.end;
        } else {
            // Stopped within the points it took unsearched: the bracket of
            // the last point walked, by the searches from the first one on.
            br = {a.synced_piece, a.synced_piece + 1};
            for (long long m = checked + 1; m < n; ++m) pp::searchall(st, br, x_of(m), piece);
        }
    }
    return n;
}

// The rows x, S(x), ..., S^(k-1)(x) of the points xs[0..n-1] into out (n
// rows of k + 1), those of the run's walk from the bracket start: the points
// in the given order, each search from the bracket the one before left.  On
// up to `threads` threads, in parts of at least kTablePart points.  Assumes
// l >= 1.
constexpr long long kTablePart = 16384;
void table(const pp::Store& st, pp::Bracket start, const double* xs, long long n, double* out, int threads);

}  // namespace analysis
