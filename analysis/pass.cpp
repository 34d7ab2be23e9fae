// The pass loop over the grid and the after-pass steps.
//
// The searches of a point start from the bracket the previous search left,
// and the detectors' refinements move it too, so the grid is walked in order
// on the calling thread: abscissa, the k searches, the values the detectors
// read, the detectors (the walk of analysis/walk.h).  With several threads
// the workers walk blocks of rows ahead of the run, each from a bracket of
// its own, and the sink prepares them there (formats them); the run's walk
// follows the blocks in grid order with the run's bracket, and the blocks are
// committed in that order.  doc/design.md tells the whole.
#include <sched.h>

#include <algorithm>

#include "analysis/analysis.h"
#include "analysis/pipeline.h"
#include "analysis/walk.h"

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

ValuesRead values_read(const PassPlan& pass, int k) {
    if (pass.reads == 0 || pass.reads_S) return {0, pass.reads};
    return {1, k};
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
    ps.prev[0] = ps.val[0];
    ps.prev[1] = ps.val[1];
    ps.prev[2] = ps.val[2];
    ps.xprev = ps.x;
    ps.points = m;
    if ((m & 4095) == 0) an.sink.tick();  // a line found a while ago may go out now
}

// What after_point leaves after the points b.first .. b.first + walked - 1
// of a pass without detectors: the last of them as the previous point, a
// tick at each multiple of 4096 points (a block holds fewer).
void after_block(Analysis& an, const RowBlock& b, long long walked) {
    if (walked == 0) return;
    PassState& ps = an.ps;
    const std::size_t last = static_cast<std::size_t>(walked) - 1;
    ps.x = ps.xprev = b.x[last];
    std::copy_n(&b.vals[last * static_cast<std::size_t>(b.k)], b.k, ps.val.data());
    std::copy_n(ps.val.data(), 3, ps.prev.data());
    const long long m = b.first + walked - 1;
    if (m / 4096 > (b.first - 1) / 4096) an.sink.tick();
    ps.points = m;
}

// Whether a signal asks the walk to stop before its next point.
inline bool signalled() { return stop_signal.load(std::memory_order_relaxed) != 0; }

// One pass over the grid on this thread: at each point the k searches of
// brek from the run's bracket and val[read.lo..read.hi-1], emit(x, val)
// takes the point, then the detectors run.  Interrupted, the points so far
// are whole.
template <class Emit>
void walk_grid(Analysis& an, const PassPlan& pass, ValuesRead read, Emit&& emit) {
    PassState& ps = an.ps;
    double* val = ps.val.data();
    const Grid grid = grid_of(an.set);
    ps.points = 0;
    walk(an.st, an.br, an.set.len, signalled, [&grid](long long n) { return abscissa(grid, n + 1); }, read.lo, read.hi,
         [val](long long) { return val; },
         [&](long long n, double x, bool, const int*) {
             ps.x = x;
             emit(x, static_cast<const double*>(val));
             after_point(an, pass, n + 1);
         });
    an.sink.flush();
}

// Points a block of rows holds: at least 64, and as many as make about
// 256 KiB of evlres text, the room of a row of k derivatives being at most
// 24 k + 41 characters.  A block is then large enough that a call a block
// costs nothing, and small enough that the blocks in flight (at most 64)
// stay within 16 MiB of text.
int block_capacity(int k) { return std::max(64, (1 << 18) / (24 * k + 41)); }

void size_block(RowBlock& b, int slot, int k, int capacity) {
    b.slot = slot;
    b.k = k;
    b.x.resize(static_cast<std::size_t>(capacity));
    b.vals.resize(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(k));
    b.again.reserve(static_cast<std::size_t>(capacity));
}

// The first pass with its rows on this thread: the walk fills a block, which
// the sink prepares and commits when it is full and at the end.
void walk_rows(Analysis& an, const PassPlan& pass) {
    const int k = an.st.k;
    const int capacity = block_capacity(k);
    RowBlock b;
    size_block(b, 0, k, capacity);
    b.first = 1;
    an.sink.begin_rows({k, capacity, 1, an.set.len});
    Sink& sink = an.sink;
    if (pass.detectors.empty()) {
        // Nothing moves the bracket between the points: each block is walked
        // whole (walk_all), its values made two points at a time.
        const Grid grid = grid_of(an.set);
        an.ps.points = 0;
        for (long long first = 1; first <= an.set.len; first += capacity) {
            b.first = first;
            const long long count = std::min<long long>(capacity, an.set.len - first + 1);
            const long long walked = walk_all(
                an.st, an.br, count, signalled, [&grid, first](long long n) { return abscissa(grid, first + n); },
                b.vals.data(), static_cast<std::size_t>(k),
                [&b](long long n, double x, bool, const int*) { b.x[static_cast<std::size_t>(n)] = x; });
            b.count = static_cast<int>(walked);
            after_block(an, b, walked);
            if (walked > 0) {
                sink.prepare_rows(b);
                sink.commit_rows(b);
            }
            if (walked < count) break;  // a signal stopped the walk
        }
        b.count = 0;
        an.sink.flush();
        return;
    }
    auto commit = [&sink, &b] {
        sink.prepare_rows(b);
        sink.commit_rows(b);
        b.first += b.count;
        b.count = 0;
    };
    walk_grid(an, pass, {0, k}, [&b, &commit, k, capacity](double x, const double* val) {
        const std::size_t n = static_cast<std::size_t>(b.count);
        b.x[n] = x;
        double* row = &b.vals[n * static_cast<std::size_t>(k)];
        for (int j = 0; j < k; ++j) row[j] = val[j];
        if (++b.count == capacity) commit();
    });
    if (b.count > 0) commit();
}

