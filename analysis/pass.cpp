// The pass loop over the grid and the after-pass steps.
//
// The searches of a point start from the bracket the previous search left,
// and the detectors' refinements move it too, so the grid is walked in order
// on the calling thread: abscissa, the k searches, the values the detectors
// read, the detectors.  The values themselves depend on nothing but the point
// and its pieces, and the pieces on the bracket only at a point exactly on a
// breakpoint: with several threads the workers search, evaluate and format
// blocks of rows ahead of the walk, which checks the pieces of every point
// against its own searches, and the blocks are written in grid order.
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>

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
// pass's detectors (the detector table says what each reads).  Without a
// detector that reads S itself, all of S', ..., S^(k-1) are taken: they are
// the chains of the derivative's own order, which run unrolled (pieceall),
// cheaper than fewer.
struct ValuesRead {
    int lo, hi;
};

// Appends the row x, val[0..k-1] to the rows kept as doubles, element by
// element: a call to copy four numbers would cost more than the copy.
inline void keep_row(std::vector<double>& kept, double x, const double* val, int k) {
    kept.push_back(x);
    for (int j = 0; j < k; ++j) kept.push_back(val[j]);
}

ValuesRead values_read(const PassPlan& pass, int k) {
    if (pass.reads == 0 || pass.reads_S) return {0, pass.reads};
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

// The grid, as a copy of its own for threads that must not read the
// settings: they may share cache lines with state the walk keeps writing.
struct Grid {
    const double* xtab;  // the abscissa table, or nullptr
    double dx, xmin;
};
inline Grid grid_of(const Settings& set) { return {set.xfile ? set.xtab.data() : nullptr, set.dx, set.xmin}; }

// Abscissa of grid point m: computed afresh from m, never by adding dx.
inline double abscissa(const Grid& g, long long m) {
    return g.xtab != nullptr ? g.xtab[m] : static_cast<double>(m - 1) * g.dx + g.xmin;
}

// What follows the evaluation of grid point m: the pass's detectors from the
// second point on, then the point becomes the previous one.
void after_point(Analysis& an, const PassPlan& pass, long long m) {
    PassState& ps = an.ps;
    if (m >= 2) {
        for (const Detector* det : pass.detectors) det->detect(an);
    }
    ps.prev0 = ps.val[0];
    ps.prev1 = ps.val[1];
    ps.prev2 = ps.val[2];
    ps.xprev = ps.x;
    ps.points = m;
    if ((m & 4095) == 0) flush_reports_if_due(an.out);  // a line found a while ago goes out now
}

// One pass over the grid.  At each point the k searches of brek are made and
// val[read.lo..read.hi-1] evaluated, emit(x, same, piece, val) takes the
// point (same: every derivative on piece[0]; otherwise S^(j) on piece[j]),
// then the detectors run.
template <class Emit>
void walk(Analysis& an, const PassPlan& pass, ValuesRead read, Emit&& emit) {
    pp::Store& st = an.st;
    const Settings& set = an.set;
    PassState& ps = an.ps;
    double* val = ps.val.data();
    int piece[pp::kMaxOrder];
    const Grid grid = grid_of(set);
    ps.points = 0;
    for (long long m = 1; m <= set.len; ++m) {
        if (stop_signal.load(std::memory_order_relaxed) != 0) break;  // interrupted: the rows so far are whole
        ps.x = abscissa(grid, m);
        const bool same = pp::searchall(st, ps.x, piece);
        values(st, same, piece, ps.x, read.lo, read.hi, val);
        emit(ps.x, same, piece, val);
        after_point(an, pass, m);
    }
    flush_reports(an.out);
}

// A block of evlres rows.  A worker finds the pieces of each point by the
// searches of a bracket of its own, evaluates every derivative there and
// formats the row, ahead of the walk.  Which piece a point belongs to depends
// on the bracket only for a point exactly on a breakpoint (or not a number),
// so the walk, which makes the searches of the run in grid order, takes the
// worker's values wherever it finds the same pieces; elsewhere it evaluates
// the point again and formats its row again.
struct RowBlock {
    long long first = 0;       // grid index of the first point
    int count = 0;             // points in the block
    std::vector<double> x;     // abscissae
    std::vector<int> piece;    // the piece of every derivative, or -1 for a split point
    std::vector<int> pieces;   // the k pieces of each split point, in turn
    std::vector<double> vals;  // S, S', ..., S^(k-1) of each point
    std::vector<char> text;    // the rows
    std::vector<std::size_t> ends;  // where each row ends in text
    std::size_t size = 0;      // characters of text in use
    std::vector<int> again;    // points the walk evaluated again
};

// About this many characters of rows per block.
constexpr std::ptrdiff_t kBlockText = std::ptrdiff_t{1} << 18;

// The rows of block b, from its values.
void format_rows(RowBlock& b, int k) {
    char* const text = b.text.data();
    char* p = text;
    for (int n = 0; n < b.count; ++n) {
        p = Table::format_row(p, b.x[static_cast<std::size_t>(n)], &b.vals[static_cast<std::size_t>(n) * k], k);
        b.ends[static_cast<std::size_t>(n)] = static_cast<std::size_t>(p - text);
    }
    b.size = static_cast<std::size_t>(p - text);
}

// Row n of block b formatted again from its values; the rows after it move.
void reformat_row(RowBlock& b, int k, int n) {
    char row[Table::row_room(pp::kMaxOrder)];
    const std::size_t len = static_cast<std::size_t>(Table::format_row(row, b.x[static_cast<std::size_t>(n)], &b.vals[static_cast<std::size_t>(n) * k], k) - row);
    const std::size_t start = n > 0 ? b.ends[static_cast<std::size_t>(n) - 1] : 0, end = b.ends[static_cast<std::size_t>(n)];
    char* const text = b.text.data();
    std::memmove(text + start + len, text + end, b.size - end);
    std::memcpy(text + start, row, len);
    for (std::size_t i = static_cast<std::size_t>(n); i < static_cast<std::size_t>(b.count); ++i) b.ends[i] = b.ends[i] - end + start + len;
    b.size = b.size - end + start + len;
}

// Walks the points of block b in grid order as walk() walks them, with the
// values of the block where its pieces are those of the run's searches, and
// the detectors reading val[0..read-1].  Returns the points walked: fewer
// than the block's when interrupted, and the block then holds the rows of
// those walked.
int walk_block(Analysis& an, const PassPlan& pass, RowBlock& b) {
    pp::Store& st = an.st;
    PassState& ps = an.ps;
    const int k = st.k;
    int piece[pp::kMaxOrder];
    int split = 0;
    b.again.clear();
    int n = 0;
    for (; n < b.count; ++n) {
        if (stop_signal.load(std::memory_order_relaxed) != 0) break;
        ps.x = b.x[static_cast<std::size_t>(n)];
        const bool same = pp::searchall(st, ps.x, piece);
        double* val = &b.vals[static_cast<std::size_t>(n) * k];
        const int ahead = b.piece[static_cast<std::size_t>(n)];
        const int* pieces = ahead > 0 ? nullptr : &b.pieces[static_cast<std::size_t>(split++) * k];
        if (same ? ahead != piece[0] : (ahead > 0 || !std::equal(piece, piece + k, pieces))) {
            values(st, same, piece, ps.x, 0, k, val);
            b.again.push_back(n);
        }
        std::copy_n(val, pass.reads, ps.val.data());
        after_point(an, pass, b.first + n);
    }
    for (const int i : b.again) reformat_row(b, k, i);
    if (n < b.count) b.size = n > 0 ? b.ends[static_cast<std::size_t>(n) - 1] : 0;
    return n;
}

// The first pass with its rows evaluated and formatted on `threads` threads.
// False, with nothing done, when the grid is one block of rows: there is
// nothing to share and no ring to allocate.
bool rows_on_threads(Analysis& an, const PassPlan& pass, Table& table, int threads) {
    const pp::Store& st = an.st;
    const Settings& set = an.set;
    const int k = st.k;
    const int capacity = static_cast<int>(std::max<std::ptrdiff_t>(64, kBlockText / Table::row_room(k)));
    // Three blocks a thread keep every thread busy, up to 64 blocks (16 MiB of
    // text); the ring is the same whatever the grid, so memory does not grow
    // with it.  A short grid starts no more workers than it has blocks after
    // the first.
    const long long blocks = (static_cast<long long>(set.len) + capacity - 1) / capacity;
    const int workers = static_cast<int>(std::clamp<long long>(blocks - 1, 0, threads - 1));
    if (workers == 0) return false;
    std::vector<RowBlock> ring(static_cast<std::size_t>(std::min<long long>(std::clamp(3 * threads, 4, 64), blocks)));
    for (RowBlock& b : ring) {
        b.x.resize(static_cast<std::size_t>(capacity));
        b.piece.resize(static_cast<std::size_t>(capacity));
        b.pieces.resize(static_cast<std::size_t>(capacity) * k);
        b.vals.resize(static_cast<std::size_t>(capacity) * k);
        b.text.resize(static_cast<std::size_t>(capacity * Table::row_room(k)));
        b.ends.resize(static_cast<std::size_t>(capacity));
        b.again.reserve(static_cast<std::size_t>(capacity));
    }
    // The workers read the pp form through a view, never the store, whose
    // saved bracket the walk keeps writing.
    auto ahead = [pv = pp::pieceview(st), grid = grid_of(set), k](RowBlock& b) {
        pp::Bracket bracket;
        int piece[pp::kMaxOrder];
        int splits = 0;
        for (int n = 0; n < b.count; ++n) {
            const double x = abscissa(grid, b.first + n);
            const bool same = pp::searchall(pv, bracket, x, piece);
            b.x[static_cast<std::size_t>(n)] = x;
            b.piece[static_cast<std::size_t>(n)] = same ? piece[0] : -1;
            if (!same) std::copy_n(piece, k, &b.pieces[static_cast<std::size_t>(splits++) * k]);
            values(pv, same, piece, x, 0, k, &b.vals[static_cast<std::size_t>(n) * k]);
        }
        format_rows(b, k);
    };

    // The walk takes what the detectors read from the blocks.
    an.ps.points = 0;
    bool stopped = false;
    auto walk_and_write = [&](RowBlock& b) {
        if (stopped) return;  // interrupted: the blocks after the last row walked are dropped
        const int walked = walk_block(an, pass, b);
        stopped = walked < b.count;
        table.text(b.text.data(), b.size);
        if (std::vector<double>* v = an.out.table_values) {
            for (int n = 0; n < walked; ++n) keep_row(*v, b.x[static_cast<std::size_t>(n)], &b.vals[static_cast<std::size_t>(n) * k], k);
        }
    };
    {
        Pipeline<RowBlock, decltype(ahead)> pipe(ring, workers, ahead);
        for (long long first = 1; first <= set.len && !stopped; first += capacity) {
            RowBlock& b = pipe.next(walk_and_write);
            b.first = first;
            b.count = static_cast<int>(std::min<long long>(capacity, set.len - first + 1));
            pipe.submit();
        }
        pipe.finish(walk_and_write);
    }
    flush_reports(an.out);
    return true;
}

// One pass over the grid.  The first pass writes one evlres row per point:
// the abscissa, then S, S', ..., S^(k-1), each as " %.16g".
// Rows kept as doubles (table_values) need no text: without an evlres file
// they are walked on this thread alone, with no formatting at all.
void one_pass(Analysis& an, const PassPlan& pass, Table& table) {
    an.ps.firsttime = pass.pass == 1 ? 1 : 0;
    an.ps.level = pass.level;
    const bool text = an.out.evlres.is_open();
    std::vector<double>* kept = an.out.table_values;
    const bool rows = pass.rows && (text || kept != nullptr);
    const int k = an.st.k;
    // With --exact the grid only tabulates: the walk runs no detector, and
    // without rows there is no walk.
    PassPlan walked = pass;
    if (pass.exact) {
        walked.detectors.clear();
        walked.reads = 0;
        walked.reads_S = false;
    }
    if (rows && kept != nullptr) kept->reserve(kept->size() + static_cast<std::size_t>(an.set.len) * static_cast<std::size_t>(k + 1));
    if (!rows) {
        if (!pass.exact) walk(an, walked, values_read(walked, k), [](double, bool, const int*, const double*) {});
    } else if (!text || an.set.threads <= 1 || !rows_on_threads(an, walked, table, an.set.threads)) {
        walk(an, walked, {0, k}, [&table, kept, text, k](double x, bool, const int*, const double* val) {
            if (text) table.row(x, val, k);
            if (kept != nullptr) keep_row(*kept, x, val, k);
        });
    }
    if (rows) {
        table.flush();
        an.out.evlres.flush();  // the table is on disk before the steps after the pass, which may take long
    }
    const char* step = pass.pass == 1 ? "first_pass" : "half_width_pass";
    const bool walked_all = an.ps.points == an.set.len || (pass.exact && !rows);
    if (!walked_all) {  // a signal stopped the walk
        an.found.stopped = {step, an.ps.points, an.set.len, "grid points"};
        return;
    }
    if (pass.exact) exact_events(an, pass);
}

// Whether a signal came before the step of this name (found.stopped keeps
// the first step stopped).
bool stopped_before(Analysis& an, const char* step) {
    if (stop_signal.load() == 0) return false;
    if (an.found.stopped.step == nullptr) an.found.stopped = {step, 0, -1, ""};
    return true;
}

}  // namespace

