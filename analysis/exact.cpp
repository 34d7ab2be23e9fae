// --exact: the events of the detectors by algebra on each piece, whatever the
// grid.
//
// For the function f = S^(j) - level the pieces that meet the range
// [lo, hi] = [min(xmin, xmax), max(xmin, xmax)] are taken in increasing x;
// on each, pp::piecezeros gives every zero of the piece's polynomial in the
// part of the range it covers, with the sign of f between them.  Along the
// range this gives a sequence of gaps (f of one sign) and zeros: a zero
// inside a piece, a zero at a breakpoint (from either side or both, merged),
// a piece on which f is identically zero (an interval; neighbouring ones
// merge), and, where two gaps of opposite sign meet at a breakpoint without a
// zero, the jump of f across zero there.  Each becomes one zero record with
// the signs of f before and after it; a zero exactly at a range end has the
// sign 0 on its outer side.  A zero within rounding of a breakpoint is on
// it (piecezeros places it there), so the two sides meet at one double; the
// multiplicity there is the larger the sides found, one less or one more
// where its parity disagrees with the signs on either side.  A gap whose
// computed sign is 0 tells nothing: the zeros on either side of it are one.
// A jump is one where the one-sided limits lie on opposite sides of the
// level.  A level that is not a finite number gives S - level no zero.  The
// detectors then decide which zeros are events (every zero for crossings,
// the sign changes for extrema, those inside the range for inflection
// points), in walk order: increasing x on an increasing grid, decreasing x
// on a decreasing one.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "analysis/analysis.h"

namespace analysis {

namespace {

using Zero = RangeZero;

// Builds the zero records of one function while its pieces are taken in
// increasing x.  A zero waits for the sign after it (pending) before it is
// written out.
class ZeroScan {
public:
    explicit ZeroScan(std::vector<Zero>& out) : out_(out) {}

    // A gap of sign s (non-zero) starting at x, on a piece that starts at a
    // breakpoint when at_break is set.
    void gap(int s, double x, bool at_break, bool jump, int piece) {
        if (s == 0) return;  // a gap whose computed sign is zero: no information
        if (pending_ && at_break && !zero_.e.interval && zero_.e.x == x) zero_.e.jump = zero_.e.jump || jump;
        if (pending_) {
            zero_.after = s;
            flush();
        } else if (at_break && last_ != 0 && s != last_) {
            // Opposite signs meet at a breakpoint with no zero between: f jumps across zero.
            Zero z;
            z.e.x = x;
            z.e.piece = piece;
            z.e.multiplicity = 1;
            z.e.jump = jump;
            z.before = last_;
            z.after = s;
            out_.push_back(z);
        }
        last_ = s;
    }

    // A zero at x; one at the same x as the pending zero (a breakpoint seen
    // from both sides) or at the end of a pending interval merges into it.
    // So does one after a gap of no sign: f vanished between the two, which
    // are then one zero (an interval would be found as one).
    void point(double x, int multiplicity, bool within_rounding, bool jump, int piece) {
        if (pending_) {
            const bool same = zero_.e.interval ? zero_.e.x_end == x : zero_.e.x == x;
            zero_.e.within_rounding = zero_.e.within_rounding || within_rounding || !same;
            zero_.e.jump = zero_.e.jump || jump;
            if (zero_.e.interval) zero_.e.x_end = x;
            else zero_.e.multiplicity = std::max(zero_.e.multiplicity, multiplicity);
            return;
        }
        start(x);
        zero_.e.piece = piece;
        zero_.e.multiplicity = multiplicity;
        zero_.e.within_rounding = within_rounding;
        zero_.e.jump = jump;
    }

    // f identically zero on [a, b]: extends a pending zero (one that ends at
    // a, or one before a gap of no sign).
    void interval(double a, double b) {
        if (pending_) {
            if (!(zero_.e.interval ? zero_.e.x_end == a : zero_.e.x == a)) zero_.e.within_rounding = true;
            zero_.e.interval = true;
            zero_.e.x_end = b;
            zero_.e.piece = 0;  // the walk may report it at either end
            return;
        }
        start(a);
        zero_.e.interval = true;
        zero_.e.x_end = b;
    }

    bool pending() const { return pending_; }
    double pending_x() const { return zero_.e.x; }  // where the pending zero (or interval) starts
    int last_sign() const { return last_; }