// A block of evlres rows as a worker walks it ahead of the run
// (walk_ahead), and what it found for the run's walk that follows (follow).
struct RowWork {
    RowBlock rows;
    Ahead ahead;
};

// The first pass with its rows evaluated and prepared on `threads` threads.
// False, with nothing done, when the grid is one block of rows: there is
// nothing to share and no ring to allocate.
bool rows_on_threads(Analysis& an, const PassPlan& pass, int threads) {
    const pp::Store& st = an.st;
    const Settings& set = an.set;
    const int k = st.k;
    const int capacity = block_capacity(k);
    // Three blocks a thread keep every thread busy, up to 64 blocks (16 MiB of
    // text); the ring is the same whatever the grid, so memory does not grow
    // with it.  A short grid starts no more workers than it has blocks after
    // the first.
    const long long blocks = (static_cast<long long>(set.len) + capacity - 1) / capacity;
    const int workers = static_cast<int>(std::clamp<long long>(blocks - 1, 0, threads - 1));
    if (workers == 0) return false;
    // The detectors' refinements move the run's bracket between points: then
    // the run checks the pieces of every point.
    const bool every = !pass.detectors.empty();
    std::vector<RowWork> ring(static_cast<std::size_t>(std::min<long long>(std::clamp(3 * threads, 4, 64), blocks)));
    for (std::size_t slot = 0; slot < ring.size(); ++slot) {
        RowWork& w = ring[slot];
        size_block(w.rows, static_cast<int>(slot), k, capacity);
        w.ahead.piece.reserve(static_cast<std::size_t>(capacity));
        w.ahead.pieces.reserve(static_cast<std::size_t>(capacity) * k);
    }
    an.sink.begin_rows({k, capacity, static_cast<int>(ring.size()), set.len});
    // A worker walks its block from a bracket of its own, evaluates every
    // derivative and has the sink prepare the rows.  The store is only read;
    // the grid is a copy of its own.
    const Sink& sink = an.sink;
    auto ahead = [&st, grid = grid_of(set), k, every, &sink](RowWork& w) {
        RowBlock& b = w.rows;
        walk_ahead(
            st, pp::Bracket{}, b.count, every, [&grid, &b](long long n) { return abscissa(grid, b.first + n); },
            b.vals.data(), static_cast<std::size_t>(k), [&b](long long n, double x) { b.x[static_cast<std::size_t>(n)] = x; },
            w.ahead);
        sink.prepare_rows(b);
    };

    // The run's walk follows the blocks in order: the detectors read their
    // values, and the points evaluated again are noted for the sink.
    PassState& ps = an.ps;
    ps.points = 0;
    bool stopped = false;
    auto walk_and_commit = [&](RowWork& w) {
        if (stopped) return;  // interrupted: the blocks after the last row walked are dropped
        RowBlock& b = w.rows;
        b.again.clear();
        if (!every) {
            // No detector: the run's searches where follow needs them, the
            // rest of the block in one step.  A signal is looked at before
            // the block.
            const long long walked =
                signalled() ? 0
                            : follow(
                                  st, an.br, w.ahead, b.count, false, [] { return false; },
                                  [&b](long long n) { return b.x[static_cast<std::size_t>(n)]; },
                                  [&b, k](long long n) { return &b.vals[static_cast<std::size_t>(n) * k]; },
                                  [&b](long long n) { b.again.push_back(static_cast<int>(n)); }, [](long long) {});
            after_block(an, b, walked);
            stopped = walked < b.count;
            b.count = static_cast<int>(walked);
            an.sink.commit_rows(b);
            return;
        }
        const long long walked = follow(
            st, an.br, w.ahead, b.count, every, signalled, [&b](long long n) { return b.x[static_cast<std::size_t>(n)]; },
            [&b, k](long long n) { return &b.vals[static_cast<std::size_t>(n) * k]; },
            [&b](long long n) { b.again.push_back(static_cast<int>(n)); },
            [&](long long n) {
                ps.x = b.x[static_cast<std::size_t>(n)];
                std::copy_n(&b.vals[static_cast<std::size_t>(n) * k], pass.reads, ps.val.data());
                after_point(an, pass, b.first + n);
            });
        stopped = walked < b.count;
        b.count = static_cast<int>(walked);
        an.sink.commit_rows(b);
    };
    {
        Pipeline<RowWork, decltype(ahead)> pipe(ring, workers, ahead);
        for (long long first = 1; first <= set.len && !stopped; first += capacity) {
            RowWork& w = pipe.next(walk_and_commit);
            w.rows.first = first;
            w.rows.count = static_cast<int>(std::min<long long>(capacity, set.len - first + 1));
            pipe.submit();
        }
        pipe.finish(walk_and_commit);
    }
    an.sink.flush();
    return true;
}

