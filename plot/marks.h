// Placing marks on a picture so that they stay readable: markers that would
// cover one another (and the curve under them), labels that would cross the
// curve or each other, bars and lines too small to see.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace plot {

// Of markers at pixel positions given in order of priority, keeps each one
// that lies at least `size` pixels away, in x or in y, from every marker kept
// before it; the others would overlap it.  Returns the kept positions'
// indices, in order of priority.
std::vector<std::size_t> spaced_markers(const std::vector<std::pair<double, double>>& at, double size);

// The highest and the lowest pixel row the curve passes in each pixel column
// of a panel (pixel y grows downwards), from the segments of the drawn line.
class ColumnExtents {
public:
    ColumnExtents(double left, int columns);
    void segment(double X1, double Y1, double X2, double Y2);
    void point(double X, double Y) { segment(X, Y, X, Y); }
    // The extremes over the columns of [X1, X2]; top > bottom when the curve passes none of them.
    double top(double X1, double X2) const;
    double bottom(double X1, double X2) const;

private:
    double left_;
    std::vector<double> top_, bottom_;
};

struct Box {
    double x0, y0, x1, y1;  // left, top, right, bottom in pixels
    bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// Where a label of w × h pixels for the apex at (X, Y) goes: centred on X
// (moved inside the frame), above the curve over the label's width and above
// the apex, else stacked higher, else below the curve; never over a box of
// `taken`.  Returns its box (and adds it to taken), or nothing when no place
// inside the frame is free.
std::optional<Box> place_label(double X, double Y, double w, double h, const ColumnExtents& curve, const Box& frame,
                               std::vector<Box>& taken);

// A mark's span in pixels widened about its middle to at least `least`
// pixels, so that a narrow FWHM bar or a short prominence line stays visible.
std::pair<double, double> at_least(double a, double b, double least);

}  // namespace plot
