/*
 * Works out in pixels where marks go, without drawing them. The curve's segments must be fed to
 * ColumnExtents before place_label is called, because the label's height comes from the extremes
 * stored per column. Labels share one list of taken boxes, so earlier calls get the better places;
 * spaced_markers favours earlier input likewise.
 */
#include "plot/marks.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace plot {

std::vector<std::size_t> spaced_markers(const std::vector<std::pair<double, double>>& at, double size) {
    // Kept markers by cell of a grid of `size` pixels: a marker closer than
    // `size` to a kept one lies in its cell or in one of the eight around it.
    std::map<std::pair<long, long>, std::vector<std::size_t>> cells;
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < at.size(); ++i) {
        const auto [X, Y] = at[i];
        // Converting a NaN or infinite value to long is undefined, so such a marker is dropped
        // before the grid.
        if (!std::isfinite(X) || !std::isfinite(Y)) continue;
        const long cx = static_cast<long>(std::floor(X / size)), cy = static_cast<long>(std::floor(Y / size));
        bool clash = false;
        for (long u = cx - 1; u <= cx + 1 && !clash; ++u)
            for (long v = cy - 1; v <= cy + 1 && !clash; ++v) {
                const auto it = cells.find({u, v});
                if (it == cells.end()) continue;
                for (const std::size_t j : it->second)
                    if (std::fabs(at[j].first - X) < size && std::fabs(at[j].second - Y) < size) {
                        clash = true;
                        break;
                    }
            }
        if (clash) continue;
        cells[{cx, cy}].push_back(i);
        kept.push_back(i);
    }
    return kept;
}

// The infinities mark an empty column and give way to the first min or max. The extra entry takes
// points on the right edge: with left 90 and 680 columns, x = 770 falls in column 680.
ColumnExtents::ColumnExtents(double left, int columns)
    : left_(left), top_(static_cast<std::size_t>(std::max(columns, 1)) + 1, HUGE_VAL),
      bottom_(static_cast<std::size_t>(std::max(columns, 1)) + 1, -HUGE_VAL) {}

// Each column touched gets the segment's whole y range, not just the part inside it: with left 90,
// (90.5, 200) to (92.2, 100) gives columns 0 to 2 top 100 and bottom 200.
void ColumnExtents::segment(double X1, double Y1, double X2, double Y2) {
    if (!std::isfinite(X1) || !std::isfinite(X2) || !std::isfinite(Y1) || !std::isfinite(Y2)) return;
    const double last = static_cast<double>(top_.size() - 1);
    // Clamped while still double, because casting an out-of-range value to an index is undefined;
    // parts beyond the panel count towards its edge column.
    const double a = std::clamp(std::floor(std::min(X1, X2) - left_), 0.0, last);
    const double b = std::clamp(std::floor(std::max(X1, X2) - left_), 0.0, last);
    const double lo = std::min(Y1, Y2), hi = std::max(Y1, Y2);
    for (auto c = static_cast<std::size_t>(a); c <= static_cast<std::size_t>(b); ++c) {
        top_[c] = std::min(top_[c], lo);
        bottom_[c] = std::max(bottom_[c], hi);
    }
}

double ColumnExtents::top(double X1, double X2) const {
    const double last = static_cast<double>(top_.size() - 1);
    double t = HUGE_VAL;
    const auto a = static_cast<std::size_t>(std::clamp(std::floor(X1 - left_), 0.0, last));
    const auto b = static_cast<std::size_t>(std::clamp(std::floor(X2 - left_), 0.0, last));
    for (std::size_t c = a; c <= b; ++c) t = std::min(t, top_[c]);
    return t;
}

double ColumnExtents::bottom(double X1, double X2) const {
    const double last = static_cast<double>(bottom_.size() - 1);
    double t = -HUGE_VAL;
    const auto a = static_cast<std::size_t>(std::clamp(std::floor(X1 - left_), 0.0, last));
    const auto b = static_cast<std::size_t>(std::clamp(std::floor(X2 - left_), 0.0, last));
    for (std::size_t c = a; c <= b; ++c) t = std::max(t, bottom_[c]);
    return t;
}

std::optional<Box> place_label(double X, double Y, double w, double h, const ColumnExtents& curve, const Box& frame,
                               std::vector<Box>& taken) {
    // The width test also keeps the clamp below valid, which needs its lower bound no greater than
    // its upper.
    if (!std::isfinite(X) || w + 2.0 > frame.x1 - frame.x0) return std::nullopt;
    const double x0 = std::clamp(X - w / 2, frame.x0 + 1.0, frame.x1 - 1.0 - w);
    double above = curve.top(x0, x0 + w);
    if (std::isfinite(Y)) above = std::min(above, Y);
    const double below = curve.bottom(x0, x0 + w);
    std::vector<double> tops;
    // With above = 200 and h = 13 the tops tried are 183, 168, 153 and 138, in that order.
    if (std::isfinite(above))
        for (int s = 0; s < 4; ++s) tops.push_back(above - 4.0 - h - s * (h + 2.0));
    if (std::isfinite(below))
        for (int s = 0; s < 2; ++s) tops.push_back(below + 4.0 + s * (h + 2.0));
    // No curve under the label at all: beside the apex.
    if (tops.empty() && std::isfinite(Y)) tops.push_back(Y - 4.0 - h);
    for (const double y0 : tops) {
        if (y0 < frame.y0 + 1.0 || y0 + h > frame.y1 - 1.0) continue;
        const Box b{x0, y0, x0 + w, y0 + h};
        if (std::any_of(taken.begin(), taken.end(), [&](const Box& t) { return t.overlaps(b); })) continue;
        taken.push_back(b);
        return b;
    }
    return std::nullopt;
}

std::pair<double, double> at_least(double a, double b, double least) {
    // Negated so that a NaN span comes back unchanged. With least = 10, (100, 104) becomes (97,
    // 107).
    if (!(b - a < least)) return {a, b};
    const double mid = 0.5 * (a + b);
    return {mid - 0.5 * least, mid + 0.5 * least};
}

}  // namespace plot
