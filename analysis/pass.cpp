// The pass loop over the grid and the after-pass steps.
//
// The searches of a point start from the bracket the previous search left,
// and the detectors' refinements move it too, so the grid is walked in order
// on the calling thread: abscissa, the k searches, the values the detectors
// read, the detectors.  What is left of a row, its other derivatives and its
// text, depends on nothing but the point and its pieces: with several threads
// it is done for blocks of rows on the workers, and the blocks are written in
// grid order.
#include <sched.h>

#include <algorithm>

#include "analysis/analysis.h"
#include "analysis/pipeline.h"

namespace analysis {

std::atomic<int> stop_signal{0};

int default_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

namespace {

// The derivatives the walk evaluates at each point, val[lo..hi-1], for the
// enabled detectors: crossings read S, extrema S' and S'', inflection points
// S'' and S'''.  Without crossings S itself is not needed while walking, and
// then all of S', ..., S^(k-1) are taken: they are the chains of the
// derivative's own order, which run unrolled (pieceall), cheaper than fewer.
struct ValuesRead {
    int lo, hi;
};
ValuesRead values_read(const Settings& set, int k) {
    const int need = std::min(set.iflon ? 4 : set.extron ? 3 : set.rooton ? 1 : 0, k);
    if (need == 0 || set.rooton) return {0, need};
    return {1, k};
}

// val[j] for j in [j0, j1) at x: on piece[0] when same, else S^(j) on piece[j].
template <class Pieces>
void values(const Pieces& pv, bool same, const int* piece, double x, int j0, int j1, double* val) {
    if (j0 >= j1) return;
    if (same) {
        pp::pieceall(pv, piece[0], x, j0, j1, val);
    } else {
        for (int j = j0; j < j1; ++j) val[j] = pp::pieceval(pv, piece[j], x, j);
    }
}

// One pass over the grid.  At each point the k searches of brek are made and
// val[read.lo..read.hi-1] evaluated, emit(x, same, piece, val) takes the
// point (same: every derivative on piece[0]; otherwise S^(j) on piece[j]),
// then the detectors run.  At the end ps.val, the previous-point memory and
// ppvalue are as the evaluation of every derivative at every point leaves them.
template <class Emit>
void walk(Analysis& an, ValuesRead read, Emit&& emit) {
    pp::Store& st = an.st;
    const Settings& set = an.set;
    PassState& ps = an.ps;
    double* val = ps.val.data();
    int piece[pp::kMaxOrder];
    bool same = true;
    unsigned long long evaluated = st.evaluations;  // the count after the last point's own evaluations
    ps.points = 0;
    for (long long m = 1; m <= set.len; ++m) {
        if (stop_signal.load(std::memory_order_relaxed) != 0) break;  // interrupted: the rows so far are whole
        // Each abscissa is computed afresh from m, never by adding dx.
        ps.x = set.xfile ? set.xtab[static_cast<std::size_t>(m)] : static_cast<double>(m - 1) * set.dx + set.xmin;
        same = pp::searchall(st, ps.x, piece);
        values(st, same, piece, ps.x, read.lo, read.hi, val);
        evaluated = st.evaluations;
        emit(ps.x, same, piece, val);
        if (m >= 2) {
            if (set.rooton) detect_crossing(an);
            if (set.extron) detect_extremum(an);
            if (set.iflon) detect_inflection(an);
        }
        ps.prev0 = ps.val[0];
        ps.prev1 = ps.val[1];
        ps.prev2 = ps.val[2];
        ps.xprev = ps.x;
        ps.points = m;
        if ((m & 4095) == 0) flush_reports_if_due(an.out);  // a line found a while ago goes out now
    }
    flush_reports(an.out);
    if (ps.points == 0) return;
    if (read.lo > 0 || read.hi < st.k) {  // the last point's other derivatives
        values(st, same, piece, ps.x, 0, read.lo, val);
        values(st, same, piece, ps.x, read.hi, st.k, val);
        ps.prev0 = ps.val[0];
        ps.prev1 = ps.val[1];
        ps.prev2 = ps.val[2];
    }
    if (st.evaluations == evaluated) st.ppvalue = val[st.km1];  // no detector evaluated after the point
}

// A block of evlres rows: what the walk found for each point, then its text.
struct RowBlock {
    int count = 0;             // points in the block
    int splits = 0;            // points whose derivatives lie on different pieces
    std::vector<double> x;     // abscissae
    std::vector<int> piece;    // the piece of every derivative, or -1 for a split point
    std::vector<int> pieces;   // the k pieces of each split point, in turn
    std::vector<double> vals;  // val[lo..hi-1] of each point, from the walk
    std::vector<char> text;    // the rows
    std::size_t size = 0;      // characters of text in use
};

// About this many characters of rows per block.
constexpr std::ptrdiff_t kBlockText = std::ptrdiff_t{1} << 18;

// The first pass with its rows evaluated and formatted on `threads` threads.
// False, with nothing done, when the grid is one block of rows: there is
// nothing to share and no ring to allocate.
bool rows_on_threads(Analysis& an, Table& table, int threads) {
    const pp::Store& st = an.st;
    const int k = st.k;
    const ValuesRead read = values_read(an.set, k);
    const int known = read.hi - read.lo;  // values a point carries from the walk
    const int capacity = static_cast<int>(std::max<std::ptrdiff_t>(64, kBlockText / Table::row_room(k)));
    // Three blocks a thread keep every thread busy, up to 64 blocks (16 MiB of
    // text); the ring is the same whatever the grid, so memory does not grow
    // with it.  A short grid starts no more workers than it has blocks after
    // the first.
    const long long blocks = (static_cast<long long>(an.set.len) + capacity - 1) / capacity;
    const int workers = static_cast<int>(std::clamp<long long>(blocks - 1, 0, threads - 1));
    if (workers == 0) return false;
    std::vector<RowBlock> ring(static_cast<std::size_t>(std::min<long long>(std::clamp(3 * threads, 4, 64), blocks)));
    for (RowBlock& b : ring) {
        b.x.resize(static_cast<std::size_t>(capacity));
        b.piece.resize(static_cast<std::size_t>(capacity));
        b.pieces.resize(static_cast<std::size_t>(capacity) * k);
        b.vals.resize(static_cast<std::size_t>(capacity) * known);
        b.text.resize(static_cast<std::size_t>(capacity * Table::row_room(k)));
    }
    // The workers read the pp form through a view, never the store, whose
    // saved bracket the walk keeps writing.
    auto format = [pv = pp::pieceview(st), k, read, known](RowBlock& b) {
        char* p = b.text.data();
        const int* split = b.pieces.data();
        double val[pp::kMaxOrder];
        for (int n = 0; n < b.count; ++n) {
            const double x = b.x[static_cast<std::size_t>(n)];
            std::copy_n(b.vals.data() + static_cast<std::size_t>(n) * known, known, val + read.lo);
            const int i = b.piece[static_cast<std::size_t>(n)];
            const bool same = i > 0;
            const int* pieces = same ? &i : split;
            values(pv, same, pieces, x, 0, read.lo, val);
            values(pv, same, pieces, x, read.hi, k, val);
            if (!same) split += k;
            p = Table::format_row(p, x, val, k);
        }
        b.size = static_cast<std::size_t>(p - b.text.data());
    };
    auto write = [&table](RowBlock& b) { table.text(b.text.data(), b.size); };

    Pipeline<RowBlock, decltype(format)> pipe(ring, workers, format);
    RowBlock* b = &pipe.next(write);
    b->count = b->splits = 0;
    walk(an, read, [&](double x, bool same, const int* piece, const double* val) {
        const std::size_t n = static_cast<std::size_t>(b->count);
        b->x[n] = x;
        b->piece[n] = same ? piece[0] : -1;
        if (!same) std::copy_n(piece, k, &b->pieces[static_cast<std::size_t>(b->splits++) * k]);
        std::copy_n(val + read.lo, known, b->vals.data() + n * known);
        if (++b->count == capacity) {
            pipe.submit();
            b = &pipe.next(write);
            b->count = b->splits = 0;
        }
    });
    if (b->count > 0) pipe.submit();
    pipe.finish(write);
    return true;
}

// One pass over the grid.  The first pass writes one evlres row per point:
// the abscissa, then S, S', ..., S^(k-1), each as " %.16g".
void one_pass(Analysis& an, Table& table) {
    const bool rows = an.ps.firsttime != 0 && an.out.evlres.is_open();
    const int k = an.st.k;
    if (!rows) {
        walk(an, values_read(an.set, k), [](double, bool, const int*, const double*) {});
    } else if (an.set.threads <= 1 || !rows_on_threads(an, table, an.set.threads)) {
        walk(an, {0, k}, [&table, k](double x, bool, const int*, const double* val) { table.row(x, val, k); });
    }
    if (rows) table.flush();
}

}  // namespace

void passes(Analysis& an) {
    Table table(an.out.evlres);
    for (;;) {
        one_pass(an, table);
        if (stop_signal != 0) return;
        if (an.set.areaon) area_step(an);
        if (an.set.fouron) fourier_step(an);
        if (an.set.extron) count_extrema(an);
        if (an.set.hhon && halfheight_step(an)) continue;  // the half-width pass
        return;
    }
}

}  // namespace analysis
