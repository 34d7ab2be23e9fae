// --peaks: the table of every peak of S inside the range, on the curve itself.
//
// The extrema come from the zeros of S' over the range (zeros_over_range): a
// maximum where S' changes sign from + to - (a corner at a breakpoint
// included), a plateau maximum (S' identically zero on pieces between + and
// -, with what rounding does at their ends) once at its midpoint; the range
// ends are never peaks.  A peak is a strict maximum by more than rounding:
// its prominence exceeds the rounding bounds of S at the apex and at the
// higher base.
//
// The prominence model, for each maximum:
//   - the bases: on each side, from the apex to the nearest point where S
//     rises above S(apex), or to the range end, the point where S is lowest
//     (the one nearest the apex among equal ones); the prominence is S(apex)
//     minus the higher base value.  One pass over the extrema with a stack of
//     the maxima not yet overtopped finds every left base, a pass the other
//     way every right base.
//   - the width at half prominence: the sign changes of S - (S(apex) -
//     prominence/2) nearest to the apex on either side, not beyond the bases.
// Then the filters: --min-prominence, and of two apexes closer than
// --min-distance the higher stays.
//
// The integration of the peaks left, in x order (--split):
//   - limits: between two neighbouring peaks the valley, the lowest point of
//     S between their apexes (an exact minimum, a corner or a plateau's
//     midpoint, the first of equal ones); outside the first and the last
//     peak their prominence bases.  With --window W a limit further than W
//     from its apex is the point apex -+ W instead, and ends the peak's run.
//   - clusters: a run of peaks is split at the valley farthest below the
//     line through its outer limit points, when one lies on or below it,
//     and its parts likewise: the clusters are the edges of the lower convex
//     hull of the limit points (the vertices that lie on an edge included),
//     found in one pass (Andrew's monotone chain); with -b B a run is split
//     at every valley at or below B.
//   - the baselines: drop, the line through the cluster's outer limit
//     points (or B) for all its peaks; valley, the line through each peak's
//     own limit points; skim, as drop, but a rider (a peak whose height
//     above the valley to a higher neighbour is below --skim-ratio times
//     that neighbour's height, the neighbour not itself a rider) is cut off
//     by the tangent from the valley to its far side, touching the curve
//     where S(u) - S(v) = S'(u)(u - v), its parent keeping the rest of the
//     rider's drop region; bases, the line through the prominence bases (or
//     B), the limits the bases.
//   - the fields against that baseline, censored at the limits: the height,
//     the widths at 1/2, 1/10 and 1/20 of it (the sign changes of S -
//     baseline - level nearest to the apex, searched piece by piece outwards
//     with the exact zeros of each piece), asymmetry, tailing, the area
//     (the integral of S - baseline over the pieces between the limits) and
//     whether S dips below the baseline there.
//   - --min-height and --min-width then leave out peaks; the integration is
//     made again with the peaks left until none is left out.
// What the options after the table's own add, for each peak:
//   - --shoulders: the zeros of S'' at which it changes sign come with the
//     extrema (one cascade a piece).  On each monotone flank of the peak
//     (from the apex to the next extremum of S, not beyond the limits), a
//     shoulder is where S' has a local extremum that is no zero of S': a
//     sign change of S'' from - to + before the apex (S' > 0 has a local
//     minimum), from + to - after it (S' < 0 a local maximum), S' there
//     beyond its rounding bound.  It lies between the nearest sign changes
//     of S'' on either side in the flank, its inflection points.  A peak is
//     a rider by the skim's test, whatever the split.
//   - --moments: the integrals of (x - apex)^j (S - baseline), j = 0..4,
//     over the limits, in closed form on the pieces (a skim's parent less
//     its riders' above their tangents, as its area); from them the
//     centroid, the variance, the skewness and the excess.
//   - --merit: the width at 4.4 % of the height (searched on from w5), the
//     tangent width (the tangents at the inflection points on either side of
//     the apex, the sign changes of S'' nearest to it in its flanks where S'
//     is largest and smallest, meet the baseline), and, across the table,
//     the resolution to the next peak, the plates and, with --t0, the
//     retention factor and the selectivity to the previous peak.
// The dips (--dips) are the peaks of -S, the pp form with every coefficient
// negated (exactly the pp form of the negated B-form), with -B for -b B;
// their records are then given the signs of S, and each its equivalent
// width, the integral of (C - S) / C between its limits, C its baseline:
// the integral of (-S - (-C)) / C on each piece in closed form.
// The prominence part and the fields are made in consecutive parts on the
// threads; every value depends on the spline and the peaks alone.  A signal
// stops the search for the extrema, or the prominence part (then no peak is
// known), or the fields before the next peak (the peaks before it are
// reported and written).
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/peakcurve.h"
#include "analysis/pipeline.h"