    // The upper range end: a pending zero has sign 0 after it.
    void finish() {
        if (!pending_) return;
        zero_.after = 0;
        flush();
    }

private:
    void start(double x) {
        zero_ = Zero{};
        zero_.e.x = x;
        zero_.before = last_;
        pending_ = true;
    }
    void flush() {
        Zero& z = zero_;
        // The parity of a zero's multiplicity says whether f changes sign
        // there; at a breakpoint the two sides decide it: the larger of the
        // multiplicities they found, one less or one more when its parity
        // disagrees with the signs.
        const bool odd = z.before != z.after;
        if (!z.e.interval && z.before != 0 && z.after != 0 && (z.e.multiplicity % 2 == 1) != odd)
            z.e.multiplicity = odd ? std::max(1, z.e.multiplicity - 1) : z.e.multiplicity + 1;
        if (z.e.interval) z.e.multiplicity = odd ? 1 : 2;  // the parity of the interval as a whole
        // A jump counts where the sign changes across it; an interval is on
        // the level up to its ends, so no jump of it crosses the level.
        if (!odd || z.before == 0 || z.after == 0 || z.e.interval) z.e.jump = false;
        out_.push_back(z);
        pending_ = false;
        last_ = z.after != 0 ? z.after : last_;
    }

    std::vector<Zero>& out_;
    Zero zero_;
    bool pending_ = false;
    int last_ = 0;  // sign of the last gap, 0 before the first
};

// Follows the functions f = S^(j0 + p) - level (level for p = 0 only, 0
// above), p = 0..n-1, over the pieces that meet [lo, hi] in increasing x, a
// run of pieces at a time: one cascade a piece gives the zeros of all n, and
// their zero records go to out[p] as soon as the sign after them is known.
// settled() says up to where the records are complete, so that a caller can
// take and drop them while the search goes on.
class RangeScan {
public:
    static constexpr int kChunk = 4096;  // pieces of one run, between looks at stop_signal

