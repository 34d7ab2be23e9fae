// --peaks: the table of every peak of S inside the range, on the curve itself.
//
// The extrema come from the zeros of S' over the range (zeros_over_range): a
// maximum where S' changes sign from + to - (a corner at a breakpoint
// included), a plateau maximum (S' identically zero on pieces between + and
// -, with what rounding does at their ends) once at its midpoint; the range
// ends are never peaks.  A peak is a strict maximum by more than rounding:
// its prominence exceeds the rounding bounds of S at the apex and at the
// higher base.  For each peak:
//   - the bases: on each side, from the apex to the nearest point where S
//     rises above S(apex), or to the range end, the point where S is lowest
//     (the one nearest the apex among equal ones); the prominence is S(apex)
//     minus the higher base value.  One pass over the extrema with a stack of
//     the maxima not yet overtopped finds every left base, a pass the other
//     way every right base.
//   - the baseline: the line through the two bases, or the constant B of -b;
//     the height is S(apex) minus the baseline at the apex.
//   - the widths: at each level, the sign changes of S - level (or of
//     S - baseline - level) nearest to the apex on either side, not beyond
//     the bases, searched piece by piece outwards from the apex with the
//     exact zeros of each piece; a side with none is censored.
//   - the area: the integral of S over the pieces from base to base minus
//     that of the baseline.
// A signal stops the search for the extrema (then no peak is known) or the
// table before its next maximum; the peaks before it are reported and
// written.
#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/pipeline.h"

namespace analysis {

namespace {

// A point of the sequence of extrema and range ends.
struct Extremum {
    double x = 0.0, S = 0.0;
    bool maximum = false;
};

// A straight line S0 + slope * (x - x0).
struct Line {
    double x0 = 0.0, S0 = 0.0, slope = 0.0;
    double at(double x) const { return S0 + slope * (x - x0); }
};

// The polynomial of piece i minus the line, as a one-piece store: its first
// two Taylor coefficients at brek[i] take the line's value and slope off.
// The store is the thread's own, filled again for each piece (a search takes
// its pieces one at a time), so that a piece costs no allocation.
struct ShiftedPiece {
    const pp::Store& view;