namespace analysis {

const char* const kSplitNames[kSplits] = {"drop", "valley", "skim", "bases"};

namespace {

using peakcurve::Curve;
using peakcurve::Line;
using peakcurve::Target;

// A point of the sequence of extrema and range ends.
struct Extremum {
    double x = 0.0, S = 0.0;
    bool maximum = false;
};

// A limit of a peak: where it lies and S there.
struct Limit {
    double x = 0.0, S = 0.0;
};

// The straight line through two points.
Line line_through(const Limit& a, const Limit& b) { return {a.x, a.S, (b.S - a.S) / (b.x - a.x)}; }

// The width at S - line = level around the apex, not beyond the limits: the
// crossings nearest to the apex, searched outwards from `from` (the apex,
// or the crossings of a higher level: going out from the apex S - line
// comes down through the higher level before it reaches a lower one).
Width width_at(Curve& c, const Line& line, double level, const Width& from, double left, double right) {
    const Target t{false, line, 0.0, 0.0, level};
    Width w;
    w.left_found = c.nearest(t, from.left, left, -1, w.left);
    w.right_found = c.nearest(t, from.right, right, 1, w.right);
    return w;
}

// The apex as the start of the searches on both sides.
Width at_apex(double x) { return {true, true, x, x}; }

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

// The prominence model of the maximum seq[n] with its bases; false when its
// prominence is below the least asked for, or within rounding of 0.
bool prominence_model(Curve& c, const Settings& set, const std::vector<Extremum>& seq, std::size_t n, std::size_t lb,
                      std::size_t rb, Peak& p) {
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
    if (!(p.prominence > c.value_bound(e.x) + c.value_bound(seq[higher].x))) return false;
    p.width_prominence = width_at(c, Line{}, p.S - p.prominence * 0.5, at_apex(p.x), p.left_base, p.right_base);
    return true;
}

// How one peak is measured: its mode, its baseline (the line, and the
// points it is given by) and its limits.
struct PeakPlan {
    Line line;
    Limit p0, p1;             // the points the baseline goes through (the limits of a constant one)
    double a = 0.0, b = 0.0;  // the limits
    Split mode = Split::drop;
    bool constant = false;    // -b B
};

// The plan of a peak is kept in the peak's record, in the fields the plan
// fills there anyway (the baseline's points, the limits, the mode and
// whether the baseline is B), not in a list of plans beside the records.
// The line is the one through the two points, or the constant B through the
// apex.
PeakPlan plan_of(const Peak& p) {
    PeakPlan plan;
    plan.p0 = {p.x0, p.S0};
    plan.p1 = {p.x1, p.S1};
    plan.a = p.integration.start;
    plan.b = p.integration.end;
    plan.mode = p.integration.mode;
    plan.constant = p.constant_baseline;
    plan.line = plan.constant ? Line{p.x, plan.p0.S, 0.0} : line_through(plan.p0, plan.p1);
    return plan;
}

void keep_plan(Peak& p, const PeakPlan& plan) {
    p.x0 = plan.p0.x;
    p.S0 = plan.p0.S;
    p.x1 = plan.p1.x;
    p.S1 = plan.p1.S;
    p.integration.start = plan.a;
    p.integration.end = plan.b;
    p.integration.mode = plan.mode;
    p.constant_baseline = plan.constant;
}

// A sign change of S'' (an inflection point): where, and the sign of S''
// below it (above it the other).
struct Inflection {
    double x = 0.0;
    int before = 0;
};

// What a table measures beyond the fields of --peaks, and what it needs for
// it: the inflection points over the range (--shoulders, --merit) and the
// ends of the monotone flanks of each peak.
struct Extras {
    bool shoulders = false, moments = false, merit = false, dips = false;
    bool any() const { return shoulders || moments || merit || dips; }
    std::vector<Inflection> inflections;  // in increasing x
    std::vector<double> flank_lo, flank_hi;  // of peak j: the extrema of S before and after its apex
    std::vector<std::array<double, 5>> raw;  // --moments: of peak j about its apex, before its riders are taken off
};

// The inflection point at x: S and S' there.
SlopePoint inflection_at(const pp::Store& st, double x) { return {true, x, value_at(st, x, 0), value_at(st, x, 1)}; }

// Where the tangent at the inflection point q meets the baseline; false
// when it runs parallel to it (or the point is not a number).
bool tangent_foot(const SlopePoint& q, const Line& base, double& x) {
    const double slope = q.dS - base.slope;
    if (!(slope != 0)) return false;
    x = q.x - (q.S - base.at(q.x)) / slope;
    return std::isfinite(x);
}

// The inflection points of the flanks of peak p (lo < apex < hi), for the
// tangent width: the sign change of S'' nearest to the apex before it where
// S' has its maximum (S'' from + to -), and after it where S' has its
// minimum (from - to +); and its shoulders.
void flanks(const pp::Store& st, Curve& c, const Extras& ex, double lo, double hi, Peak& p, SlopePoint* near) {
    const std::vector<Inflection>& f = ex.inflections;
    auto below = [](const Inflection& e, double x) { return e.x < x; };
    const std::size_t first = static_cast<std::size_t>(std::lower_bound(f.begin(), f.end(), lo, below) - f.begin());
    std::size_t apex = first;
    while (apex < f.size() && f[apex].x < p.x) ++apex;
    std::size_t end = apex;
    while (end < f.size() && f[end].x < hi) ++end;
    auto inside = [&](std::size_t m) { return f[m].x > lo && f[m].x < hi && f[m].x != p.x; };
    if (near != nullptr) {
        near[0] = near[1] = SlopePoint{};
        for (std::size_t m = apex; m > first; --m) {
            if (inside(m - 1) && f[m - 1].before > 0) {
                near[0] = inflection_at(st, f[m - 1].x);
                break;
            }
        }
        for (std::size_t m = apex; m < end; ++m) {
            if (inside(m) && f[m].x > p.x && f[m].before < 0) {
                near[1] = inflection_at(st, f[m].x);
                break;
            }
        }
    }
    if (!ex.shoulders) return;
    std::vector<Shoulder>& shoulders = p.extras->shoulders;
    shoulders.clear();
    for (std::size_t m = first; m < end; ++m) {
        if (!inside(m)) continue;
        const bool tail = f[m].x > p.x;
        // S' has a local minimum on the front, a local maximum on the tail.
        if (tail ? f[m].before < 0 : f[m].before > 0) continue;
        const double x = f[m].x, dS = value_at(st, x, 1), bound = c.value_bound(x, 1);
        if (tail ? !(dS < -bound) : !(dS > bound)) continue;  // S' vanishes there within rounding
        Shoulder sh;
        sh.x = x;
        sh.S = value_at(st, x, 0);
        sh.dS = dS;
        sh.tail = tail;
        // Its neighbours among the sign changes of S'' on the same flank.
        if (m > first && inside(m - 1) && (f[m - 1].x > p.x) == tail) sh.left = inflection_at(st, f[m - 1].x);
        if (m + 1 < end && inside(m + 1) && (f[m + 1].x > p.x) == tail) sh.right = inflection_at(st, f[m + 1].x);
        shoulders.push_back(sh);
    }
}

// The fields of peak p against plan's baseline, censored at its limits, and
// what the extras ask for (peak j of the table).
void measure(Curve& c, const pp::Store& st, const PeakPlan& plan, Peak& p, Extras& ex, std::size_t j) {
    const Line& base = plan.line;
    const double a = plan.a, b = plan.b;
    p.constant_baseline = plan.constant;
    p.x0 = plan.p0.x;
    p.S0 = plan.p0.S;
    p.x1 = plan.p1.x;
    p.S1 = plan.p1.S;
    p.height = p.S - base.at(p.x);
    p.fwhm = width_at(c, base, p.height * 0.5, at_apex(p.x), a, b);
    // A side censored at a higher level is censored at the lower ones too.
    Width from = p.fwhm;
    if (!from.left_found) from.left = a;
    if (!from.right_found) from.right = b;
    p.w10 = width_at(c, base, p.height * 0.1, from, a, b);
    from = p.w10;
    if (!from.left_found) from.left = a;
    if (!from.right_found) from.right = b;
    p.w5 = width_at(c, base, p.height * 0.05, from, a, b);
    p.asymmetry_found = p.w10.found();
    if (p.asymmetry_found) p.asymmetry = (p.w10.right - p.x) / (p.x - p.w10.left);
    p.tailing_found = p.w5.found();
    if (p.tailing_found) p.tailing = (p.w5.right - p.w5.left) / (2.0 * (p.x - p.w5.left));
    // The baseline at the limits: its own points where the limits are those.
    auto at = [&](double x) { return x == plan.p0.x ? plan.p0.S : x == plan.p1.x ? plan.p1.S : base.at(x); };
    Integration& in = p.integration;
    in.mode = plan.mode;
    in.start = a;
    in.end = b;
    in.S0 = at(a);
    in.S1 = at(b);
    if (plan.mode == Split::bases) {
        // The integral of S less the trapezoid under the baseline.
        const double baseline_area = plan.constant ? plan.line.S0 * (b - a) : (b - a) * (in.S0 + in.S1) * 0.5;
        p.area = c.integral(a, b) - baseline_area;
    } else {
        p.area = c.integral_above(base, a, b);
    }
    p.below_baseline = c.dips_below(base, a, b);
    // The extras.  The flanks are the peak's own: from the apex to the next
    // extremum of S, not beyond the limits, nor below 5 % of the height (the
    // crossings of w5): a baseline's slope ripples in the last bits of a fit
    // are no shoulders.
    if (!ex.any()) return;
    p.extras.make();
    SlopePoint near[2];
    if (ex.shoulders || ex.merit) {
        const double lo = std::fmax(std::fmax(ex.flank_lo[j], a), p.w5.left_found ? p.w5.left : a);
        const double hi = std::fmin(std::fmin(ex.flank_hi[j], b), p.w5.right_found ? p.w5.right : b);
        flanks(st, c, ex, lo, hi, p, ex.merit ? near : nullptr);
    }
    if (ex.merit) {
        Merit& m = p.extras->merit;
        from = p.w5;
        if (!from.left_found) from.left = a;
        if (!from.right_found) from.right = b;
        m.w4_4 = width_at(c, base, p.height * 0.044, from, a, b);
        m.tangent = Width{};
        if (near[0].found) m.tangent.left_found = tangent_foot(near[0], base, m.tangent.left);
        if (near[1].found) m.tangent.right_found = tangent_foot(near[1], base, m.tangent.right);
    }
    if (ex.moments) c.moments(base, a, b, p.x, ex.raw[j].data());
    if (ex.dips) {
        // The continuum C is minus the baseline of -S: (C - S) / C = (-S - base) / -base.
        const Line continuum{base.x0, -base.S0, -base.slope};
        p.extras->equivalent_width_found = c.ratio_integral(base, continuum, a, b, p.extras->equivalent_width);
    }
}

// The peaks' integration beyond what each peak's record keeps of it:
// cluster numbers and lines, for the valley ratios.
struct Layout {
    std::vector<std::size_t> cluster;   // of each peak, from 1
    std::vector<Line> cluster_line;     // of each cluster (index cluster - 1)
    std::vector<Limit> valley;          // valley[j]: between peaks j and j + 1
    std::vector<char> joined;           // joined[j]: peaks j and j + 1 in one cluster
    // skim: (parent, rider), in increasing x of the parents: the parent
    // gives up the rider's area above its tangent.
    std::vector<std::pair<std::size_t, std::size_t>> riders;
};

// The clusters of one run: the indices into pts (the limit points of the
// run: its outer limits and the valleys between) of the points it is split
// at, its ends included, in increasing x.  Every point between two of them
// lies above the line through those two.
std::vector<std::size_t> split_points(const std::vector<Limit>& pts, const Settings& set, double B) {
    std::vector<std::size_t> cut;
    const std::size_t n = pts.size();
    if (set.bgiven) {  // the constant B: every valley at or below it
        for (std::size_t m = 0; m < n; ++m)
            if (m == 0 || m + 1 == n || pts[m].S <= B) cut.push_back(m);
        return cut;
    }
    // The lower hull: a point is left out when it lies above the line
    // through its neighbours on the hull.
    std::vector<std::size_t> hull;
    for (std::size_t m = 0; m < n; ++m) {
        while (hull.size() >= 2) {
            const Limit& a = pts[hull[hull.size() - 2]];
            const Limit& b = pts[hull.back()];
            if (!(b.S > line_through(a, pts[m]).at(b.x))) break;
            hull.pop_back();
        }
        hull.push_back(m);
    }
    // Each edge checked as the rule states it: where rounding let a point on
    // or below an edge's line stay inside, it is split again at the point
    // farthest below.
    std::vector<std::pair<std::size_t, std::size_t>> todo;
    for (std::size_t e = hull.size() - 1; e >= 1; --e) todo.push_back({hull[e - 1], hull[e]});
    while (!todo.empty()) {
        const auto [u, w] = todo.back();
        todo.pop_back();
        const Line l = line_through(pts[u], pts[w]);
        std::size_t far = 0;
        double most = -HUGE_VAL;
        for (std::size_t m = u + 1; m < w; ++m) {
            const double below = l.at(pts[m].x) - pts[m].S;
            if (pts[m].S <= l.at(pts[m].x) && below > most) {
                most = below;
                far = m;
            }
        }
        if (far == 0) {
            if (cut.empty()) cut.push_back(u);
            cut.push_back(w);
        } else {
            todo.push_back({far, w});
            todo.push_back({u, far});
        }
    }
    return cut;
}

// The riders of a layout, the highest peaks first: a peak whose height above
// the valley to its higher neighbour in its cluster (of two, the higher) is
// below `ratio` times that neighbour's height above the cluster's baseline,
// the neighbour not itself a rider, and that take(r, q, valley) takes (1;
// 0: not a rider; -1: stop, and return false).  rider[j] is set for each.
template <class Take>
bool each_rider(const Layout& lay, const std::vector<Peak>& peaks, double ratio, std::vector<char>& rider, Take take) {
    const std::size_t n = peaks.size();
    std::vector<double> height(n);
    for (std::size_t j = 0; j < n; ++j) height[j] = peaks[j].S - lay.cluster_line[lay.cluster[j] - 1].at(peaks[j].x);
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t u, std::size_t v) { return height[u] > height[v]; });
    rider.assign(n, 0);
    for (const std::size_t r : order) {
        const bool has_left = r > 0 && lay.joined[r - 1], has_right = r + 1 < n && lay.joined[r];
        if (!has_left && !has_right) continue;
        const std::size_t q = !has_right ? r - 1 : !has_left ? r + 1 : height[r - 1] >= height[r + 1] ? r - 1 : r + 1;
        if (rider[q] || !(height[q] > height[r])) continue;
        const Limit& v = q < r ? lay.valley[r - 1] : lay.valley[r];
        if (!(peaks[r].S - v.S < ratio * height[q])) continue;
        const int taken = take(r, q, v);
        if (taken < 0) return false;
        if (taken > 0) rider[r] = 1;
    }
    return true;
}