namespace {

// The event lines on a thread of their own while it lives, when the run has
// more than one thread, reports events and is large enough for a thread to
// pay (a grid or a spline of kLinesThread points or pieces; a small run
// would spend more on starting it than on its lines); none when no thread
// can start.
constexpr long long kLinesThread = 65536;

class EventLinesOfPasses {
public:
    EventLinesOfPasses(Analysis& an, const Plan& plan) : out_(an.out) {
        const bool events = !plan.first.detectors.empty() || plan.halfheight;
        const bool large = an.set.len >= kLinesThread || an.st.l >= kLinesThread;
        if (an.set.threads <= 1 || !events || !large) return;
        try {
            lines_.emplace(an.out, an.found.keep_events ? &an.found.events : nullptr);
            out_.event_lines = &*lines_;
        } catch (const std::system_error&) {  // no thread to be had: the walk writes the lines
        } catch (const std::bad_alloc&) {      // no room for the batches: the same
        }
    }
    ~EventLinesOfPasses() { out_.event_lines = nullptr; }  // lines_ then drains and ends

private:
    Outputs& out_;
    std::optional<EventLines> lines_;
};

}  // namespace

void passes(Analysis& an, const Plan& plan) {
    EventLinesOfPasses lines(an, plan);
    Table table(an.out.evlres);
    one_pass(an, plan.first, table);
    if (plan.area && !stopped_before(an, "area")) area_step(an);
    if (plan.fourier && !stopped_before(an, "fourier")) fourier_step(an);
    if (plan.count_extrema && !stopped_before(an, "count_extrema")) count_extrema(an);
    double half = 0.0;
    if (plan.halfheight && !stopped_before(an, "halfheight") && halfheight_step(an, half))
        one_pass(an, half_width_pass(an.st.k, half, plan.first.exact), table);
    if (plan.peaks && !stopped_before(an, "peaks")) peaks_step(an);
    flush_reports(an.out);
}

}  // namespace analysis
