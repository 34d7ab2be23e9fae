// Chart arithmetic: ranges, data-to-pixel scales, round tick values and the
// thinning of long curves to what a pixel column can show.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "numfmt/numfmt.h"

namespace plot {

// A closed range of finite values, grown one value at a time.
struct Range {
    double lo = 0.0, hi = 0.0;
    bool empty = true;
    void add(double v);  // non-finite values are ignored
};

// The range to draw: an empty range becomes [0, 1], a single value gets room
// around it, and pad (a fraction of the width) is added on both sides.
Range drawable(Range r, double pad);

// Linear map of [lo, hi] onto the pixels [a, b] (b < a for a y axis).
class Scale {
public:
    Scale(double lo, double hi, double a, double b) : lo_(lo), hi_(hi), a_(a), b_(b) {}
    double operator()(double v) const;
    double lo() const { return lo_; }
    double hi() const { return hi_; }

private:
    double lo_, hi_, a_, b_;
};

// Tick values at multiples of 1, 2 or 5 × 10^n inside [lo, hi], about
// `target` of them.
struct Ticks {
    double step = 0.0;
    std::vector<double> values;
};
Ticks round_ticks(double lo, double hi, int target);

// The label of a tick value: just the digits its step needs (0.2, not 0.20000000000000001).
std::string tick_label(double v, double step);

// The shortest text that reads back as the same double ("inf", "-inf", "nan" for those).
using numfmt::shortest;

// A short label for a value (printf %g).
std::string short_label(double v);

// Thins a curve given point by point in drawing order.  Points are grouped
// into runs of consecutive points that fall into the same pixel column; of a
// run only the first, the lowest, the highest and the last point are kept,
// in their original order.  A point with a non-finite coordinate is dropped
// and breaks the curve.  Emitted points go to the sink, start = true for the
// first point of each unbroken piece.
class Thinner {
public:
    using Sink = std::function<void(double x, double y, bool start)>;
    Thinner(const Scale& x_scale, double x_pixel_min, int columns, Sink sink);
    void add(double x, double y);
    void finish();  // emits the last run

private:
    struct Point {
        std::size_t index;
        double x, y;
    };
    void flush();

    Scale xs_;
    double xpix0_;
    int columns_;
    Sink sink_;
    std::size_t index_ = 0;
    bool have_ = false;
    bool start_ = true;
    long column_ = 0;
    Point first_{}, low_{}, high_{}, last_{};
};

}  // namespace plot