    RangeScan(const pp::Store& st, int j0, int n, double level, double lo, double hi, std::vector<RangeZero>* out);
    bool done() const { return next_ > last_; }
    long long total() const { return last_ - first_ + 1; }
    long long searched() const { return next_ - first_; }
    // Searches the next count pieces (the last ones: then the zeros waiting
    // at the upper range end are written too).
    void advance(int count);
    // Every zero below this x is in out, and none will come: the start of
    // the next piece (a zero there may still come from its side) or a zero
    // waiting for the sign after it, whichever is lower; infinity when done.
    double settled() const;

private:
    const pp::Store& st_;
    int j0_, n_;
    double level_, lo_, hi_;
    int first_ = 1, last_ = 0, next_ = 1;  // pieces first..last meet the range; next_ is the next to search
    bool skip_first_ = false;              // S - level with a level that is not finite: no zeros
    std::vector<ZeroScan> scans_;
    pp::PieceZeros zs_[pp::kMaxOrder];
};

}  // namespace

RangeScan::RangeScan(const pp::Store& st, int j0, int n, double level, double lo, double hi, std::vector<RangeZero>* out)
    : st_(st), j0_(j0), n_(n), level_(level), lo_(lo), hi_(hi) {
    for (int f = 0; f < n; ++f) out[f].clear();
    // One point, or an end that is not a number: nothing is seen on both
    // sides.  An infinite end: the polynomials cannot be followed there.
    if (!(lo < hi) || !std::isfinite(lo) || !std::isfinite(hi)) return;
    // A level that is not a finite number: S - level has no zero (as on the
    // grid, where no sign change is seen); the derivatives above it are
    // followed with any level.
    if (j0 == 0 && !std::isfinite(level)) {
        skip_first_ = true;
        level_ = 0.0;
        if (n == 1) return;
    }
    first_ = piece_from(st, lo);
    last_ = piece_to(st, hi);
    next_ = first_;
    for (int f = 0; f < n; ++f) scans_.emplace_back(out[f]);
}

void RangeScan::advance(int count) {
    const pp::Store& st = st_;
    const int first = first_, last = last_, n = n_, j0 = j0_;
    const int stop = std::min(last, next_ + count - 1);
    for (int i = next_; i <= stop; ++i) {
        const double a = i == first ? lo_ : st.brek[i];
        const double b = i == last ? hi_ : st.brek[i + 1];
        if (!(a < b)) continue;
        const bool at_break = i != first;
        pp::piecezeros(st, i, j0, level_, a, b, zs_, n);
        for (int f = skip_first_ ? 1 : 0; f < n; ++f) {
            const int j = j0 + f;
            const pp::PieceZeros& z = zs_[f];
            ZeroScan& scan = scans_[static_cast<std::size_t>(f)];
            // The usual piece: no zero, and f keeps the sign it had.
            if (z.zeros.empty() && !z.identically_zero && !scan.pending() && z.signs[0] == scan.last_sign()) continue;
            // The one-sided limits of f at the breakpoint a: a jump across
            // the level when they lie on opposite sides of it.  Only looked
            // at where it can matter: a zero waiting at a, a zero of this
            // piece at a, or the sign changing across a.
            const bool matters = at_break && (scan.pending() || z.identically_zero || (!z.zeros.empty() && z.zeros[0].x == a) ||
                                              (!z.signs.empty() && z.signs[0] != scan.last_sign()));
            bool jump = false;
            if (matters) {
                const double lvl = f == 0 ? level_ : 0.0;
                const double below = pp::pieceval(st, i - 1, a, j) - lvl, above = pp::pieceval(st, i, a, j) - lvl;
                jump = (below < 0 && above > 0) || (below > 0 && above < 0);
            }
            if (z.identically_zero) {
                scan.interval(a, b);
                continue;
            }
            const std::size_t zeros = z.zeros.size();
            for (std::size_t m = 0; m <= zeros; ++m) {
                // The gap before zero m (or after the last); an empty one, at a
                // zero on a or b, carries no sign of its own.
                const double from = m == 0 ? a : z.zeros[m - 1].x;
                const double to = m == zeros ? b : z.zeros[m].x;
                if (from < to) scan.gap(z.signs[m], from, m == 0 && at_break, jump, i);
                if (m < zeros) {
                    const pp::Zero& zero = z.zeros[m];
                    // The piece that holds the zero as piece_from finds it.
                    const int piece = i < st.l && zero.x >= st.brek[i + 1] ? i + 1 : i;
                    scan.point(zero.x, zero.multiplicity, zero.within_rounding, zero.x == a && jump, piece);
                }
            }
        }
    }
    next_ = stop + 1;
    if (done())
        for (ZeroScan& z : scans_) z.finish();
}

double RangeScan::settled() const {
    if (done()) return std::numeric_limits<double>::infinity();
    // A zero at the start of the next piece may still come from its side.
    double x = st_.brek[next_];
    for (const ZeroScan& z : scans_)
        if (z.pending()) x = std::fmin(x, z.pending_x());
    return x;
}

void zeros_over_range(const pp::Store& st, int j0, int n, double level, double lo, double hi, std::vector<RangeZero>* out,
                      PieceScan* scan) {
    RangeScan range(st, j0, n, level, lo, hi, out);
    if (scan != nullptr) {
        *scan = PieceScan{};
        scan->total = range.done() ? 0 : range.total();
    }
    while (!range.done()) {
        if (scan != nullptr && stop_signal.load(std::memory_order_relaxed) != 0) {
            scan->done = range.searched();  // interrupted: the rest is not looked at
            scan->stopped = true;
            for (int f = 0; f < n; ++f) out[f].clear();
            return;
        }
        range.advance(RangeScan::kChunk);
    }
    if (scan != nullptr) scan->done = scan->total;
}

void zeros_over_range(const pp::Store& st, int j, double level, double lo, double hi, std::vector<RangeZero>& out,
                      PieceScan* scan) {
    zeros_over_range(st, j, 1, level, lo, hi, &out, scan);
}

namespace {

// The zero records of the pass's detectors (lists[d] those of detector d),
// taken in walk order and handed to the detectors.  At one x the detectors
// keep their table order, as at a grid point.
class Takes {
public:
    Takes(Analysis& an, const PassPlan& pass, std::vector<std::vector<Zero>*> lists, bool down)
        : an_(an), pass_(pass), lists_(std::move(lists)), next_(lists_.size(), 0), down_(down) {}