// The integration of the peaks (in x order, maxima[at[j]] the index of
// peak j in seq), into each peak's record (keep_plan).  skim: the riders'
// tangents are searched here, with curve.  B is the background of -b as the
// table's curve has it.  Returns false when a signal came.
bool lay_out(const pp::Store& st, const Settings& set, double B, const std::vector<Extremum>& seq, const std::vector<std::size_t>& maxima,
             const std::vector<std::size_t>& at, std::vector<Peak>& peaks, Curve& curve, Layout& out) {
    const std::size_t n = peaks.size();
    out.cluster.assign(n, 0);
    out.cluster_line.clear();
    out.valley.assign(n > 0 ? n - 1 : 0, Limit{});
    out.joined.assign(n > 0 ? n - 1 : 0, 0);
    out.riders.clear();
    if (n == 0) return true;
    // The valleys, and which limits the window moved.
    std::vector<char> cut_left(n, 0), cut_right(n, 0);
    for (std::size_t j = 0; j + 1 < n; ++j) {
        const std::size_t from = maxima[at[j]], to = maxima[at[j + 1]];
        std::size_t low = from + 1;
        for (std::size_t i = from + 1; i < to; ++i)
            if (seq[i].S < seq[low].S) low = i;
        out.valley[j] = {seq[low].x, seq[low].S};
    }
    const double W = set.window;
    // The limits of peak j: the valleys, the prominence bases outside the
    // first and the last peak, or apex -+ W where the window moved them.
    auto left = [&](std::size_t j) -> Limit {
        const Peak& p = peaks[j];
        if (cut_left[j]) return {p.x - W, value_at(st, p.x - W, 0)};
        return j == 0 ? Limit{p.left_base, p.left_base_S} : out.valley[j - 1];
    };
    auto right = [&](std::size_t j) -> Limit {
        const Peak& p = peaks[j];
        if (cut_right[j]) return {p.x + W, value_at(st, p.x + W, 0)};
        return j + 1 == n ? Limit{p.right_base, p.right_base_S} : out.valley[j];
    };
    for (std::size_t j = 0; j < n; ++j) {
        const Peak& p = peaks[j];
        cut_left[j] = p.x - left(j).x > W;
        cut_right[j] = right(j).x - p.x > W;
    }
    // The runs, between the limits the window moved, and their clusters.
    std::vector<Limit> pts;
    for (std::size_t r0 = 0; r0 < n;) {
        std::size_t r1 = r0;
        while (r1 + 1 < n && !cut_right[r1] && !cut_left[r1 + 1]) ++r1;
        pts.clear();
        pts.reserve(r1 - r0 + 2);
        pts.push_back(left(r0));
        for (std::size_t j = r0; j < r1; ++j) pts.push_back(out.valley[j]);
        pts.push_back(right(r1));
        const std::vector<std::size_t> cuts = split_points(pts, set, B);
        for (std::size_t e = 0; e + 1 < cuts.size(); ++e) {
            const std::size_t j0 = r0 + cuts[e], j1 = r0 + cuts[e + 1] - 1;  // its peaks
            const Line line = set.bgiven ? Line{peaks[j0].x, B, 0.0} : line_through(pts[cuts[e]], pts[cuts[e + 1]]);
            out.cluster_line.push_back(line);
            for (std::size_t j = j0; j <= j1; ++j) {
                out.cluster[j] = out.cluster_line.size();
                if (j < j1) out.joined[j] = 1;
                PeakPlan plan;
                const Limit a = left(j), b = right(j);
                plan.a = a.x;
                plan.b = b.x;
                plan.constant = set.bgiven != 0;
                if (set.bgiven) {
                    plan.p0 = {plan.a, B};
                    plan.p1 = {plan.b, B};
                } else if (set.split == Split::valley) {
                    plan.p0 = a;
                    plan.p1 = b;
                } else {
                    plan.p0 = pts[cuts[e]];
                    plan.p1 = pts[cuts[e + 1]];
                }
                plan.mode = set.split == Split::valley ? Split::valley : Split::drop;
                keep_plan(peaks[j], plan);
            }
        }
        r0 = r1 + 1;
    }
    std::vector<Limit>().swap(pts);
    if (set.split == Split::bases) {
        for (std::size_t j = 0; j < n; ++j) {
            const Peak& p = peaks[j];
            PeakPlan plan;
            plan.mode = Split::bases;
            plan.a = p.x - p.left_base > W ? p.x - W : p.left_base;
            plan.b = p.right_base - p.x > W ? p.x + W : p.right_base;
            plan.constant = set.bgiven != 0;
            if (set.bgiven) {
                plan.p0 = {p.left_base, B};
                plan.p1 = {p.right_base, B};
            } else {
                plan.p0 = {p.left_base, p.left_base_S};
                plan.p1 = {p.right_base, p.right_base_S};
            }
            keep_plan(peaks[j], plan);
        }
    }
    if (set.split != Split::skim) return true;
    // The riders, the highest peaks first: each one's parent is its higher
    // neighbour in the cluster, which must not be a rider itself.
    std::vector<char> rider;
    std::vector<std::size_t> parent(n, 0);
    const bool whole = each_rider(out, peaks, set.skim_ratio, rider, [&](std::size_t r, std::size_t q, const Limit& v) {
        // The tangent from the valley over the rider: the first point on its
        // far side where the line from (v, S(v)) touches the curve.
        const int dir = q < r ? 1 : -1;
        const Target t{true, Line{}, v.x, v.S, 0.0};
        double u = 0.0;
        const double far = dir > 0 ? peaks[r].integration.end : peaks[r].integration.start;
        const bool touched = curve.nearest(t, peaks[r].x, far, dir, u);
        if (stop_signal.load(std::memory_order_relaxed) != 0) return -1;
        if (!touched) return 0;
        parent[r] = q;
        PeakPlan plan;
        const Limit touch{u, value_at(st, u, 0)};
        plan.mode = Split::skim;
        plan.constant = false;
        plan.p0 = dir > 0 ? v : touch;
        plan.p1 = dir > 0 ? touch : v;
        plan.a = plan.p0.x;
        plan.b = plan.p1.x;
        keep_plan(peaks[r], plan);
        // The parent takes the rider's drop region below the tangent.
        Integration& in = peaks[q].integration;
        if (dir > 0) in.end = std::max(in.end, far);
        else in.start = std::min(in.start, far);
        return 1;
    });
    if (!whole) return false;
    for (std::size_t j = 0; j < n; ++j)
        if (rider[j]) out.riders.push_back({parent[j], j});
    std::stable_sort(out.riders.begin(), out.riders.end(),
                     [](const auto& u, const auto& v) { return u.first < v.first; });
    return true;
}