    ShiftedPiece(const pp::Store& st, int i, const Line& line) : view(shifted(st, i, line)) {}

private:
    static const pp::Store& shifted(const pp::Store& st, int i, const Line& line) {
        thread_local pp::Store one;
        const int k = st.k;
        one.k = k;
        one.km1 = k - 1;
        one.l = 1;
        one.brek.assign({0.0, st.brek[i], st.brek[i + 1]});
        one.coefs.assign(2 * static_cast<std::size_t>(k + 1), 0.0);
        for (int m = 1; m <= k; ++m) one.coef(m, 1) = st.coef(m, i);
        one.coef(1, 1) = one.coef(1, 1) - line.at(st.brek[i]);
        if (k >= 2) one.coef(2, 1) = one.coef(2, 1) - line.slope;
        return one;
    }
};

// The sign change of S - line - level nearest to x0 towards limit (below x0
// for dir < 0, above for dir > 0), searched piece by piece from x0 outwards;
// false when there is none before limit.  A zero is a sign change when the
// signs on either side of it differ; where it sits on a breakpoint, the
// pieces on either side decide (a zero at x0, or at limit, when it is odd).
bool nearest_crossing(const pp::Store& st, const Line& line, double level, double x0, double limit, int dir, double& where,
                      pp::PieceZeros& z) {
    if (dir < 0 ? !(limit < x0) : !(x0 < limit)) return false;
    if (!std::isfinite(level)) return false;  // S - line - level has no zero
    const double lo = dir < 0 ? limit : x0, hi = dir < 0 ? x0 : limit;
    const int first = piece_from(st, lo), last = piece_to(st, hi);
    int inner = 0;          // the sign on the side of x0 of the walk's position (0 before any)
    bool pending = false;   // a zero waiting for the sign beyond it
    double pending_x = 0.0;
    int pending_mult = 0;
    for (int n = 0; n <= last - first; ++n) {
        // A signal: the peak whose width this is will not be kept.
        if ((n & 4095) == 4095 && stop_signal.load(std::memory_order_relaxed) != 0) return false;
        const int i = dir < 0 ? last - n : first + n;
        const double a = i == first ? lo : st.brek[i];
        const double b = i == last ? hi : st.brek[i + 1];
        if (!(a < b)) continue;
        const ShiftedPiece piece(st, i, line);
        pp::piecezeros(piece.view, 1, 0, level, a, b, z);
        if (z.identically_zero) {  // on the level along the whole piece: its end nearest x0
            where = dir < 0 ? b : a;
            return true;
        }
        // The gaps and zeros of the piece from x0 outwards.
        const std::size_t count = z.zeros.size();
        for (std::size_t m = 0; m <= count; ++m) {
            const std::size_t g = dir < 0 ? count - m : m;  // the gap, in increasing x
            const double from = g == 0 ? a : z.zeros[g - 1].x, to = g == count ? b : z.zeros[g].x;
            const int s = z.signs[g];
            if (from < to && s != 0) {
                if (pending) {
                    if (inner != 0 ? s != inner : pending_mult % 2 == 1) {
                        where = pending_x;
                        return true;
                    }
                    pending = false;  // the same sign on both sides: a touch, no crossing
                }
                inner = s;
            }
            if (m < count && !pending) {  // one already waiting: the same zero seen from the next piece
                const pp::Zero& zero = z.zeros[dir < 0 ? count - 1 - m : m];
                pending = true;
                pending_x = zero.x;
                pending_mult = zero.multiplicity;
            }
        }
    }
    if (pending && pending_mult % 2 == 1) {  // a zero at limit, seen from one side only
        where = pending_x;
        return true;
    }
    return false;
}

// The width at S - line = level around the apex, not beyond the bases: the
// crossings nearest to the apex, searched outwards from `from` (the apex,
// or the crossings of a higher level: going out from the apex S - line
// comes down through the higher level before it reaches a lower one).
Width width_at(const pp::Store& st, const Line& line, double level, const Width& from, double left_base, double right_base,
               pp::PieceZeros& z) {
    Width w;
    w.left_found = nearest_crossing(st, line, level, from.left, left_base, -1, w.left, z);
    w.right_found = nearest_crossing(st, line, level, from.right, right_base, 1, w.right, z);
    return w;
}

// The apex as the start of the searches on both sides.
Width at_apex(double x) { return {true, true, x, x}; }

// The integral of S from a to b over the pieces, as the definite integral of
// the pp form sums it ((whole pieces + the part of the last) - the part of
// the first), with the pieces found without the saved bracket.
double integral(const pp::Store& st, double a, double b) {
    const int ia = piece_from(st, a), ib = piece_from(st, b);
    const double s1 = pp::pieceintegral(st, ia, a - st.brek[ia]);
    double sum = 0.0;
    for (int p = ia; p <= ib - 1; ++p) sum = sum + pp::pieceintegral(st, p, st.brek[p + 1] - st.brek[p]);
    const double s2 = pp::pieceintegral(st, ib, b - st.brek[ib]);
    return (sum + s2) - s1;
}

// The base of each maximum on one side: walking the sequence in the order of
// `order` (from the range end towards the maxima), the lowest point between
// each maximum and the nearest earlier one that is higher (or the range end).
// base[n] is the index of the base of maximum n (unused for the others).
template <class Order>
void bases(const std::vector<Extremum>& seq, Order order, std::vector<std::size_t>& base) {
    struct Entry {
        double height;
        std::size_t low;  // the lowest point between the entry below it on the stack and this maximum
    };
    std::vector<Entry> stack;
    const std::size_t count = seq.size();
    std::size_t low = order(0);  // the lowest point since the last maximum; first the range end
    for (std::size_t n = 1; n < count; ++n) {
        const std::size_t i = order(n);
        const Extremum& e = seq[i];
        if (!e.maximum) {
            if (e.S <= seq[low].S) low = i;  // among equal values the one nearer the maxima to come
            continue;
        }
        std::size_t b = low;
        while (!stack.empty() && stack.back().height <= e.S) {  // overtopped: its stretch joins this one
            if (seq[stack.back().low].S < seq[b].S) b = stack.back().low;
            stack.pop_back();
        }
        base[i] = b;
        stack.push_back({e.S, b});
        low = i;  // S falls from the maximum: nothing lower yet
    }
}

// The bound on the rounding of S(x) as value_at computes it.
double value_bound(const pp::Store& st, double x) { return pp::roundingbound(st, piece_from(st, x), x, 0, 0.0); }

// The fields of the peak at seq[n] with its bases; false when its
// prominence is below the least asked for, or within rounding of 0.
bool make_peak(const pp::Store& st, const Settings& set, const std::vector<Extremum>& seq, std::size_t n, std::size_t lb,
               std::size_t rb, Peak& p, pp::PieceZeros& z) {
    const Extremum& e = seq[n];
    p.x = e.x;
    p.S = e.S;
    p.left_base = seq[lb].x;
    p.left_base_S = seq[lb].S;
    p.right_base = seq[rb].x;
    p.right_base_S = seq[rb].S;
    p.prominence = p.S - std::fmax(p.left_base_S, p.right_base_S);
    if (p.prominence < set.min_prominence) return false;
    // A peak is a strict maximum by more than rounding: its prominence above
    // the bounds of the two values it is the difference of.
    const std::size_t higher = p.left_base_S >= p.right_base_S ? lb : rb;
    if (!(p.prominence > value_bound(st, e.x) + value_bound(st, seq[higher].x))) return false;
    const Line none{};
    p.width_prominence = width_at(st, none, p.S - p.prominence * 0.5, at_apex(p.x), p.left_base, p.right_base, z);
    Line base;
    if (set.bgiven) {
        p.constant_baseline = true;
        p.x0 = p.left_base;
        p.x1 = p.right_base;
        p.S0 = p.S1 = set.bglevel;
        base = {p.x, set.bglevel, 0.0};
    } else {
        p.x0 = p.left_base;
        p.S0 = p.left_base_S;
        p.x1 = p.right_base;
        p.S1 = p.right_base_S;
        base = {p.x0, p.S0, (p.S1 - p.S0) / (p.x1 - p.x0)};
    }
    p.height = p.S - base.at(p.x);
    p.fwhm = width_at(st, base, p.height * 0.5, at_apex(p.x), p.left_base, p.right_base, z);
    // A side censored at a higher level is censored at the lower ones too.
    Width from = p.fwhm;
    if (!from.left_found) from.left = p.left_base;
    if (!from.right_found) from.right = p.right_base;
    p.w10 = width_at(st, base, p.height * 0.1, from, p.left_base, p.right_base, z);
    from = p.w10;
    if (!from.left_found) from.left = p.left_base;
    if (!from.right_found) from.right = p.right_base;
    p.w5 = width_at(st, base, p.height * 0.05, from, p.left_base, p.right_base, z);
    p.asymmetry_found = p.w10.found();
    if (p.asymmetry_found) p.asymmetry = (p.w10.right - p.x) / (p.x - p.w10.left);
    p.tailing_found = p.w5.found();
    if (p.tailing_found) p.tailing = (p.w5.right - p.w5.left) / (2.0 * (p.x - p.w5.left));
    const double baseline_area = p.constant_baseline ? set.bglevel * (p.x1 - p.x0) : (p.x1 - p.x0) * (p.S0 + p.S1) * 0.5;
    p.area = integral(st, p.left_base, p.right_base) - baseline_area;
    return true;
}

}  // namespace

void peaks_step(Analysis& an) {
    const pp::Store& st = an.st;
    const Settings& set = an.set;
    an.peaks_begun = true;
    const int threads = std::max(1, set.threads);
    an.sink.begin_peaks(static_cast<std::size_t>(threads));
    std::vector<Peak> peaks;  // in increasing x
    std::size_t left_out = 0;  // maxima examined whose prominence is below --min-prominence
    const double lo = std::fmin(set.xmin, set.xmax), hi = std::fmax(set.xmin, set.xmax);
    if (st.k >= 2 && lo < hi && std::isfinite(lo) && std::isfinite(hi)) {
        // The range ends, and between them every maximum and minimum of S.
        std::vector<RangeZero> zeros;
        PieceScan scan;
        zeros_over_range(st, 1, 0.0, lo, hi, zeros, &scan);
        if (scan.stopped) {
            // A base may lie anywhere up to the range end: without all the
            // extrema no peak is known.
            an.stopped = {"peaks", scan.done, scan.total, "pieces"};
            zeros.clear();
        }
        std::vector<Extremum> seq;
        seq.push_back({lo, value_at(st, lo, 0), false});
        for (const RangeZero& z : zeros) {
            if (z.before == 0 || z.after == 0 || z.before == z.after) continue;  // a range end, or no sign change of S'
            const double x = z.e.interval ? 0.5 * (z.e.x + z.e.x_end) : z.e.x;  // a plateau at its midpoint
            seq.push_back({x, value_at(st, x, 0), z.before > 0});
        }
        seq.push_back({hi, pp::pieceval(st, piece_to(st, hi), hi, 0), false});

        const std::size_t count = seq.size();
        std::vector<std::size_t> left(count, 0), right(count, 0);
        bases(seq, [](std::size_t n) { return n; }, left);
        bases(seq, [count](std::size_t n) { return count - 1 - n; }, right);

        // Each peak's fields depend on the spline and its bases alone: the
        // peaks are shared out among the threads, kept in x order.  A signal
        // stops each part before its next maximum (a peak whose widths it
        // cut short is not made); the peaks kept are those before the first
        // maximum not made.
        std::vector<std::size_t> maxima;
        for (std::size_t n = 0; n < count; ++n)
            if (seq[n].maximum) maxima.push_back(n);
        std::vector<Peak> made(maxima.size());
        std::vector<char> kept(maxima.size(), 0);
        std::vector<std::size_t> ends(static_cast<std::size_t>(std::max(1, set.threads)) + 1), reached(ends.size());
        const std::size_t parts = parallel_parts(maxima.size(), set.threads, 256, [&](std::size_t part, std::size_t from, std::size_t to) {
            pp::PieceZeros z;
            std::size_t m = from;
            for (; m < to && stop_signal.load(std::memory_order_relaxed) == 0; ++m) {
                const std::size_t n = maxima[m];
                kept[m] = make_peak(st, set, seq, n, left[n], right[n], made[m], z);
                if (stop_signal.load(std::memory_order_relaxed) != 0) break;
            }
            ends[part] = to;
            reached[part] = m;
        });
        std::size_t done = maxima.size();
        for (std::size_t part = 0; part < parts; ++part) {
            if (reached[part] < ends[part]) {
                done = reached[part];
                break;
            }
        }
        for (std::size_t m = 0; m < done; ++m) {
            if (kept[m]) peaks.push_back(made[m]);
            else ++left_out;
        }
        if (done < maxima.size()) an.stopped = {"peaks", static_cast<long long>(done), static_cast<long long>(maxima.size()), "maxima"};
    }
    if (peaks.empty() && std::isfinite(lo) && std::isfinite(hi)) {  // an infinite range was warned of before the run
        Warning w;
        w.what = Warning::What::no_peak;
        w.lo = lo;
        w.hi = hi;
        w.order = st.k;
        w.min_prominence = set.min_prominence;
        w.left_out = left_out;
        an.warnings.push_back(w);
    }
    // The sink prepares the peaks on the threads in parts and takes them in order.
    const Sink& sink = an.sink;
    const std::size_t parts = parallel_parts(peaks.size(), threads, 256, [&](std::size_t part, std::size_t from, std::size_t to) {
        sink.prepare_peaks(peaks, part, from, to);
    });
    an.sink.commit_peaks(peaks, left_out, parts);
    an.sink.flush();
}

}  // namespace analysis