    // Takes, in increasing x, the zeros that start below limit; those taken
    // are dropped from the lists.
    void upto(double limit) {
        const std::size_t count = lists_.size();
        for (;;) {
            std::size_t best = count;
            double best_x = limit;
            for (std::size_t d = 0; d < count; ++d) {
                const std::vector<Zero>& list = *lists_[d];
                if (next_[d] < list.size() && list[next_[d]].e.x < best_x) {
                    best = d;
                    best_x = list[next_[d]].e.x;
                }
            }
            if (best == count) break;
            take(best, (*lists_[best])[next_[best]++]);
        }
        for (std::size_t d = 0; d < count; ++d) {
            std::vector<Zero>& list = *lists_[d];
            list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(next_[d]));
            next_[d] = 0;
        }
    }

    // Takes every zero in decreasing x (an interval by its upper end), and
    // looks at stop_signal every 4096; a signal stops it, with an.stopped
    // saying how far it got.
    void all_down(const char* step) {
        const std::size_t count = lists_.size();
        long long events = 0;
        for (const std::vector<Zero>* list : lists_) events += static_cast<long long>(list->size());
        auto start = [](const Zero& z) { return z.e.interval ? z.e.x_end : z.e.x; };
        for (long long taken = 0;; ++taken) {
            if ((taken & 4095) == 4095 && stop_signal.load(std::memory_order_relaxed) != 0) {  // the first ones are reported
                an_.stopped = {step, taken, events, "events"};
                return;
            }
            std::size_t best = count;
            double best_x = 0.0;
            for (std::size_t d = 0; d < count; ++d) {
                const std::vector<Zero>& list = *lists_[d];
                if (next_[d] == list.size()) continue;
                const double x = start(list[list.size() - 1 - next_[d]]);
                if (best == count || x > best_x) {
                    best = d;
                    best_x = x;
                }
            }
            if (best == count) return;
            const std::vector<Zero>& list = *lists_[best];
            take(best, list[list.size() - 1 - next_[best]++]);
        }
    }

private:
    void take(std::size_t d, const Zero& z) {
        Event e = z.e;
        e.pass = pass_.pass;
        if (down_ && e.interval) std::swap(e.x, e.x_end);  // an interval is reported at its start in walk order
        pass_.detectors[d]->take(an_, e, z.before, z.after);
    }

    Analysis& an_;
    const PassPlan& pass_;
    std::vector<std::vector<Zero>*> lists_;
    std::vector<std::size_t> next_;  // zeros taken from each list so far
    bool down_;
};

}  // namespace

void exact_events(Analysis& an, const PassPlan& pass) {
    if (pass.detectors.empty()) return;
    const Settings& set = an.set;
    const double lo = std::fmin(set.xmin, set.xmax), hi = std::fmax(set.xmin, set.xmax);
    const bool down = set.xmin > set.xmax;  // the grid walks down: events in decreasing x
    const char* step = pass.pass == 1 ? "first_pass" : "half_width_pass";
    // The derivatives from the lowest to the highest the detectors look at,
    // in one cascade; the level belongs to S itself.  On an increasing grid
    // the events of each run of pieces are taken, reported and dropped as
    // soon as no zero can come before them; on a decreasing one all are
    // found first.
    const int j0 = pass.detectors.front()->from, j1 = pass.detectors.back()->from;
    std::vector<std::vector<Zero>> all(static_cast<std::size_t>(j1 - j0 + 1));
    std::vector<bool> read(all.size(), false);
    std::vector<std::vector<Zero>*> lists;
    for (const Detector* det : pass.detectors) {
        lists.push_back(&all[static_cast<std::size_t>(det->from - j0)]);
        read[static_cast<std::size_t>(det->from - j0)] = true;
    }
    RangeScan range(an.st, j0, j1 - j0 + 1, j0 == 0 ? pass.level : 0.0, lo, hi, all.data());
    Takes takes(an, pass, lists, down);
    while (!range.done()) {
        if (stop_signal.load(std::memory_order_relaxed) != 0) {
            // Interrupted: on an increasing grid the events below the pieces
            // searched are reported, on a decreasing one none.
            an.stopped = {step, range.searched(), range.total(), "pieces"};
            break;
        }
        range.advance(RangeScan::kChunk);
        for (std::size_t f = 0; f < all.size(); ++f)
            if (!read[f]) all[f].clear();  // a derivative the cascade passes through
        if (!down) takes.upto(range.settled());
        an.sink.tick();
    }
    if (down && range.done()) takes.all_down(step);
    an.sink.flush();
}

}  // namespace analysis