// The valley ratio and the area percentages, once the areas are known.
void compare(const Layout& lay, std::vector<Peak>& peaks) {
    const std::size_t n = peaks.size();
    double total = 0.0;
    for (const Peak& p : peaks) total = total + p.area;
    for (std::size_t j = 0; j < n; ++j) {
        Peak& p = peaks[j];
        Integration& in = p.integration;
        in.cluster = lay.cluster[j];
        in.area_percent_found = total != 0.0;
        if (in.area_percent_found) in.area_percent = 100.0 * p.area / total;
        // Above the cluster's baseline: the lower of the two peaks over the valley between.
        const Line& line = lay.cluster_line[lay.cluster[j] - 1];
        const double h = p.S - line.at(p.x);
        in.valley_ratio_found = false;
        for (int side = 0; side < 2; ++side) {
            const bool joined = side == 0 ? j > 0 && lay.joined[j - 1] : j + 1 < n && lay.joined[j];
            if (!joined) continue;
            const std::size_t q = side == 0 ? j - 1 : j + 1;
            const Limit& v = lay.valley[side == 0 ? j - 1 : j];
            const double ratio = std::fmin(h, peaks[q].S - line.at(peaks[q].x)) / (v.S - line.at(v.x));
            if (!in.valley_ratio_found || ratio < in.valley_ratio) in.valley_ratio = ratio;
            in.valley_ratio_found = true;
        }
    }
}

