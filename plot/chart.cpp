/*
 * Turns data values into what a chart needs: an extent gathered value by value is widened for
 * drawing, mapped linearly onto pixels and marked with round ticks, whose labels take their digits
 * from the tick step. Long curves go through Thinner, which uses the same kind of scale to find a
 * point's pixel column and passes at most four points of a run to its sink. It holds a run back
 * until a new column, a gap or finish() closes it, so points must come in drawing order and
 * finish() must come last. Widths are computed from halved ends, because the plain difference of
 * two huge doubles can overflow.
 */
#include "plot/chart.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace plot {

void Range::add(double v) {
    if (!std::isfinite(v)) return;
    // The first finite value replaces both ends, so the initial zeros never count as data: 5 and
    // then 7 give [5, 7], not [0, 7].
    if (empty) {
        lo = hi = v;
        empty = false;
        return;
    }
    lo = std::min(lo, v);
    hi = std::max(hi, v);
}

Range drawable(Range r, double pad) {
    if (r.empty) return Range{0.0, 1.0, false};
    if (r.lo == r.hi) {
        // A single value has no width to take a fraction of, so pad is ignored here: 50 becomes
        // [45, 55], and 0, where a tenth would be nothing, becomes [-1, 1].
        const double room = r.lo == 0.0 ? 1.0 : std::fabs(r.lo) * 0.1;
        return Range{r.lo - room, r.hi + room, false};
    }
    // Halves keep the width finite for ranges near the ends of the doubles.
    const double half_width = r.hi * 0.5 - r.lo * 0.5;
    // With pad 0.05, [0, 10] has half_width 5 and extra 0.5, giving [-0.5, 10.5].
    const double extra = 2.0 * half_width * pad;
    Range out{r.lo - extra, r.hi + extra, false};
    // Doubling the half width or adding the padding can still overflow; that end then stays
    // unpadded, so finite input gives finite output.
    if (!std::isfinite(out.lo)) out.lo = r.lo;
    if (!std::isfinite(out.hi)) out.hi = r.hi;
    return out;
}

// t is 0 at lo_ and 1 at hi_, and is not clamped, so values outside the range land outside the
// pixels. The two ends must differ, or the division is by zero. Mapping [0, 10] onto [300, 100],
// the value 2.5 has t = 0.25 and lands on 300 - 50 = 250.
double Scale::operator()(double v) const {
    const double t = (v * 0.5 - lo_ * 0.5) / (hi_ * 0.5 - lo_ * 0.5);
    return a_ + t * (b_ - a_);
}

// For 0 to 7 with target 5, rough is 1.4 and power is 1, so the step is 2 and the ticks are 0, 2,
// 4, 6. Some refusals come after step has been set, so a caller has to look at values, not step,
// to learn whether there are ticks.
Ticks round_ticks(double lo, double hi, int target) {
    Ticks t;
    if (!(hi > lo) || target < 1) return t;
    const double rough = (hi * 0.5 - lo * 0.5) * 2.0 / target;
    if (!std::isfinite(rough) || rough <= 0.0) return t;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    // Takes the smallest candidate not below rough; 10 * power stands when 1, 2 and 5 are all too
    // small, as for a rough step of 7.
    double step = 10.0 * power;
    for (const double m : {1.0, 2.0, 5.0}) {
        if (m * power >= rough) {
            step = m * power;
            break;
        }
    }
    t.step = step;
    const double first = std::ceil(lo / step);
    const double last = std::floor(hi / step);
    // A range narrow against its magnitude (1e16 to 1e16 + 4) gives no usable steps.
    if (!(last - first < 100.0)) return t;
    const int count = static_cast<int>(last - first) + 1;
    for (int k = 0; k < count; ++k) {
        const double i = first + k;
        if (k > 0 && !(i > first + (k - 1))) {
            t.values.clear();  // the multiples are no longer apart as doubles
            return t;
        }
        // Multiplying a whole number by the step, instead of adding the step again and again,
        // keeps rounding errors from piling up along the axis.
        double v = i * step;
        if (v == 0.0) v = 0.0;  // no "-0"
        t.values.push_back(v);
    }
    return t;
}

std::string tick_label(double v, double step) {
    // Zero has to leave here, since its logarithm is minus infinity and cannot be converted to
    // int. For the same reason step must be positive for other values.
    if (v == 0.0) return "0";
    const double mag = std::fabs(v);
    const int step_exp = static_cast<int>(std::floor(std::log10(step)));
    const int value_exp = static_cast<int>(std::floor(std::log10(mag)));
    char buf[64];
    // Exponent form serves magnitudes from 1e6 up or below 1e-4, and very fine steps. The digits
    // cover the distance from the value's leading digit to the step's: 1250000 with step 50000 has
    // exponents 6 and 4, so two digits give 1.25e+06. Otherwise a step of 0.2 has exponent -1 and
    // gets one decimal.
    if (value_exp >= 6 || value_exp <= -5 || step_exp <= -5) {
        const int digits = std::max(0, value_exp - step_exp);
        std::snprintf(buf, sizeof buf, "%.*e", digits, v);
    } else {
        std::snprintf(buf, sizeof buf, "%.*f", std::max(0, -step_exp), v);
    }
    return buf;
}

std::string short_label(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// At least one column is kept, because the clamp in add() needs an upper bound that is not below
// 0.
Thinner::Thinner(const Scale& x_scale, double x_pixel_min, int columns, Sink sink)
    : xs_(x_scale), xpix0_(x_pixel_min), columns_(std::max(columns, 1)), sink_(std::move(sink)) {}

void Thinner::add(double x, double y) {
    // Dropped points use up an index too; flush() relies only on indices being distinct and
    // rising.
    const std::size_t index = index_++;
    if (!std::isfinite(x) || !std::isfinite(y)) {
        // The pending run goes out before start_ is set. In the other order its first point would
        // be marked as the start of a new piece, and the point after the gap would be joined to
        // the old one.
        flush();
        start_ = true;
        return;
    }
    // Points left or right of the plot count towards the outermost columns. Clamping is done on
    // the double, before the cast, since converting a value that long cannot hold is undefined.
    const double pixel = std::floor(xs_(x) - xpix0_);
    const long column = static_cast<long>(std::clamp(pixel, 0.0, static_cast<double>(columns_ - 1)));
    const Point p{index, x, y};
    // Only the column of the current run is compared, so a curve that turns back into an earlier
    // column starts a new run there instead of being merged with the old one.
    if (have_ && column != column_) flush();
    if (!have_) {
        have_ = true;
        column_ = column;
        first_ = low_ = high_ = last_ = p;
        return;
    }
    // Strict comparisons keep the earliest of equally low or high points.
    if (y < low_.y) low_ = p;
    if (y > high_.y) high_ = p;
    last_ = p;
}

void Thinner::flush() {
    if (!have_) return;
    have_ = false;
    Point keep[4] = {first_, low_, high_, last_};
    // One point may fill several of the four roles. Sorting by index restores drawing order and
    // puts such copies side by side, so comparing with the previous index is enough to drop them:
    // heights 1, 2, 3 emit just the first and the last point.
    std::sort(keep, keep + 4, [](const Point& a, const Point& b) { return a.index < b.index; });
    std::size_t previous = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && keep[i].index == previous) continue;
        previous = keep[i].index;
        sink_(keep[i].x, keep[i].y, start_);
        // Cleared after one emitted point and left so across runs, which joins the runs of
        // neighbouring columns into one line.
        start_ = false;
    }
}

// Without this call the last run would never reach the sink. A second call does nothing, as
// flush() returns when no run is held.
void Thinner::finish() { flush(); }

}  // namespace plot
