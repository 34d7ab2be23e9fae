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
// sign 0 on its outer side.  The detectors then decide which zeros are
// events (every zero for crossings, the sign changes for extrema and
// inflection points), in walk order: increasing x on an increasing grid,
// decreasing x on a decreasing one.
#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/analysis.h"

namespace analysis {

namespace {

using Zero = RangeZero;

// The piece whose interval holds a lower end x: brek[i] <= x < brek[i+1],
// clamped to 1..l, and the piece holding an upper end: brek[i] < x <= brek[i+1].
}  // namespace

int piece_from(const pp::Store& st, double x) {
    const double* first = st.brek.data() + 1;
    return std::clamp(static_cast<int>(std::upper_bound(first, first + st.l, x) - first), 1, st.l);
}
int piece_to(const pp::Store& st, double x) {
    const double* first = st.brek.data() + 1;
    return std::clamp(static_cast<int>(std::lower_bound(first, first + st.l, x) - first), 1, st.l);
}

namespace {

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
    void point(double x, int multiplicity, bool within_rounding, bool jump, int piece) {
        if (pending_ && (zero_.e.interval ? zero_.e.x_end == x : zero_.e.x == x)) {
            zero_.e.within_rounding = zero_.e.within_rounding || within_rounding;
            zero_.e.jump = zero_.e.jump || jump;
            if (!zero_.e.interval) zero_.e.multiplicity = std::max(zero_.e.multiplicity, multiplicity);
            return;
        }
        if (pending_) flush();  // cannot happen with gaps between zeros; kept safe
        start(x);
        zero_.e.piece = piece;
        zero_.e.multiplicity = multiplicity;
        zero_.e.within_rounding = within_rounding;
        zero_.e.jump = jump;
    }

    // f identically zero on [a, b]: extends a pending zero that ends at a.
    void interval(double a, double b) {
        if (pending_ && (zero_.e.interval ? zero_.e.x_end == a : zero_.e.x == a)) {
            zero_.e.interval = true;
            zero_.e.x_end = b;
            zero_.e.piece = 0;  // the walk may report it at either end
            return;
        }
        if (pending_) flush();
        start(a);
        zero_.e.interval = true;
        zero_.e.x_end = b;
    }

    bool pending() const { return pending_; }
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
        Zero z = zero_;
        // The parity of a zero's multiplicity says whether f changes sign
        // there; at a breakpoint the two sides decide it.
        const bool odd = z.before != z.after;
        if (!z.e.interval && z.before != 0 && z.after != 0 && (z.e.multiplicity % 2 == 1) != odd)
            z.e.multiplicity = odd ? 1 : 2;
        if (z.e.interval) z.e.multiplicity = odd ? 1 : 2;  // the parity of the interval as a whole
        if (!odd || z.before == 0 || z.after == 0) z.e.jump = false;  // a jump counts where the sign changes across it
        out_.push_back(z);
        pending_ = false;
        last_ = z.after != 0 ? z.after : last_;
    }

    std::vector<Zero>& out_;
    Zero zero_;
    bool pending_ = false;
    int last_ = 0;  // sign of the last gap, 0 before the first
};

}  // namespace

void zeros_over_range(const pp::Store& st, int j0, int n, double level, double lo, double hi, std::vector<RangeZero>* out,
                      PieceScan* scan) {
    for (int f = 0; f < n; ++f) out[f].clear();
    if (scan != nullptr) *scan = PieceScan{};
    // One point, or an end that is not a number: nothing is seen on both
    // sides.  An infinite end: the polynomials cannot be followed there.
    if (!(lo < hi) || !std::isfinite(lo) || !std::isfinite(hi)) return;
    const pp::PieceView pv = pp::pieceview(st);
    const int first = piece_from(st, lo), last = piece_to(st, hi);
    if (scan != nullptr) scan->total = last - first + 1;
    std::vector<ZeroScan> scans;
    for (int f = 0; f < n; ++f) scans.emplace_back(out[f]);
    // One cascade a piece gives the zeros of all n functions.
    pp::PieceZeros zs[pp::kMaxOrder];
    for (int i = first; i <= last; ++i) {
        const double a = i == first ? lo : st.brek[i];
        if (scan != nullptr && ((i - first) & 4095) == 0 && stop_signal.load(std::memory_order_relaxed) != 0) {
            scan->done = i - first;  // interrupted: the rest is not looked at
            scan->stopped = true;
            return;
        }
        const double b = i == last ? hi : st.brek[i + 1];
        if (!(a < b)) continue;
        const bool at_break = i != first;
        pp::piecezeros(pv, i, j0, level, a, b, zs, n);
        for (int f = 0; f < n; ++f) {
            const int j = j0 + f;
            const pp::PieceZeros& z = zs[f];
            ZeroScan& scan = scans[static_cast<std::size_t>(f)];
            // The one-sided limits of f at the breakpoint a: a jump when they
            // differ.  Only looked at where it can matter: a zero waiting at
            // a, a zero of this piece at a, or the sign changing across a.
            const bool matters = at_break && (scan.pending() || z.identically_zero || (!z.zeros.empty() && z.zeros[0].x == a) ||
                                              (!z.signs.empty() && z.signs[0] != scan.last_sign()));
            const bool jump = matters && pp::pieceval(pv, i - 1, a, j) != pp::pieceval(pv, i, a, j);
            if (z.identically_zero) {
                scan.interval(a, b);
                continue;
            }
            const std::size_t count = z.zeros.size();
            for (std::size_t m = 0; m <= count; ++m) {
                // The gap before zero m (or after the last); an empty one, at a
                // zero on a or b, carries no sign of its own.
                const double from = m == 0 ? a : z.zeros[m - 1].x;
                const double to = m == count ? b : z.zeros[m].x;
                if (from < to) scan.gap(z.signs[m], from, m == 0 && at_break, jump, i);
                if (m < count) {
                    const pp::Zero& zero = z.zeros[m];
                    // The piece that holds the zero as piece_from finds it.
                    const int piece = i < st.l && zero.x >= st.brek[i + 1] ? i + 1 : i;
                    scan.point(zero.x, zero.multiplicity, zero.within_rounding, zero.x == a && jump, piece);
                }
            }
        }
    }
    for (ZeroScan& z : scans) z.finish();
    if (scan != nullptr) scan->done = scan->total;
}