// --min-distance: of two apexes closer than D the higher stays (the first
// of equal ones), the highest first.  The peaks it keeps.
std::vector<char> apart(const std::vector<Peak>& peaks, double D) {
    const std::size_t n = peaks.size();
    std::vector<char> keep(n, 1);
    if (!(D > 0)) return keep;
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t u, std::size_t v) { return peaks[u].S > peaks[v].S; });
    for (const std::size_t j : order) {
        if (!keep[j]) continue;
        for (std::size_t k = j; k > 0 && peaks[j].x - peaks[k - 1].x < D; --k) keep[k - 1] = 0;
        for (std::size_t k = j + 1; k < n && peaks[k].x - peaks[j].x < D; ++k) keep[k] = 0;
    }
    return keep;
}

// Keeps, in order and in place, the peaks j (and their places at[j] among
// the maxima) with keep(j); returns how many it left out.
template <class Keep>
std::size_t keep_only(std::vector<Peak>& peaks, std::vector<std::size_t>& at, Keep keep) {
    std::size_t w = 0;
    for (std::size_t j = 0; j < peaks.size(); ++j) {
        if (!keep(j)) continue;
        if (w != j) {
            peaks[w] = std::move(peaks[j]);
            at[w] = at[j];
        }
        ++w;
    }
    const std::size_t out = peaks.size() - w;
    peaks.resize(w);
    at.resize(w);
    return out;
}