// One pass over the grid.  The first pass hands on one evlres row per
// point: the abscissa, then S, S', ..., S^(k-1).  Rows the sink only takes
// as values need no preparing: they are walked on this thread alone.
void one_pass(Analysis& an, const PassPlan& pass) {
    an.ps.firsttime = pass.pass == 1 ? 1 : 0;
    an.ps.level = pass.level;
    const Sink::RowUse use = pass.rows ? an.sink.row_use() : Sink::RowUse::none;
    const bool rows = use != Sink::RowUse::none;
    const int k = an.st.k;
    // With --exact the grid only tabulates: the walk runs no detector, and
    // without rows there is no walk.
    PassPlan walked = pass;
    if (pass.exact) {
        walked.detectors.clear();
        walked.reads = 0;
        walked.reads_S = false;
    }
    if (!rows) {
        if (!pass.exact) walk_grid(an, walked, values_read(walked, k), [](double, const double*) {});
    } else if (use != Sink::RowUse::text || an.set.threads <= 1 || !rows_on_threads(an, walked, an.set.threads)) {
        walk_rows(an, walked);
    }
    if (rows) an.sink.end_rows();  // the table goes out before the steps after the pass, which may take long
    const char* step = pass.pass == 1 ? "first_pass" : "half_width_pass";
    const bool walked_all = an.ps.points == an.set.len || (pass.exact && !rows);
    if (!walked_all) {  // a signal stopped the walk
        an.stopped = {step, an.ps.points, an.set.len, "grid points"};
        return;
    }
    if (pass.exact) exact_events(an, pass);
}

// Whether a signal came before the step of this name (an.stopped keeps the
// first step stopped).
bool stopped_before(Analysis& an, const char* step) {
    if (stop_signal.load() == 0) return false;
    if (an.stopped.step == nullptr) an.stopped = {step, 0, -1, ""};
    return true;
}

// The run ends for the sink also when a step throws.
class RunEnd {
public:
    explicit RunEnd(Sink& sink) : sink_(sink) {}
    RunEnd(const RunEnd&) = delete;
    RunEnd& operator=(const RunEnd&) = delete;
    ~RunEnd() { sink_.end(); }

private:
    Sink& sink_;
};

}  // namespace

void passes(Analysis& an, const Plan& plan) {
    RunOutline outline;
    outline.events = !plan.first.detectors.empty() || plan.halfheight;
    outline.points = an.set.len;
    outline.pieces = an.st.l;
    outline.threads = an.set.threads;
    an.sink.begin(outline);
    RunEnd end(an.sink);
    one_pass(an, plan.first);
    if (plan.area && !stopped_before(an, "area")) area_step(an);
    if (plan.fourier && !stopped_before(an, "fourier")) fourier_step(an);
    if (plan.count_extrema && !stopped_before(an, "count_extrema")) count_extrema(an);
    double half = 0.0;
    if (plan.halfheight && !stopped_before(an, "halfheight") && halfheight_step(an, half)) {
        try {
            one_pass(an, half_width_pass(an.st.k, half, plan.first.exact));
        } catch (...) {
            an.sink.fwhm(an.fwhm);  // what the pass found before it failed
            throw;
        }
        an.sink.fwhm(an.fwhm);
    }
    if (plan.peaks && !stopped_before(an, "peaks")) peaks_step(an);
    if (plan.dips && !stopped_before(an, "dips")) dips_step(an);
    an.sink.flush();
    if (an.stopped.step != nullptr) an.sink.stopped(an.stopped);
    if (stop_signal.load() == 0)
        for (const Warning& w : an.warnings) an.sink.warning(w);
}

}  // namespace analysis