void zeros_over_range(const pp::Store& st, int j, double level, double lo, double hi, std::vector<RangeZero>& out,
                      PieceScan* scan) {
    zeros_over_range(st, j, 1, level, lo, hi, &out, scan);
}

void exact_events(Analysis& an, const PassPlan& pass) {
    const Settings& set = an.set;
    const double lo = std::fmin(set.xmin, set.xmax), hi = std::fmax(set.xmin, set.xmax);
    const bool down = set.xmin > set.xmax;  // the grid walks down: events in decreasing x
    // The zeros of each detector's function, in increasing x, then all of
    // them merged in walk order; at one x the detectors keep their table
    // order, as at a grid point.
    const std::size_t count = pass.detectors.size();
    std::vector<std::vector<Zero>> zeros(count);
    PieceScan scan;
    const char* step = pass.pass == 1 ? "first_pass" : "half_width_pass";
    if (count > 0) {
        // The derivatives from the lowest to the highest the detectors look
        // at, in one cascade; the level belongs to S itself.
        const int j0 = pass.detectors.front()->from, j1 = pass.detectors.back()->from;
        std::vector<std::vector<Zero>> all(static_cast<std::size_t>(j1 - j0 + 1));
        zeros_over_range(an.st, j0, j1 - j0 + 1, j0 == 0 ? pass.level : 0.0, lo, hi, all.data(), &scan);
        for (std::size_t d = 0; d < count; ++d) zeros[d].swap(all[static_cast<std::size_t>(pass.detectors[d]->from - j0)]);
    }
    if (scan.stopped) {  // a signal: the events are not all known, none is reported
        an.found.stopped = {step, scan.done, scan.total, "pieces"};
        return;
    }
    long long events = 0, taken = 0;
    for (const std::vector<Zero>& list : zeros) events += static_cast<long long>(list.size());
    // An interval starts at its upper end when the walk goes down.
    auto start = [down](const Zero& z) { return down && z.e.interval ? z.e.x_end : z.e.x; };
    std::vector<std::size_t> next(count, 0);  // zeros taken from each list so far
    for (;; ++taken) {
        if ((taken & 4095) == 4095 && stop_signal.load(std::memory_order_relaxed) != 0) {  // the first ones are reported
            an.found.stopped = {step, taken, events, "events"};
            break;
        }
        std::size_t best = count;
        double best_x = 0.0;
        for (std::size_t d = 0; d < count; ++d) {
            if (next[d] == zeros[d].size()) continue;
            const Zero& z = zeros[d][down ? zeros[d].size() - 1 - next[d] : next[d]];
            const double x = start(z);
            if (best == count || (down ? x > best_x : x < best_x)) {
                best = d;
                best_x = x;
            }
        }
        if (best == count) break;
        const Zero& z = zeros[best][down ? zeros[best].size() - 1 - next[best] : next[best]];
        ++next[best];
        Event e = z.e;
        e.pass = pass.pass;
        if (down && e.interval) std::swap(e.x, e.x_end);  // an interval is reported at its start in walk order
        pass.detectors[best]->take(an, e, z.before, z.after);
    }
    flush_reports(an.out);
}

}  // namespace analysis