// Whether a peak is left out by --min-height or --min-width (a censored
// side of the FWHM counts at its limit: the least the width can be).
bool too_small(const Settings& set, const Peak& p) {
    if (p.height < set.min_height) return true;
    if (set.min_width > 0) {
        const double l = p.fwhm.left_found ? p.fwhm.left : p.integration.start;
        const double r = p.fwhm.right_found ? p.fwhm.right : p.integration.end;
        if (r - l < set.min_width) return true;
    }
    return false;
}

// The peaks whose text is prepared at a time (some 10 MB of it).
constexpr std::size_t kPeakWindow = std::size_t{1} << 14;

// The moments of each peak from its raw moments about the apex: the
// centroid, and the central moments from the raw ones (the centroid c
// relative to the apex: mu2 = M2/M0 - c^2, mu3 = M3/M0 - 3 c M2/M0 + 2 c^3,
// mu4 = M4/M0 - 4 c M3/M0 + 6 c^2 M2/M0 - 3 c^4).  m0 is the area.
void finish_moments(const std::array<double, 5>& M, Peak& p) {
    Moments& m = p.extras->moments;
    m = Moments{};
    m.m0 = p.area;
    if (!(M[0] > 0) || !(p.area > 0)) return;
    const double c = M[1] / M[0], e2 = M[2] / M[0], e3 = M[3] / M[0], e4 = M[4] / M[0];
    const double mu2 = e2 - c * c;
    const double mu3 = e3 - 3.0 * c * e2 + 2.0 * c * c * c;
    const double mu4 = e4 - 4.0 * c * e3 + 6.0 * c * c * e2 - 3.0 * c * c * c * c;
    m.found = std::isfinite(c) && std::isfinite(mu2);
    if (!m.found) return;
    m.centroid = p.x + c;
    m.variance = mu2;
    m.shape_found = mu2 > 0 && std::isfinite(mu3) && std::isfinite(mu4);
    if (!m.shape_found) return;
    m.skewness = mu3 / (mu2 * std::sqrt(mu2));
    m.excess = mu4 / (mu2 * mu2) - 3.0;
}

// The figures of merit across the table: the resolution of each peak to the
// next, its plates and, with --t0, its retention factor and the selectivity
// to the previous peak.
void figures_of_merit(const Settings& set, std::vector<Peak>& peaks) {
    const std::size_t n = peaks.size();
    const double t0 = set.t0given ? set.t0 : 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        Peak& p = peaks[j];
        Merit& m = p.extras->merit;
        m.resolution_found = m.plates_found = m.retention_factor_found = m.selectivity_found = false;
        if (p.fwhm.found() && p.fwhm.width() > 0) {
            const double r = (p.x - t0) / p.fwhm.width();
            m.plates = 5.54 * (r * r);
            m.plates_found = std::isfinite(m.plates);
        }
        if (set.t0given && set.t0 != 0) {
            m.retention_factor = (p.x - t0) / t0;
            m.retention_factor_found = std::isfinite(m.retention_factor);
        }
        const Merit& before = peaks[j > 0 ? j - 1 : j].extras->merit;
        if (j > 0 && m.retention_factor_found && before.retention_factor_found && before.retention_factor != 0) {
            m.selectivity = m.retention_factor / before.retention_factor;
            m.selectivity_found = std::isfinite(m.selectivity);
        }
        if (j + 1 < n) {
            const Peak& q = peaks[j + 1];
            const bool tangent = set.resolution == Resolution::tangent;
            const Width& w1 = tangent ? p.extras->merit.tangent : p.fwhm;
            const Width& w2 = tangent ? q.extras->merit.tangent : q.fwhm;
            if (w1.found() && w2.found()) {
                const double sum = w1.width() + w2.width();
                m.resolution = (tangent ? 2.0 : 1.18) * (q.x - p.x) / sum;
                m.resolution_found = sum > 0 && std::isfinite(m.resolution);
            }
        }
    }
}

// A record of the table of -S given the signs of S: every value of S, its
// baselines and its slopes negated; the heights, areas and widths stay.
void with_signs_of_S(Peak& p) {
    p.S = -p.S;
    p.left_base_S = -p.left_base_S;
    p.right_base_S = -p.right_base_S;
    p.S0 = -p.S0;
    p.S1 = -p.S1;
    p.integration.S0 = -p.integration.S0;
    p.integration.S1 = -p.integration.S1;
    if (!p.extras) return;
    for (Shoulder& sh : p.extras->shoulders) {
        sh.S = -sh.S;
        sh.dS = -sh.dS;
        for (SlopePoint* q : {&sh.left, &sh.right}) {
            q->S = -q->S;
            q->dS = -q->dS;
        }
    }
}

// The peak table of st (S, or -S for the dips) with its extras, to the sink
// as the table asked for; B is the background of -b as st has it.
void table_step(Analysis& an, const pp::Store& st, double B, Table table) {
    const Settings& set = an.set;
    const bool dips = table == Table::dips;
    const char* const step = dips ? "dips" : "peaks";
    an.peaks_begun = true;
    if (dips) an.dips_begun = true;
    const int threads = std::max(1, set.threads);
    if (dips) an.sink.begin_dips(static_cast<std::size_t>(threads));
    else an.sink.begin_peaks(static_cast<std::size_t>(threads));
    Extras ex;
    ex.shoulders = set.shoulderson != 0;
    ex.moments = set.momentson != 0;
    ex.merit = set.meriton != 0;
    ex.dips = dips;
    std::vector<Peak> peaks;  // in increasing x
    std::size_t left_out = 0;  // maxima examined whose prominence is below --min-prominence
    std::size_t filtered = 0;  // peaks left out by --min-distance, --min-height and --min-width
    const double lo = std::fmin(set.xmin, set.xmax), hi = std::fmax(set.xmin, set.xmax);
    if (st.k >= 2 && lo < hi && std::isfinite(lo) && std::isfinite(hi)) {
        // The range ends, and between them every maximum and minimum of S
        // (and the sign changes of S'' when the extras need them, from the
        // same cascade).
        std::vector<RangeZero> zeros[2];
        PieceScan scan;
        const bool second = (ex.shoulders || ex.merit) && st.k >= 3;
        zeros_over_range(st, 1, second ? 2 : 1, 0.0, lo, hi, zeros, &scan);
        if (scan.stopped) {
            // A base may lie anywhere up to the range end: without all the
            // extrema no peak is known.
            an.stopped = {step, scan.done, scan.total, "pieces"};
            zeros[0].clear();
            zeros[1].clear();
        }
        for (const RangeZero& z : zeros[1]) {
            if (z.before == 0 || z.after == 0 || z.before == z.after) continue;  // no sign change of S''
            ex.inflections.push_back({z.e.interval ? 0.5 * (z.e.x + z.e.x_end) : z.e.x, z.before});
        }
        std::vector<Extremum> seq;
        seq.reserve(zeros[0].size() + 2);
        seq.push_back({lo, value_at(st, lo, 0), false});
        for (const RangeZero& z : zeros[0]) {
            if (z.before == 0 || z.after == 0 || z.before == z.after) continue;  // a range end, or no sign change of S'
            const double x = z.e.interval ? 0.5 * (z.e.x + z.e.x_end) : z.e.x;  // a plateau at its midpoint
            // S on piece_from(x): the zero's own piece where the record knows it.
            const int i = z.e.piece;
            const bool own = !z.e.interval && i >= 1 && i <= st.l && (i == 1 || st.brek[i] <= x) && (i == st.l || x < st.brek[i + 1]);
            seq.push_back({x, own ? pp::pieceval(st, i, x, 0) : value_at(st, x, 0), z.before > 0});
        }
        seq.push_back({hi, pp::pieceval(st, piece_to(st, hi), hi, 0), false});
        for (std::vector<RangeZero>& z : zeros) std::vector<RangeZero>().swap(z);  // the sequence and the inflections hold what the peaks need of them

        const std::size_t count = seq.size();
        std::vector<std::size_t> left(count, 0), right(count, 0);
        bases(seq, [](std::size_t n) { return n; }, left);
        bases(seq, [count](std::size_t n) { return count - 1 - n; }, right);

        // The prominence model of each maximum, in parts on the threads.
        std::vector<std::size_t> maxima;
        maxima.reserve(static_cast<std::size_t>(std::count_if(seq.begin(), seq.end(), [](const Extremum& e) { return e.maximum; })));
        for (std::size_t n = 0; n < count; ++n)
            if (seq[n].maximum) maxima.push_back(n);
        std::vector<Peak> made(maxima.size());
        std::vector<char> kept(maxima.size(), 0);
        parallel_parts(maxima.size(), set.threads, 256, [&](std::size_t, std::size_t from, std::size_t to) {
            Curve c(st);
            for (std::size_t m = from; m < to && stop_signal.load(std::memory_order_relaxed) == 0; ++m) {
                const std::size_t n = maxima[m];
                kept[m] = prominence_model(c, set, seq, n, left[n], right[n], made[m]);
            }
        });
        bool stopped = stop_signal.load(std::memory_order_relaxed) != 0;
        // The bases are in the records now (left_base, right_base and their S).
        std::vector<std::size_t>().swap(left);
        std::vector<std::size_t>().swap(right);
        // The peaks, in place of the maxima; at: the place of each among the maxima.
        std::vector<std::size_t> at(maxima.size());
        std::iota(at.begin(), at.end(), std::size_t{0});
        if (!stopped) {
            left_out = keep_only(made, at, [&](std::size_t j) { return kept[j] != 0; });
            const std::vector<char> far_apart = apart(made, set.min_distance);
            filtered = keep_only(made, at, [&](std::size_t j) { return far_apart[j] != 0; });
        }
        // The integration, made again while --min-height or --min-width leave peaks out.
        Curve curve(st);
        Layout lay;
        std::size_t done = 0;  // peaks whose fields were made, from the first
        bool among_peaks = false;  // the signal came while their fields were made
        while (!stopped) {
            const std::size_t n = made.size();
            if (ex.shoulders || ex.merit) {  // the flanks' ends, for the searches on them
                ex.flank_lo.assign(n, 0.0);
                ex.flank_hi.assign(n, 0.0);
                for (std::size_t j = 0; j < n; ++j) {
                    ex.flank_lo[j] = seq[maxima[at[j]] - 1].x;
                    ex.flank_hi[j] = seq[maxima[at[j]] + 1].x;
                }
            }
            if (ex.moments) ex.raw.assign(n, std::array<double, 5>{});
            if (!lay_out(st, set, B, seq, maxima, at, made, curve, lay)) {
                stopped = true;
                break;
            }
            std::vector<std::size_t> ends(static_cast<std::size_t>(threads) + 1), reached(ends.size());
            const std::size_t parts = parallel_parts(n, set.threads, 256, [&](std::size_t part, std::size_t from, std::size_t to) {
                Curve c(st);
                std::size_t j = from;
                for (; j < to && stop_signal.load(std::memory_order_relaxed) == 0; ++j) {
                    measure(c, st, plan_of(made[j]), made[j], ex, j);
                    if (stop_signal.load(std::memory_order_relaxed) != 0) break;
                }
                ends[part] = to;
                reached[part] = j;
            });
            done = n;
            for (std::size_t part = 0; part < parts; ++part) {
                if (reached[part] < ends[part]) {
                    done = reached[part];
                    break;
                }
            }
            if (done < n) stopped = among_peaks = true;
            // A parent gives up its riders' areas above their tangents (a
            // parent whose rider a signal left unmade is not kept either),
            // and with them their moments about its apex and their parts of
            // its equivalent width.
            for (const auto& [parent, rider] : lay.riders) {
                if (parent >= done) break;
                if (rider >= done) {
                    done = parent;
                    break;
                }
                made[parent].area = made[parent].area - made[rider].area;
                const PeakPlan r = plan_of(made[rider]);
                if (ex.moments) {
                    double M[5];
                    curve.moments(r.line, r.a, r.b, made[parent].x, M);
                    for (int m = 0; m < 5; ++m) ex.raw[parent][m] = ex.raw[parent][m] - M[m];
                }
                if (dips && made[parent].extras->equivalent_width_found) {
                    PeakExtras& e = made[parent].extras.make();
                    const Line base = plan_of(made[parent]).line;
                    double part = 0.0;
                    e.equivalent_width_found = curve.ratio_integral(r.line, Line{base.x0, -base.S0, -base.slope}, r.a, r.b, part);
                    e.equivalent_width = e.equivalent_width - part;
                }
            }
            // The integral of a function that is nowhere negative is not
            // negative: a sum below 0 is the rounding of an area of 0.
            for (std::size_t j = 0; j < done; ++j)
                if (set.split != Split::bases && !made[j].below_baseline && made[j].area < 0) made[j].area = 0.0;
            if (stopped) break;
            bool small = false;
            for (std::size_t j = 0; j < n && !small; ++j) small = too_small(set, made[j]);
            if (!small) break;
            filtered += keep_only(made, at, [&](std::size_t j) { return !too_small(set, made[j]); });
        }
        if (stopped) {
            // The peaks kept: those whose fields were made before the first
            // that was not; the maxima done are those before its maximum.
            if (an.stopped.step == nullptr)
                an.stopped = {step, among_peaks ? static_cast<long long>(at[done]) : 0, static_cast<long long>(maxima.size()),
                              dips ? "minima" : "maxima"};
            made.resize(among_peaks ? done : 0);
        }
        if (!made.empty()) compare(lay, made);
        if (ex.moments)
            for (std::size_t j = 0; j < made.size(); ++j) finish_moments(ex.raw[j], made[j]);
        if (ex.merit) figures_of_merit(set, made);
        if (ex.shoulders && !made.empty()) {
            std::vector<char> rider;
            each_rider(lay, made, set.skim_ratio, rider, [](std::size_t, std::size_t, const Limit&) { return 1; });
            for (std::size_t j = 0; j < made.size(); ++j) made[j].extras->rider = rider[j] != 0;
        }
        if (dips)
            for (Peak& p : made) with_signs_of_S(p);
        peaks.swap(made);
    }
    if (peaks.empty() && std::isfinite(lo) && std::isfinite(hi)) {  // an infinite range was warned of before the run
        Warning w;
        w.what = Warning::What::no_peak;
        w.table = table;
        w.lo = lo;
        w.hi = hi;
        w.order = st.k;
        w.min_prominence = set.min_prominence;
        w.left_out = left_out;
        w.filtered = filtered;
        an.warnings.push_back(w);
    }
    // The sink prepares the peaks on the threads in parts, kPeakWindow at a
    // time, and writes each window's parts in order before the next: the
    // text of the table is held a window at a time, not whole.
    const Sink& sink = an.sink;
    std::size_t parts = 0;
    for (std::size_t first = 0; first < peaks.size(); first += kPeakWindow) {
        if (first > 0) {
            if (dips) an.sink.write_dips(parts);
            else an.sink.write_peaks(parts);
        }
        const std::size_t count = std::min(kPeakWindow, peaks.size() - first);
        parts = parallel_parts(count, threads, 256, [&](std::size_t part, std::size_t from, std::size_t to) {
            if (dips) sink.prepare_dips(peaks, part, first + from, first + to);
            else sink.prepare_peaks(peaks, part, first + from, first + to);
        });
    }
    if (dips) an.sink.commit_dips(peaks, left_out, parts);
    else an.sink.commit_peaks(peaks, left_out, parts);
    an.sink.flush();
}

}  // namespace

void peaks_step(Analysis& an) { table_step(an, an.st, an.set.bglevel, Table::peaks); }

void dips_step(Analysis& an) {
    // -S: every coefficient of the pp form negated, as converting the
    // negated B-form gives it (each step of the conversion is linear in the
    // coefficients, and rounding to nearest is symmetric in the sign).
    pp::Store negated = an.st;
    for (double& c : negated.coefs) c = -c;
    for (double& c : negated.bcoef) c = -c;
    table_step(an, negated, -an.set.bglevel, Table::dips);
}

}  // namespace analysis
