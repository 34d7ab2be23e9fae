#include "plot/picture.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <tuple>

#include "plot/marks.h"
#include "plot/table.h"
#include "plot/xml.h"

namespace plot {

namespace {

// ---- reading the tables -------------------------------------------------

const char* table_name(TableKind kind) {
    switch (kind) {
        case TableKind::Evlres: return "evlres";
        case TableKind::Evlfour: return "evlfour";
        case TableKind::Data: return "the data file";
    }
    return "";
}

// The value drawn against the first column: S for evlres, |F| for evlfour, y for data.
double drawn_value(TableKind kind, const double* row) {
    // An evlfour row holds f, Re and Im, so Re = 3 and Im = 4 are drawn at height 5. Survey and
    // curve both come through here, which keeps the range and the drawn points in agreement.
    if (kind == TableKind::Evlfour) return std::sqrt(row[1] * row[1] + row[2] * row[2]);
    return row[1];
}

// This is how many leading numbers of a row are kept. Further evlres columns are counted but not
// stored; the row buffer in read_table has three places, so a larger value here needs a larger
// buffer there.
std::size_t stored_fields(TableKind kind) { return kind == TableKind::Evlfour ? 3 : 2; }

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// An errno of 0 is replaced by EIO, since the message would otherwise give "Success" as the reason
// for a failure.
[[noreturn]] void read_failed(const std::string& path, int e) {
    throw Failure{1, "cannot read " + path + ": " + std::strerror(e != 0 ? e : EIO)};
}

// A line of a data file that holds no point: blank, or a comment.
bool skipped_data_line(std::string_view line) {
    // The first character that is not blank decides, so an indented # starts a comment as well.
    const std::size_t i = line.find_first_not_of(" \t\r\v\f");
    return i == std::string_view::npos || line[i] == '#';
}

// Reads the table row by row; `row` gets the stored fields of each line.
// With `check` every row is checked in full.
template <class OnRow>
std::size_t read_table(const std::string& path, TableKind kind, bool check, std::size_t columns, OnRow on_row) {
    LineReader reader;
    if (!reader.open(path)) read_failed(path, errno);
    const std::size_t want = stored_fields(kind);
    const bool data = kind == TableKind::Data;
    // One buffer serves all rows: on_row must copy whatever it wants to keep beyond its call.
    double row[3] = {0.0, 0.0, 0.0};
    FieldScan scan;
    std::string_view line;
    for (;;) {
        const auto got = reader.next(line);
        if (got == LineReader::Result::End) break;
        if (got == LineReader::Result::ReadError) read_failed(path, reader.read_errno());
        // Only a refusal needs the text of where it is.
        const auto at = [&] { return path + " line " + std::to_string(reader.line_number()); };
        if (got == LineReader::Result::TooLong)
            throw Failure{2, at() + " is longer than " + std::to_string(LineReader::kMaxLine) +
                                 (data ? " bytes; a data file holds two numbers per line, x and y"
                                       : " bytes; this is not a table splinescan writes")};
        // Skipped lines never reach on_row, so they count neither in the survey nor while drawing.
        // In evlres and evlfour a blank line gets no such treatment and goes on to the number
        // scan.
        if (data && skipped_data_line(line)) continue;
        if (!scan_fields(line, want, row, check, scan))
            throw Failure{2, at() + ", number " + std::to_string(scan.bad_field) + ": '" + scan.bad_text +
                                 (data ? "' is not a number; a data file holds two numbers per line, x and y, "
                                         "separated by blanks (a decimal point, not a comma)"
                                       : "' is not a number; the table must hold numbers only (run splinescan again "
                                         "to rewrite it)")};
        // A columns of 0 means that the width is not known yet and the first row sets it. Drawing
        // passes hand in the surveyed width instead, so a table rewritten with another number of
        // columns is refused.
        if (columns == 0) {
            columns = scan.fields;
            if (kind == TableKind::Evlres && columns < 2)
                throw Failure{2, at() + " has " + plural(columns, "number", "numbers") +
                                     "; evlres rows hold x, S and the derivatives of S"};
            if (kind == TableKind::Evlfour && columns != 3)
                throw Failure{2, at() + " has " + plural(columns, "number", "numbers") +
                                     "; evlfour rows hold f, Re and Im"};
        }
        // Data files are tested before the general comparison below, because its advice to run
        // splinescan again would not help with a file the user supplied.
        if (data && scan.fields != 2)
            throw Failure{2, at() + " has " + plural(scan.fields, "number", "numbers") +
                                 "; a data file holds two numbers per line, x and y"};
        if (scan.fields != columns)
            throw Failure{2, at() + " has " + plural(scan.fields, "number", "numbers") + " where line 1 has " +
                                 std::to_string(columns) +
                                 "; every row must hold the same count (a damaged table: run splinescan again)"};
        on_row(row);
    }
    // A table without rows returns the columns it was given, which is 0 in a survey.
    return columns;
}

// ---- layout -------------------------------------------------------------

constexpr double kWidth = 1000.0;
constexpr double kHeight = 700.0;
// The least length in pixels of a FWHM bar or a prominence line.
constexpr double kLeastMark = 10.0;

// Edges are in picture pixels with y growing downwards, so top is smaller than bottom. The main
// panel from 90 to 770 has 680 pixel columns, the unit in which curves, peaks and markers are
// thinned.
struct Panel {
    double left, right, top, bottom;
    double width() const { return right - left; }
    int columns() const { return static_cast<int>(width()); }
};

// About how wide a bold text of font size 12 is drawn (DejaVu Sans Bold, the
// widest face the picture names: capitals about 11 px, digits 8.4, small
// letters 7.6, blanks and marks 4.6), a little more rather than less.
double label_width(std::string_view text) {
    // The widths simply add up: "S(x)" gives 11 + 4.6 + 7.6 + 4.6 = 27.8.
    double w = 0.0;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x80) w += (u & 0xC0) == 0x80 ? 0.0 : 8.4;  // one per UTF-8 sequence
        else if (std::isupper(u)) w += 11.0;
        else if (std::isdigit(u)) w += 8.4;
        else if (std::islower(u)) w += 7.6;
        else w += 4.6;
    }
    return w;
}

// The x of a label centred at x, moved so that it stays inside the panel.
double inside_x(const Panel& p, double x, std::string_view text) {
    const double half = 0.5 * label_width(text);
    // A text too wide for the panel with 4 pixels free on each side is centred. This also protects
    // the clamp below, which is undefined when its lower bound exceeds its upper one.
    if (2.0 * half + 8.0 >= p.width()) return 0.5 * (p.left + p.right);
    // In a panel from 90 to 770, a label 100 wide that is wanted at x = 95 moves to 144, so its
    // left end sits at 94.
    return std::clamp(x, p.left + 4.0 + half, p.right - 4.0 - half);
}

// Markers differ in shape as well as in colour, so that they read in grey too.
enum class Shape { Circle, TriangleUp, TriangleDown, Diamond, Square, Cross, Pentagon };

struct Style {
    const char* kind;   // the summary's name
    const char* label;  // the legend's
    const char* fill;
    Shape shape;
};

// The order here is the order of the legend and of event_kinds(). A row added here makes the kind
// known to --hide as well, while the help text has to be edited separately.
const Style kStyles[] = {
    {"crossing", "crossing", "#1f77b4", Shape::Circle},
    {"maximum", "maximum", "#d62728", Shape::TriangleUp},
    {"minimum", "minimum", "#2ca02c", Shape::TriangleDown},
    {"inflection", "inflection", "#9467bd", Shape::Diamond},
    {"half-width", "half-width point", "#ff7f0e", Shape::Square},
};

// A kind newer than this program: a grey cross.
const Style kNewerKind = {"", "", "none", Shape::Cross};

// The shoulders of the peaks and dips (--shoulders): markers of their own.
const Style kShoulderStyle = {"shoulder", "shoulder", "#e377c2", Shape::Pentagon};
constexpr double kShoulderSpacing = 11.0;  // two shoulder markers closer than this overlap

// The result points into the static table and stays valid; a null pointer is how the legend
// recognises a kind it has to list by its own name.
const Style* known_style(const std::string& kind) {
    for (const Style& s : kStyles)
        if (kind == s.kind) return &s;
    return nullptr;
}

// Drawing code gets a usable style for any kind, with the grey cross in place of a null pointer.
const Style& style_of(const std::string& kind) {
    const Style* s = known_style(kind);
    return s != nullptr ? *s : kNewerKind;
}

// A class name from a kind the program does not know: letters, digits, '-' and '_' only.
std::string class_token(const std::string& kind) {
    // A blank would split the name into two classes, so "saddle point" becomes "saddle_point".
    // Bytes outside the allowed set are replaced one for one, and an empty kind gets a name of its
    // own.
    std::string out;
    for (const char c : kind)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    return out.empty() ? "unknown" : out;
}

// One marker centred at (cx, cy), with a hover title when one is given.
void marker(XmlWriter& w, const Style& st, const std::string& cls, double cx, double cy, const std::string* title) {
    const double r = 5.5;
    auto element = [&](const char* tag, Attrs attrs) {
        if (title == nullptr) {
            w.leaf(tag, attrs);
        } else {
            w.open(tag, attrs);
            w.text_element("title", {}, *title);
            w.close();
        }
    };
    auto poly = [&](std::initializer_list<std::pair<double, double>> pts) {
        std::string d;
        for (const auto& [dx, dy] : pts) d += (d.empty() ? "M" : " L") + px(cx + dx * r) + "," + px(cy + dy * r);
        return d + " Z";
    };
    auto outlined = [&](const char* tag, const std::string& d) {
        element(tag, {{"class", cls}, {"d", d}, {"fill", st.fill}, {"stroke", "#222"}, {"stroke-width", "1"}});
    };
    switch (st.shape) {
        case Shape::Circle:
            element("circle", {{"class", cls}, {"cx", px(cx)}, {"cy", px(cy)}, {"r", px(r)}, {"fill", st.fill},
                               {"stroke", "#222"}, {"stroke-width", "1"}});
            break;
        case Shape::TriangleUp: outlined("path", poly({{0, -1.3}, {1.15, 0.75}, {-1.15, 0.75}})); break;
        case Shape::TriangleDown: outlined("path", poly({{0, 1.3}, {1.15, -0.75}, {-1.15, -0.75}})); break;
        case Shape::Diamond: outlined("path", poly({{0, -1.3}, {1.0, 0}, {0, 1.3}, {-1.0, 0}})); break;
        case Shape::Pentagon:
            outlined("path", poly({{0, -1.2}, {1.14, -0.37}, {0.71, 0.97}, {-0.71, 0.97}, {-1.14, -0.37}}));
            break;
        case Shape::Square:
            element("rect", {{"class", cls}, {"x", px(cx - 0.9 * r)}, {"y", px(cy - 0.9 * r)}, {"width", px(1.8 * r)},
                             {"height", px(1.8 * r)}, {"fill", st.fill}, {"stroke", "#222"}, {"stroke-width", "1"}});
            break;
        case Shape::Cross: {
            const std::string d = "M" + px(cx - r) + "," + px(cy - r) + " L" + px(cx + r) + "," + px(cy + r) + " M" +
                                  px(cx - r) + "," + px(cy + r) + " L" + px(cx + r) + "," + px(cy - r);
            element("path", {{"class", cls}, {"d", d}, {"fill", "none"}, {"stroke", "#555"}, {"stroke-width", "2"}});
            break;
        }
    }
}

// Grid, ticks and labels use the same Scale objects as the data, so a tick stands exactly where
// its value would be drawn. Callers run this first in a panel, which leaves the grid lines
// underneath everything else.
void axes(XmlWriter& w, const Panel& p, const Scale& xs, const Scale& ys, const char* xlabel, const char* ylabel) {
    w.leaf("rect", {{"class", "frame"}, {"x", px(p.left)}, {"y", px(p.top)}, {"width", px(p.width())},
                    {"height", px(p.bottom - p.top)}, {"fill", "none"}, {"stroke", "#444"}, {"stroke-width", "1"}});
    const Ticks xt = round_ticks(xs.lo(), xs.hi(), 8);
    for (const double v : xt.values) {
        const double X = xs(v);
        w.leaf("line", {{"class", "grid x"}, {"x1", px(X)}, {"y1", px(p.top)}, {"x2", px(X)}, {"y2", px(p.bottom)},
                        {"stroke", "#e4e4e4"}, {"stroke-width", "1"}});
        // The tick points outwards from the frame by 5 pixels, with its label below it.
        w.leaf("line", {{"class", "tick x"}, {"x1", px(X)}, {"y1", px(p.bottom)}, {"x2", px(X)}, {"y2", px(p.bottom + 5)},
                        {"stroke", "#444"}, {"stroke-width", "1"}});
        w.text_element("text", {{"class", "tick-label x"}, {"x", px(X)}, {"y", px(p.bottom + 18)}, {"text-anchor", "middle"}},
                       tick_label(v, xt.step));
    }
    // The y axis asks for fewer ticks than the x axis, and tick_label gets the step along with the
    // value, so that the labels of one axis can agree in their digits.
    const Ticks yt = round_ticks(ys.lo(), ys.hi(), 6);
    for (const double v : yt.values) {
        const double Y = ys(v);
        w.leaf("line", {{"class", "grid y"}, {"x1", px(p.left)}, {"y1", px(Y)}, {"x2", px(p.right)}, {"y2", px(Y)},
                        {"stroke", "#e4e4e4"}, {"stroke-width", "1"}});
        w.leaf("line", {{"class", "tick y"}, {"x1", px(p.left - 5)}, {"y1", px(Y)}, {"x2", px(p.left)}, {"y2", px(Y)},
                        {"stroke", "#444"}, {"stroke-width", "1"}});
        // The label's y is the tick's own: its middle sits on the tick.
        w.text_element("text", {{"class", "tick-label y"}, {"x", px(p.left - 8)}, {"y", px(Y)}, {"text-anchor", "end"},
                                 {"dominant-baseline", "central"}},
                       tick_label(v, yt.step));
    }
    w.text_element("text", {{"class", "axis-label x"}, {"x", px((p.left + p.right) / 2)}, {"y", px(p.bottom + 38)},
                            {"text-anchor", "middle"}, {"font-style", "italic"}},
                   xlabel);
    // The label is turned about its own anchor point, so the turn does not move it. In a main
    // panel from 70 to 410 that point is (28, 240), and the text reads upwards.
    const double my = (p.top + p.bottom) / 2;
    w.text_element("text", {{"class", "axis-label y"}, {"x", px(p.left - 62)}, {"y", px(my)}, {"text-anchor", "middle"},
                            {"font-style", "italic"}, {"transform", "rotate(-90 " + px(p.left - 62) + " " + px(my) + ")"}},
                   ylabel);
}

// Streams a table's curve into one path element, thinned to the panel's
// pixel columns.  With `keep` only the rows in that x range are drawn, and
// their neighbours just outside it (the panel clips the line at its edge);
// `extents`, when given, learns the pixels the line passes.
void curve(XmlWriter& w, const TableSurvey& t, TableKind kind, const Panel& p, const Scale& xs, const Scale& ys,
           const char* cls, const char* colour, const std::optional<std::pair<double, double>>& keep = std::nullopt,
           ColumnExtents* extents = nullptr) {
    w.raw("<path class=\"");
    w.raw(cls);
    w.raw("\" fill=\"none\" stroke=\"");
    w.raw(colour);
    w.raw("\" stroke-width=\"1.5\" stroke-linejoin=\"round\" d=\"");
    std::string chunk;
    double last_X = 0.0, last_Y = 0.0;
    Thinner thin(xs, p.left, p.columns(), [&](double x, double y, bool start) {
        chunk += start ? (chunk.empty() ? "M" : " M") : " L";
        chunk += px(xs(x));
        chunk += ',';
        chunk += px(ys(y));
        if (chunk.size() > 4096) {
            w.raw(chunk);
            chunk.clear();
        }
        if (extents != nullptr) {
            const double X = xs(x), Y = ys(y);
            if (start) extents->point(X, Y);
            else extents->segment(last_X, last_Y, X, Y);
            last_X = X, last_Y = Y;
        }
    });
    std::size_t rows = 0;
    // The row before, held back until it is known whether it neighbours the range.
    double prev[2] = {0.0, 0.0};
    bool have_prev = false, prev_in = false, prev_drawn = false;
    const auto inside = [&](double x) { return x >= keep->first && x <= keep->second; };
    read_table(t.path, kind, false, t.columns, [&](const double* row) {
        ++rows;
        const double x = row[0], y = drawn_value(kind, row);
        if (!keep) {
            thin.add(x, y);
            return;
        }
        const bool now_in = inside(x);
        const bool across = have_prev && ((prev[0] < keep->first && x > keep->second) ||
                                          (prev[0] > keep->second && x < keep->first));
        bool drawn = false;
        if (now_in || across || (have_prev && prev_in)) {
            if (have_prev && !prev_drawn && (now_in || across)) thin.add(prev[0], prev[1]);
            thin.add(x, y);
            drawn = true;
        } else if (have_prev && prev_drawn) {
            thin.add(std::nan(""), std::nan(""));  // the line leaves the range: a break
        }
        prev[0] = x, prev[1] = y;
        have_prev = true, prev_in = now_in, prev_drawn = drawn;
    });
    thin.finish();
    w.raw(chunk);
    w.raw("\"/>\n");
    if (rows != t.rows)
        throw Failure{2, t.path + " changed while it was read (" + std::to_string(t.rows) + " rows, then " +
                             std::to_string(rows) + "); draw it again when the run has ended"};
}

// The region of a peak that the picture shades: from a to b between the
// curve and the baseline segment from (a, Sa) to (b, Sb).  The
// integration's limits and segment when the summary has them, else the
// bases and the baseline there; none when neither can be told.
struct Region {
    double a = 0.0, b = 0.0, Sa = 0.0, Sb = 0.0;
};
std::optional<Region> region_of(const Peak& pk) {
    auto on = [](const Peak::Line& l, double x) {
        return l.x1 == l.x0 ? l.S0 : l.S0 + (l.S1 - l.S0) * ((x - l.x0) / (l.x1 - l.x0));
    };
    std::optional<Region> r;
    if (pk.has_integration && pk.start && pk.end && pk.integration_baseline) {
        r = Region{*pk.start, *pk.end, on(*pk.integration_baseline, *pk.start), on(*pk.integration_baseline, *pk.end)};
    } else if (pk.left_base && pk.right_base && pk.baseline_constant) {
        r = Region{*pk.left_base, *pk.right_base, *pk.baseline_constant, *pk.baseline_constant};
    } else if (pk.left_base && pk.right_base && pk.baseline_line) {
        r = Region{*pk.left_base, *pk.right_base, on(*pk.baseline_line, *pk.left_base), on(*pk.baseline_line, *pk.right_base)};
    }
    if (r && !(std::isfinite(r->a) && std::isfinite(r->b) && std::isfinite(r->Sa) && std::isfinite(r->Sb) && r->a < r->b))
        r.reset();
    return r;
}

// The panels, the ranges and scales of the main panel, and its level lines.
struct Frame {
    bool fourier = false;  // evlfour has rows: a second panel below
    Panel main{}, four{};
    Range xd, yd;          // the data ranges drawn in the main panel
    Scale xs{0, 1, 0, 1}, ys{0, 1, 0, 1};
    std::vector<HLine> hlines;
    bool clip = false;     // --xrange: the marks are clipped to the panel
    bool in_x(double x) const { return !clip || (x >= xd.lo && x <= xd.hi); }
};

// What the main panel holds: the grid, every event, every level drawn, the
// FWHM, the measured points and the peaks; the ranges before padding.
void main_ranges(const PictureInput& in, Range& xr, Range& yr) {
    const Summary& s = in.summary;
    xr = in.evlres.x;
    yr = in.evlres.y;
    if (s.grid_xmin) xr.add(*s.grid_xmin);
    if (s.grid_xmax) xr.add(*s.grid_xmax);
    if (!s.events.x.empty) xr.add(s.events.x.lo), xr.add(s.events.x.hi);
    if (!s.events.S.empty) yr.add(s.events.S.lo), yr.add(s.events.S.hi);
    for (const HLine& h : level_lines_of(s)) yr.add(h.value);
    if (s.fwhm_left) xr.add(*s.fwhm_left);
    if (s.fwhm_right) xr.add(*s.fwhm_right);
    if (in.data.present && !in.data.x.empty) {
        xr.add(in.data.x.lo), xr.add(in.data.x.hi);
        yr.add(in.data.y.lo), yr.add(in.data.y.hi);
    }
    for (const std::vector<Peak>* list : {&s.peaks, &s.dips}) {
        for (const Peak& p : *list) {
            xr.add(p.x);
            yr.add(p.S);
            yr.add(p.dip ? p.S + p.prominence : p.S - p.prominence);
            for (const Width* wd : {&p.fwhm, &p.width_prominence}) {
                if (wd->left) xr.add(*wd->left);
                if (wd->right) xr.add(*wd->right);
            }
            if (const auto r = region_of(p)) yr.add(r->Sa), yr.add(r->Sb);  // the shaded region's baseline
        }
    }
}

// The S range of what lies in [a, b]: the curve there and at its neighbours
// just outside (the line runs to the edge), the events, the measured points,
// the peaks and the level lines.
Range y_range_within(const PictureInput& in, double a, double b) {
    Range yr;
    const auto inside = [&](double x) { return x >= a && x <= b; };
    if (in.evlres.rows > 0) {
        double px_ = 0.0, py_ = 0.0;
        bool have = false, was_in = false;
        read_table(in.evlres.path, TableKind::Evlres, false, in.evlres.columns, [&](const double* row) {
            const bool now_in = inside(row[0]);
            if (now_in) {
                yr.add(row[1]);
                if (have && !was_in) yr.add(py_);  // the neighbour before the range
            } else if (have && was_in) {
                yr.add(row[1]);  // the neighbour after it
            } else if (have && ((px_ < a && row[0] > b) || (px_ > b && row[0] < a))) {
                yr.add(py_), yr.add(row[1]);  // a step across the whole range
            }
            px_ = row[0], py_ = row[1], have = true, was_in = now_in;
        });
    }
    if (in.summary.events.total > 0)
        stream_events(in.summary_path, in.summary, [&](std::size_t, const Event& e) {
            if (inside(e.x) && !in.hidden.count(e.kind)) yr.add(e.S);
        });
    if (in.data.present && in.data.rows > 0)
        read_table(in.data.path, TableKind::Data, false, 2, [&](const double* row) {
            if (inside(row[0])) yr.add(row[1]);
        });
    for (const std::vector<Peak>* list : {&in.summary.peaks, &in.summary.dips}) {
        for (const Peak& p : *list) {
            if (inside(p.x)) yr.add(p.S), yr.add(p.dip ? p.S + p.prominence : p.S - p.prominence);
            if (const auto r = region_of(p); r && inside(r->a)) yr.add(r->Sa);
            if (const auto r = region_of(p); r && inside(r->b)) yr.add(r->Sb);
        }
    }
    for (const HLine& h : level_lines_of(in.summary)) yr.add(h.value);
    return yr;
}

Frame layout(const PictureInput& in) {
    Frame f;
    f.fourier = in.evlfour.present && in.evlfour.rows > 0;
    f.main = Panel{90, 770, 70, f.fourier ? 410.0 : 630.0};
    f.four = Panel{90, 770, 480, 630};
    f.hlines = level_lines_of(in.summary);
    Range xr, yr;
    main_ranges(in, xr, yr);
    if (in.xrange) {
        f.clip = true;
        f.xd = Range{in.xrange->first, in.xrange->second, false};
        f.yd = drawable(y_range_within(in, in.xrange->first, in.xrange->second), 0.06);
    } else {
        f.xd = drawable(xr, 0.0);
        f.yd = drawable(yr, 0.06);
    }
    f.xs = Scale(f.xd.lo, f.xd.hi, f.main.left, f.main.right);
    f.ys = Scale(f.yd.lo, f.yd.hi, f.main.bottom, f.main.top);
    return f;
}

// The document's start: the title, the background and the line of notes.
void header(XmlWriter& w, const PictureInput& in, const Frame& f) {
    const Summary& s = in.summary;
    w.raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    w.open("svg", {{"xmlns", "http://www.w3.org/2000/svg"}, {"width", px(kWidth)}, {"height", px(kHeight)},
                   {"viewBox", "0 0 1000 700"}, {"font-family", "DejaVu Sans, Arial, Helvetica, sans-serif"},
                   {"font-size", "12"}});
    w.newline();
    const std::string input = s.input_file ? *s.input_file : std::string("standard input");
    w.text_element("title", {}, "splinescan run of " + input);
    w.leaf("rect", {{"class", "background"}, {"x", "0"}, {"y", "0"}, {"width", px(kWidth)}, {"height", px(kHeight)},
                    {"fill", "white"}});
    w.text_element("text", {{"class", "title"}, {"x", px(f.main.left)}, {"y", "30"}, {"font-size", "18"},
                            {"font-weight", "bold"}},
                   "S(x) of " + input);

    const std::string subtitle = run_notes(in);
    w.text_element("text", {{"class", "subtitle"}, {"x", px(f.main.left)}, {"y", "52"}, {"fill", "#444"}}, subtitle);
}

// The level, background and half-height lines, each labelled at the right end.
void level_lines(XmlWriter& w, const Frame& f) {
    const Panel& p = f.main;
    for (const HLine& h : f.hlines) {
        const double Y = f.ys(h.value);
        // The line is opened as an element so that it can hold a title: hovering gives the value
        // through shortest(), while the visible label has the shorter form.
        w.open("line", {{"class", std::string("hline ") + h.cls}, {"x1", px(p.left)}, {"y1", px(Y)}, {"x2", px(p.right)},
                        {"y2", px(Y)}, {"stroke", h.colour}, {"stroke-width", "1.2"}, {"stroke-dasharray", h.dash}});
        w.text_element("title", {}, std::string(h.label) + " S = " + shortest(h.value));
        w.close();
        // A line near the top keeps its label below it, inside the frame.
        const double label_y = Y - 4 < p.top + 12 ? Y + 14 : Y - 4;
        // The white outline is painted before the fill, so the letters stay readable across the
        // curve. With the top at 70, a line at Y = 80 has its label at 94, below it, and one at Y
        // = 200 has it at 196.
        w.text_element("text", {{"class", std::string("hline-label ") + h.cls}, {"x", px(p.right - 4)}, {"y", px(label_y)},
                                {"text-anchor", "end"}, {"fill", h.colour},
                                {"stroke", "white"}, {"stroke-width", "3"}, {"paint-order", "stroke"}},
                       std::string(h.label) + " " + short_label(h.value));
    }
}

// The measured points of --data as small dots, at most one per 2×2 pixel cell.
void data_points(XmlWriter& w, const TableSurvey& t, const Frame& f) {
    const Panel& p = f.main;
    const int cols = p.columns() / 2 + 1, rows = static_cast<int>(p.bottom - p.top) / 2 + 1;
    std::vector<bool> taken(static_cast<std::size_t>(cols) * rows, false);
    w.open("g", {{"class", "data-points"}});
    w.newline();
    std::size_t seen = 0;
    read_table(t.path, TableKind::Data, false, 2, [&](const double* row) {
        ++seen;
        if (!std::isfinite(row[0]) || !std::isfinite(row[1]) || !f.in_x(row[0])) return;
        const double X = f.xs(row[0]), Y = f.ys(row[1]);
        const int c = static_cast<int>(std::clamp(std::floor((X - p.left) / 2), 0.0, cols - 1.0));
        const int r = static_cast<int>(std::clamp(std::floor((Y - p.top) / 2), 0.0, rows - 1.0));
        const std::size_t cell = static_cast<std::size_t>(r) * cols + c;
        if (taken[cell]) return;
        taken[cell] = true;
        w.open("circle", {{"class", "data"}, {"cx", px(X)}, {"cy", px(Y)}, {"r", "2.2"}, {"fill", "#17becf"}});
        w.text_element("title", {}, "data x = " + shortest(row[0]) + "\ny = " + shortest(row[1]));
        w.close();
    });
    w.close();
    if (seen != t.rows)
        throw Failure{2, t.path + " changed while it was read (" + std::to_string(t.rows) + " points, then " +
                             std::to_string(seen) + ")"};
}

// The full width at half maximum as a bar at the half height; returns
// whether it was drawn and whether a side is censored.
std::pair<bool, bool> fwhm_bar(XmlWriter& w, const Summary& s, const Frame& f) {
    if (!(s.has_fwhm && s.halfheight && std::isfinite(*s.halfheight) && (s.fwhm_left || s.fwhm_right))) return {false, false};
    const double Y = f.ys(*s.halfheight);
    const bool censored = !(s.fwhm_left && s.fwhm_right);
    const double l = s.fwhm_left ? *s.fwhm_left : f.xd.lo;
    const double r = s.fwhm_right ? *s.fwhm_right : f.xd.hi;
    if (!std::isfinite(l) || !std::isfinite(r)) return {false, false};
    // A narrow bar is drawn 10 pixels wide about its middle, so that it shows.
    const auto [X1, X2] = at_least(f.xs(l), f.xs(r), kLeastMark);
    const double width = s.fwhm_width ? *s.fwhm_width : r - l;
    const std::string label = censored ? std::string("FWHM censored (no ") + (s.fwhm_left ? "right" : "left") +
                                             " half-width point in the range)"
                                       : "FWHM " + short_label(width);
    w.open("g", {{"class", censored ? "fwhm censored" : "fwhm"}});
    w.text_element("title", {}, censored ? label : "FWHM = " + shortest(width) + "\nfrom x = " + shortest(l) +
                                                       " to x = " + shortest(r));
    w.leaf("line", {{"x1", px(X1)}, {"y1", px(Y)}, {"x2", px(X2)}, {"y2", px(Y)}, {"stroke", "#ff7f0e"},
                    {"stroke-width", "3"}, {"stroke-opacity", "0.75"}});
    // End stops where a half-width point is; an open end runs out to the range.
    if (s.fwhm_left) w.leaf("line", {{"x1", px(X1)}, {"y1", px(Y - 7)}, {"x2", px(X1)}, {"y2", px(Y + 7)}, {"stroke", "#ff7f0e"}, {"stroke-width", "2"}});
    if (s.fwhm_right) w.leaf("line", {{"x1", px(X2)}, {"y1", px(Y - 7)}, {"x2", px(X2)}, {"y2", px(Y + 7)}, {"stroke", "#ff7f0e"}, {"stroke-width", "2"}});
    // The label sits under the bar, kept inside the frame.
    const double label_y = Y + 18 > f.main.bottom - 4 ? Y - 10 : Y + 18;
    w.text_element("text", {{"x", px(inside_x(f.main, (X1 + X2) / 2, label))}, {"y", px(label_y)},
                            {"text-anchor", "middle"}, {"fill", "#b35600"}, {"font-weight", "bold"}},
                   label);
    w.close();
    return {true, censored};
}

// The peaks of the summary's "peaks" array: for each, its number (the
// place in the array, from 1) above the curve, the prominence as a vertical
// line down from the apex and the FWHM as a bar half way between the
// baseline and the apex, each at least kLeastMark pixels long.  Of the peaks
// in one pixel column only the most prominent is drawn; the numbers go where
// they cross neither the curve nor each other, the most prominent peaks'
// first.  Returns the count drawn and the count numbered.
// The dips (the "dips" array) are drawn as the peaks, upside down, in a
// colour of their own, numbered d1, d2, ...
struct TableLook {
    const char* name;    // "peak" or "dip": the classes and the titles
    const char* colour;  // of the marks and the shading
    const char* text;    // of the numbers
    const char* prefix;  // of the numbers: "" or "d"
};
constexpr TableLook kPeakLook{"peak", "#8c564b", "#5a2d1e", ""};
constexpr TableLook kDipLook{"dip", "#1a7f8e", "#0e4650", "d"};

// The peaks drawn: of those in one pixel column the most prominent, in the
// summary's order.
std::vector<std::size_t> drawn_peaks(const std::vector<Peak>& list, const Frame& f) {
    const Panel& p = f.main;
    std::map<int, std::size_t> best;  // pixel column -> index of the most prominent peak there
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Peak& pk = list[i];
        if (!std::isfinite(pk.x) || !std::isfinite(pk.S) || !f.in_x(pk.x)) continue;
        const int c = static_cast<int>(std::clamp(std::floor(f.xs(pk.x) - p.left), 0.0, p.columns() - 1.0));
        const auto it = best.find(c);
        if (it == best.end() || pk.prominence > list[it->second].prominence) best[c] = i;
    }
    std::vector<std::size_t> drawn;
    for (const auto& [c, i] : best) drawn.push_back(i);
    std::sort(drawn.begin(), drawn.end());
    return drawn;
}

// The region of each peak drawn shaded between the curve (from evlres, the
// rows in it, at most the first, the highest (a dip's: the lowest) and the
// last of a pixel column, and S at its ends from the rows on either side)
// and its baseline segment, which is drawn dashed; beneath the curve.
// Returns the count.
std::size_t peak_areas(XmlWriter& w, const PictureInput& in, const Frame& f, const std::vector<Peak>& list,
                       const TableLook& look) {
    const bool dip = &look == &kDipLook;
    if (list.empty() || in.evlres.rows == 0) return 0;
    const Panel& p = f.main;
    const int columns = static_cast<int>(p.columns());
    auto column = [&](double x) { return static_cast<int>(std::clamp(std::floor(f.xs(x) - p.left), 0.0, columns - 1.0)); };
    using Row = std::pair<double, double>;
    struct Shaded {
        std::size_t peak;
        Region r;
        std::vector<Row> pts;                 // the rows in [a, b], thinned
        int col = -1;                         // the pixel column of the rows taken last
        int in_col = 0;                       // how many rows of it came
        Row first{}, high{}, last{};          // of that column
        bool before = false, after = false;   // the nearest rows below a and above b
        Row b_row{}, a_row{};
        void flush() {
            if (in_col >= 1) pts.push_back(first);
            if (in_col >= 3 && high != first && high != last) pts.push_back(high);
            if (in_col >= 2) pts.push_back(last);
            in_col = 0;
        }
    };
    std::vector<Shaded> shaded;
    for (const std::size_t i : drawn_peaks(list, f))
        if (const auto r = region_of(list[i])) shaded.push_back({i, *r, {}});
    if (shaded.empty()) return 0;
    // The regions over each pixel column, one more on either side for the rows beyond the ends.
    std::vector<std::vector<std::size_t>> over(static_cast<std::size_t>(columns));
    for (std::size_t k = 0; k < shaded.size(); ++k)
        for (int c = std::max(0, column(shaded[k].r.a) - 1); c <= std::min(columns - 1, column(shaded[k].r.b) + 1); ++c)
            over[static_cast<std::size_t>(c)].push_back(k);
    read_table(in.evlres.path, TableKind::Evlres, false, in.evlres.columns, [&](const double* row) {
        const Row now{row[0], row[1]};
        if (!std::isfinite(now.first) || !std::isfinite(now.second)) return;
        const int c = column(now.first);
        for (const std::size_t k : over[static_cast<std::size_t>(c)]) {
            Shaded& sh = shaded[k];
            if (now.first < sh.r.a) {
                if (!sh.before || now.first > sh.b_row.first) sh.before = true, sh.b_row = now;
            } else if (now.first > sh.r.b) {
                if (!sh.after || now.first < sh.a_row.first) sh.after = true, sh.a_row = now;
            } else {
                if (c != sh.col) {
                    sh.flush();
                    sh.col = c;
                    sh.first = sh.high = now;
                }
                if (dip ? now.second < sh.high.second : now.second > sh.high.second) sh.high = now;
                sh.last = now;
                ++sh.in_col;
            }
        }
    });
    for (Shaded& sh : shaded) sh.flush();
    w.open("g", {{"class", std::string(look.name) + "-areas"}});
    w.newline();
    std::size_t count = 0;
    for (Shaded& sh : shaded) {
        std::sort(sh.pts.begin(), sh.pts.end());
        if (sh.pts.empty()) continue;
        // S at the limits, from the rows on either side of each.
        auto end_value = [](bool beyond, const Row& out, const Row& in, double x) {
            if (!beyond || in.first == out.first) return in.second;
            return out.second + (in.second - out.second) * ((x - out.first) / (in.first - out.first));
        };
        const Region& r = sh.r;
        const double Sa = end_value(sh.before, sh.b_row, sh.pts.front(), r.a);
        const double Sb = end_value(sh.after, sh.a_row, sh.pts.back(), r.b);
        std::string d = "M" + px(f.xs(r.a)) + "," + px(f.ys(r.Sa)) + " L" + px(f.xs(r.a)) + "," + px(f.ys(Sa));
        for (const auto& [x, y] : sh.pts) d += " L" + px(f.xs(x)) + "," + px(f.ys(y));
        d += " L" + px(f.xs(r.b)) + "," + px(f.ys(Sb)) + " L" + px(f.xs(r.b)) + "," + px(f.ys(r.Sb)) + " Z";
        const Peak& pk = list[sh.peak];
        const std::string name = look.name, number = std::string(look.prefix) + std::to_string(sh.peak + 1);
        std::string title = name + " " + number + ": integrated from " + shortest(r.a) + " to " + shortest(r.b);
        if (pk.area) title += "\narea = " + shortest(*pk.area);
        w.open("g", {{"class", name + "-area"}, {"data-" + name, std::to_string(sh.peak + 1)}});
        w.text_element("title", {}, title);
        // Neighbouring regions in two tints, each closed by its drops at the limits.
        w.leaf("path", {{"class", "area"}, {"d", d}, {"fill", look.colour}, {"fill-opacity", count % 2 == 0 ? "0.16" : "0.28"},
                        {"stroke", "none"}});
        w.leaf("line", {{"class", name + "-baseline"}, {"x1", px(f.xs(r.a))}, {"y1", px(f.ys(r.Sa))}, {"x2", px(f.xs(r.b))},
                        {"y2", px(f.ys(r.Sb))}, {"stroke", look.colour}, {"stroke-width", "1"}, {"stroke-dasharray", "4 2"}});
        for (const auto& [x, lo, hi] : {std::tuple{r.a, r.Sa, Sa}, std::tuple{r.b, r.Sb, Sb}})
            w.leaf("line", {{"class", name + "-drop"}, {"x1", px(f.xs(x))}, {"y1", px(f.ys(lo))}, {"x2", px(f.xs(x))}, {"y2", px(f.ys(hi))},
                            {"stroke", look.colour}, {"stroke-width", "0.8"}, {"stroke-opacity", "0.7"}});
        w.close();
        ++count;
    }
    w.close();
    return count;
}

std::pair<std::size_t, std::size_t> peak_marks(XmlWriter& w, const std::vector<Peak>& list, const TableLook& look, const Frame& f,
                                               const ColumnExtents& extents, std::vector<Box>& taken) {
    if (list.empty()) return {0, 0};
    const bool dip = &look == &kDipLook;
    const Panel& p = f.main;
    const std::vector<std::size_t> drawn = drawn_peaks(list, f);
    // The numbers: the most prominent peaks' first.
    std::vector<std::size_t> by_prominence = drawn;
    std::stable_sort(by_prominence.begin(), by_prominence.end(),
                     [&](std::size_t a, std::size_t b) { return list[a].prominence > list[b].prominence; });
    std::map<std::size_t, Box> numbers;
    const Box frame{p.left, p.top, p.right, p.bottom};
    for (const std::size_t i : by_prominence) {
        const std::string text = look.prefix + std::to_string(i + 1);
        // Clear of the apex's marker too (a triangle 7 pixels high).
        if (const auto b = place_label(f.xs(list[i].x), f.ys(list[i].S) - 8.0, label_width(text) + 2.0, 13.0,
                                       extents, frame, taken))
            numbers[i] = *b;
    }
    auto side = [](const std::optional<double>& v) { return v ? shortest(*v) : std::string("censored"); };
    const std::string name = look.name;
    for (const std::size_t i : drawn) {
        const Peak& pk = list[i];
        const double X = f.xs(pk.x), Y = f.ys(pk.S);
        std::string title = name + " at x = " + shortest(pk.x) + "\nS = " + shortest(pk.S) + (dip ? "\ndepth = " : "\nprominence = ") +
                            shortest(pk.prominence) + (dip ? "\nwidth at half depth = " : "\nwidth at half prominence = ") +
                            side(pk.width_prominence.width) + " (from " + side(pk.width_prominence.left) + " to " +
                            side(pk.width_prominence.right) + ")\nFWHM = " + side(pk.fwhm.width) + " (from " + side(pk.fwhm.left) +
                            " to " + side(pk.fwhm.right) + ")";
        if (pk.baseline_at_apex) title += (dip ? "\ncontinuum at the minimum = " : "\nbaseline at the apex = ") + shortest(*pk.baseline_at_apex);
        w.open("g", {{"class", name}, {"data-" + name, std::to_string(i + 1)}});
        w.text_element("title", {}, title);
        const double bottom = dip ? pk.S + pk.prominence : pk.S - pk.prominence;
        if (std::isfinite(bottom)) {
            // Down from the apex (up from a dip's minimum), at least kLeastMark pixels.
            const double Yb = dip ? std::min(f.ys(bottom), Y - kLeastMark) : std::max(f.ys(bottom), Y + kLeastMark);
            w.leaf("line", {{"class", dip ? "depth" : "prominence"}, {"x1", px(X)}, {"y1", px(Y)}, {"x2", px(X)}, {"y2", px(Yb)},
                            {"stroke", look.colour}, {"stroke-width", "1.5"}});
        }
        if (pk.baseline_at_apex && std::isfinite(*pk.baseline_at_apex) && (pk.fwhm.left || pk.fwhm.right)) {
            const double level = 0.5 * (*pk.baseline_at_apex + pk.S);
            const double l = pk.fwhm.left ? *pk.fwhm.left : f.xd.lo;
            const double r = pk.fwhm.right ? *pk.fwhm.right : f.xd.hi;
            if (std::isfinite(level) && std::isfinite(l) && std::isfinite(r)) {
                const auto [X1, X2] = at_least(f.xs(l), f.xs(r), kLeastMark);
                const std::string bar = name + "-fwhm";
                w.leaf("line", {{"class", pk.fwhm.left && pk.fwhm.right ? bar : bar + " censored"},
                                {"x1", px(X1)}, {"y1", px(f.ys(level))}, {"x2", px(X2)}, {"y2", px(f.ys(level))},
                                {"stroke", look.colour}, {"stroke-width", "2.5"}, {"stroke-opacity", "0.8"}});
            }
        }
        if (const auto it = numbers.find(i); it != numbers.end())
            w.text_element("text", {{"class", name + "-label"}, {"x", px(0.5 * (it->second.x0 + it->second.x1))},
                                    {"y", px(it->second.y1 - 2.0)}, {"text-anchor", "middle"}, {"font-weight", "bold"},
                                    {"fill", look.text}, {"stroke", "white"}, {"stroke-width", "3"},
                                    {"paint-order", "stroke"}},
                           look.prefix + std::to_string(i + 1));
        w.close();
    }
    return {drawn.size(), numbers.size()};
}

// The shoulders of the peaks and dips as markers of their own kind: of
// those that would overlap one drawn before them (in x order) none.
// Returns the count drawn and the count there is.
std::pair<std::size_t, std::size_t> shoulder_markers(XmlWriter& w, const Summary& s, const Frame& f) {
    std::vector<std::pair<const Shoulder*, const Peak*>> all;
    for (const std::vector<Peak>* list : {&s.peaks, &s.dips})
        for (const Peak& pk : *list)
            for (const Shoulder& sh : pk.shoulders) all.emplace_back(&sh, &pk);
    if (all.empty()) return {0, 0};
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first->x < b.first->x; });
    std::vector<std::pair<double, double>> at;
    std::vector<std::size_t> inside;
    for (std::size_t n = 0; n < all.size(); ++n) {
        const Shoulder& sh = *all[n].first;
        if (!f.in_x(sh.x) || !std::isfinite(sh.x) || !std::isfinite(sh.S)) continue;
        inside.push_back(n);
        at.emplace_back(f.xs(sh.x), f.ys(sh.S));
    }
    w.open("g", {{"class", "shoulders"}});
    w.newline();
    std::vector<std::size_t> kept = spaced_markers(at, kShoulderSpacing);
    std::sort(kept.begin(), kept.end());
    for (const std::size_t m : kept) {
        const Shoulder& sh = *all[inside[m]].first;
        const Peak& pk = *all[inside[m]].second;
        std::string title = std::string("shoulder (") + (sh.tail ? "tail" : "front") + " of the " + (pk.dip ? "dip" : "peak") +
                            " at x = " + shortest(pk.x) + ")\nx = " + shortest(sh.x) + "\nS = " + shortest(sh.S);
        if (sh.dS) title += "\nS' = " + shortest(*sh.dS);
        marker(w, kShoulderStyle, "shoulder", at[m].first, at[m].second, &title);
    }
    w.close();
    return {kept.size(), all.size()};
}

// The events kept for drawing.  First per kind and pixel column the first,
// the lowest and the highest one (as the curve is thinned), so that a
// summary of any size gives at most three candidates of a kind per column;
// then of the candidates of a kind those that would overlap a marker of the
// same kind drawn before them are left out (they would cover each other and
// the curve): the maxima are taken highest first, the minima lowest first,
// the others in file order.
class MarkerThinner {
public:
    // Only references are kept, so the statistics and the Frame must outlive this object. The
    // Frame's scales must be final, because the columns are computed from them.
    MarkerThinner(const EventStats& stats, const Frame& f) : stats_(stats), f_(f) {}

    void add(std::size_t index, const Event& e) {
        const auto it = std::find(stats_.kinds.begin(), stats_.kinds.end(), e.kind);
        if (it == stats_.kinds.end()) return;  // beyond the kinds kept apart
        if (!f_.in_x(e.x)) {
            ++outside_[e.kind];
            return;
        }
        const int kind = static_cast<int>(it - stats_.kinds.begin());
        Slot& s = slots_[{kind, column(e.x)}];
        const Kept k{index, e};
        if (!s.used) {
            s = Slot{true, k, k, k};
            return;
        }
        if (e.S < s.low.e.S) s.low = k;
        if (e.S > s.high.e.S) s.high = k;
    }

    // The kept events in file order, and how many of each kind.
    std::vector<std::pair<std::size_t, Event>> kept(std::map<std::string, std::size_t>& drawn) const {
        std::map<int, std::vector<std::pair<std::size_t, Event>>> candidates;  // per kind
        for (const auto& [key, s] : slots_) {
            std::size_t last = static_cast<std::size_t>(-1);
            std::size_t ids[3] = {s.first.index, s.low.index, s.high.index};
            const Kept* ks[3] = {&s.first, &s.low, &s.high};
            std::sort(ids, ids + 3);
            for (const std::size_t id : ids) {
                if (id == last) continue;
                last = id;
                for (const Kept* k : ks)
                    if (k->index == id) {
                        candidates[key.first].emplace_back(id, k->e);
                        break;
                    }
            }
        }
        std::vector<std::pair<std::size_t, Event>> out;
        for (auto& [kind, list] : candidates) {
            const std::string& name = stats_.kinds[static_cast<std::size_t>(kind)];
            std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
                if (name == "maximum" && a.second.S != b.second.S) return a.second.S > b.second.S;
                if (name == "minimum" && a.second.S != b.second.S) return a.second.S < b.second.S;
                return a.first < b.first;
            });
            std::vector<std::pair<double, double>> at;
            for (const auto& [id, e] : list) at.emplace_back(place_x(f_, e.x), place_y(f_, e.S));
            for (const std::size_t j : spaced_markers(at, kMarkerSize)) {
                out.push_back(list[j]);
                ++drawn[list[j].second.kind];
            }
        }
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return out;
    }

    // Events of a kind outside --xrange.
    std::size_t outside(const std::string& kind) const {
        const auto it = outside_.find(kind);
        return it == outside_.end() ? 0 : it->second;
    }

    // The width of a marker: two closer than this overlap.
    static constexpr double kMarkerSize = 11.0;

    // The marker's place: a non-finite coordinate puts it on the panel's edge (nan: the lower left).
    static double place_x(const Frame& f, double x) { return std::isfinite(x) ? f.xs(x) : (x > 0 ? f.main.right : f.main.left); }
    // An infinite S would have no pixel position, so plus infinity is drawn at the top edge and
    // minus infinity at the bottom, while the hover text keeps the real value.
    static double place_y(const Frame& f, double S) { return std::isfinite(S) ? f.ys(S) : (S > 0 ? f.main.top : f.main.bottom); }

private:
    struct Kept {
        // The event's index in the summary identifies it when one event fills several places of a
        // slot.
        std::size_t index;
        Event e;
    };
    struct Slot {
        bool used = false;
        Kept first, low, high;
    };
    int column(double x) const {
        // Going through place_x gives infinite positions the column of the edge where their marker
        // will stand, so they are thinned together with their neighbours there.
        const double X = place_x(f_, x) - f_.main.left;
        return static_cast<int>(std::clamp(std::floor(X), 0.0, f_.main.columns() - 1.0));
    }

    const EventStats& stats_;
    const Frame& f_;
    std::map<std::pair<int, int>, Slot> slots_;
    std::map<std::string, std::size_t> outside_;
};

std::string event_title(const Event& e) {
    std::string t = e.kind + " (pass " + std::to_string(e.pass) + ")\nx = " + shortest(e.x) + "\nS = " + shortest(e.S);
    // The derivative is optional in the summary, and its line is left out when it was not given.
    if (e.dS) t += "\nS' = " + shortest(*e.dS);
    return t;
}

// The event markers, thinned, in file order; fills drawn with the count of each kind.
void event_markers(XmlWriter& w, const PictureInput& in, const Frame& f, std::map<std::string, std::size_t>& drawn,
                   std::map<std::string, std::size_t>& outside) {
    MarkerThinner thin(in.summary.events, f);
    if (in.summary.events.total > 0)
        stream_events(in.summary_path, in.summary, [&](std::size_t index, const Event& e) {
            if (!in.hidden.count(e.kind)) thin.add(index, e);
        });
    w.open("g", {{"class", "events"}});
    w.newline();
    for (const auto& [index, e] : thin.kept(drawn)) {
        const std::string title = event_title(e);
        marker(w, style_of(e.kind), "event " + class_token(e.kind), MarkerThinner::place_x(f, e.x),
               MarkerThinner::place_y(f, e.S), &title);
    }
    w.close();
    for (const std::string& k : in.summary.events.kinds)
        if (const std::size_t n = thin.outside(k); n > 0) outside[k] = n;
}

// What the main panel drew, for the legend.
struct Drawn {
    std::map<std::string, std::size_t> markers;  // per kind
    std::map<std::string, std::size_t> outside;  // per kind: events outside --xrange
    bool fwhm = false, fwhm_censored = false;
    std::size_t peaks = 0, numbered = 0, areas = 0;
    std::size_t dips = 0, dips_numbered = 0, dip_areas = 0;
    std::size_t shoulders = 0, shoulders_all = 0;
};

Drawn main_panel(XmlWriter& w, const PictureInput& in, const Frame& f) {
    const Summary& s = in.summary;
    Drawn d;
    w.open("g", {{"id", "main-panel"}});
    w.newline();
    axes(w, f.main, f.xs, f.ys, "x", "S(x)");
    if (f.clip) {
        // --xrange: what lies beyond the range is cut at the frame.
        w.open("clipPath", {{"id", "main-clip"}});
        w.leaf("rect", {{"x", px(f.main.left)}, {"y", px(f.main.top)}, {"width", px(f.main.width())},
                        {"height", px(f.main.bottom - f.main.top)}});
        w.close();
        w.open("g", {{"clip-path", "url(#main-clip)"}});
        w.newline();
    }
    level_lines(w, f);
    if (in.data.present) data_points(w, in.data, f);
    d.areas = peak_areas(w, in, f, s.peaks, kPeakLook);
    d.dip_areas = peak_areas(w, in, f, s.dips, kDipLook);
    ColumnExtents extents(f.main.left, f.main.columns());
    if (in.evlres.rows > 0) {
        curve(w, in.evlres, TableKind::Evlres, f.main, f.xs, f.ys, "curve", "#222", in.xrange, &extents);
    } else {
        w.text_element("text", {{"class", "note"}, {"x", px((f.main.left + f.main.right) / 2)}, {"y", px(f.main.top + 24)},
                                {"text-anchor", "middle"}, {"fill", "#777"}},
                       "the grid has no point (evlres is empty)");
    }
    std::tie(d.fwhm, d.fwhm_censored) = fwhm_bar(w, s, f);
    std::vector<Box> labels;  // the numbers placed
    std::tie(d.peaks, d.numbered) = peak_marks(w, s.peaks, kPeakLook, f, extents, labels);
    std::tie(d.dips, d.dips_numbered) = peak_marks(w, s.dips, kDipLook, f, extents, labels);
    event_markers(w, in, f, d.markers, d.outside);
    std::tie(d.shoulders, d.shoulders_all) = shoulder_markers(w, s, f);
    if (f.clip) w.close();  // the clipped marks
    w.close();  // main panel
    return d;
}

void legend(XmlWriter& w, const PictureInput& in, const Frame& f, const Drawn& d) {
    const EventStats& ev = in.summary.events;
    w.open("g", {{"class", "legend"}});
    w.newline();
    double ly = f.main.top + 10;
    const double lx = f.main.right + 22;
    bool after_note = false;  // the last line was a note: a second one goes below it
    auto legend_text = [&](const std::string& t) {
        w.text_element("text", {{"x", px(lx + 26)}, {"y", px(ly)}, {"dominant-baseline", "central"}}, t);
        ly += 22;
        after_note = false;
    };
    // A note under an entry, smaller, so that the legend keeps inside the picture.
    auto legend_note = [&](const std::string& t) {
        if (after_note) ly += 4;
        w.text_element("text", {{"class", "legend-note"}, {"x", px(lx + 26)}, {"y", px(ly - 8)}, {"font-size", "10"},
                                {"fill", "#555"}, {"dominant-baseline", "central"}},
                       t);
        ly += 8;
        after_note = true;
    };
    w.leaf("line", {{"x1", px(lx)}, {"y1", px(ly)}, {"x2", px(lx + 18)}, {"y2", px(ly)}, {"stroke", "#222"}, {"stroke-width", "1.5"}});
    legend_text("S(x)");
    if (in.data.present) {
        w.leaf("circle", {{"class", "legend-marker data"}, {"cx", px(lx + 9)}, {"cy", px(ly)}, {"r", "2.2"}, {"fill", "#17becf"}});
        legend_text("data (" + plural(in.data.rows, "point", "points") + ")");
    }
    // The known kinds in the table's order, then newer ones as they came.
    std::vector<std::string> kinds;
    for (const Style& st : kStyles)
        if (ev.counts.count(st.kind)) kinds.push_back(st.kind);
    for (const std::string& k : ev.kinds)
        if (!known_style(k)) kinds.push_back(k);
    for (const std::string& k : kinds) {
        const std::size_t all = ev.counts.at(k);
        const auto it = d.markers.find(k);
        const std::size_t shown = it == d.markers.end() ? 0 : it->second;
        const Style& st = style_of(k);
        const std::string label = known_style(k) ? st.label : k;
        if (!in.hidden.count(k)) marker(w, st, "legend-marker " + class_token(k), lx + 9, ly, nullptr);
        legend_text(label + " (" + std::to_string(all) + ")");
        const auto out = d.outside.find(k);
        const std::size_t outside = out == d.outside.end() ? 0 : out->second;
        if (in.hidden.count(k)) {
            legend_note("hidden (--hide)");
        } else {
            if (outside > 0) legend_note(std::to_string(outside) + " outside the x range");
            if (shown + outside < all) legend_note(std::to_string(shown) + " drawn, " + std::to_string(all - outside - shown) +
                                                   " hidden: overlap");
        }
    }
    if (ev.other_events > 0) {
        legend_text(plural(ev.other_events, "event", "events") + " more");
        legend_note("of further kinds, not drawn");
    }
    std::set<std::string> seen;
    for (const HLine& h : f.hlines) {
        if (!seen.insert(h.cls).second) continue;
        w.leaf("line", {{"x1", px(lx)}, {"y1", px(ly)}, {"x2", px(lx + 18)}, {"y2", px(ly)}, {"stroke", h.colour},
                        {"stroke-width", "1.2"}, {"stroke-dasharray", h.dash}});
        legend_text(h.label);
    }
    if (d.fwhm) {
        w.leaf("line", {{"x1", px(lx)}, {"y1", px(ly)}, {"x2", px(lx + 18)}, {"y2", px(ly)}, {"stroke", "#ff7f0e"},
                        {"stroke-width", "3"}, {"stroke-opacity", "0.75"}});
        legend_text(d.fwhm_censored ? "FWHM (censored)" : "FWHM");
    }
    if (!in.summary.peaks.empty()) {
        w.leaf("line", {{"x1", px(lx)}, {"y1", px(ly)}, {"x2", px(lx + 18)}, {"y2", px(ly)}, {"stroke", "#8c564b"},
                        {"stroke-width", "2.5"}});
        const std::size_t all = in.summary.peaks_total;
        legend_text("peak (" + std::to_string(all) + ")");
        legend_note(d.peaks < all ? std::to_string(d.peaks) + " drawn: prominence, FWHM" : "prominence, FWHM");
        if (d.numbered < d.peaks) legend_note(std::to_string(d.numbered) + " numbered: room for no more");
        if (d.areas > 0) {
            w.leaf("rect", {{"x", px(lx)}, {"y", px(ly - 6)}, {"width", "18"}, {"height", "12"}, {"fill", "#8c564b"},
                            {"fill-opacity", "0.18"}});
            w.leaf("line", {{"x1", px(lx)}, {"y1", px(ly + 6)}, {"x2", px(lx + 18)}, {"y2", px(ly + 6)}, {"stroke", "#8c564b"},
                            {"stroke-width", "1"}, {"stroke-dasharray", "4 2"}});
            legend_text("area, baseline");
        }
    }
    if (!in.summary.dips.empty()) {
        w.leaf("line", {{"x1", px(lx)}, {"y1", px(ly)}, {"x2", px(lx + 18)}, {"y2", px(ly)}, {"stroke", kDipLook.colour},
                        {"stroke-width", "2.5"}});
        const std::size_t all = in.summary.dips_total;
        legend_text("dip (" + std::to_string(all) + ")");
        legend_note(d.dips < all ? std::to_string(d.dips) + " drawn: depth, FWHM" : "depth, FWHM");
        if (d.dips_numbered < d.dips) legend_note(std::to_string(d.dips_numbered) + " numbered: room for no more");
        if (d.dip_areas > 0) {
            w.leaf("rect", {{"x", px(lx)}, {"y", px(ly - 6)}, {"width", "18"}, {"height", "12"}, {"fill", kDipLook.colour},
                            {"fill-opacity", "0.18"}});
            w.leaf("line", {{"x1", px(lx)}, {"y1", px(ly - 6)}, {"x2", px(lx + 18)}, {"y2", px(ly - 6)}, {"stroke", kDipLook.colour},
                            {"stroke-width", "1"}, {"stroke-dasharray", "4 2"}});
            legend_text("area, continuum");
        }
    }
    if (d.shoulders_all > 0) {
        marker(w, kShoulderStyle, "legend-marker shoulder", lx + 9, ly, nullptr);
        legend_text("shoulder (" + std::to_string(d.shoulders_all) + ")");
        if (d.shoulders < d.shoulders_all) legend_note(std::to_string(d.shoulders) + " drawn");
    }
    w.close();
}

void fourier_panel(XmlWriter& w, const TableSurvey& t, const Panel& four) {
    const Range fx = drawable(t.x, 0.0);
    Range fy = t.y;
    // A magnitude is read against zero, so the axis includes it even when all values lie far
    // above.
    fy.add(0.0);
    const Range fyd = drawable(fy, 0.06);
    const Scale fxs(fx.lo, fx.hi, four.left, four.right);
    // As in the main panel, bottom comes first so that larger values lie higher. These scales are
    // local because nothing outside this panel needs them.
    const Scale fys(fyd.lo, fyd.hi, four.bottom, four.top);
    w.open("g", {{"id", "fourier-panel"}});
    w.newline();
    axes(w, four, fxs, fys, "f", "|F(f)|");
    w.text_element("text", {{"class", "panel-title"}, {"x", px(four.left)}, {"y", px(four.top - 8)}, {"fill", "#444"}},
                   "|F(f)| = sqrt(Re\xC2\xB2 + Im\xC2\xB2) of evlfour (" + plural(t.rows, "row", "rows") + ")");
    curve(w, t, TableKind::Evlfour, four, fxs, fys, "fourier", "#1f5fa8");
    // Up to 200 rows in 680 pixel columns leave room for separate dots. They take a further
    // reading of the file and add hover values, which the single path of the curve cannot offer.
    if (t.rows <= 200) {
        // Few rows: show where the table has values.
        read_table(t.path, TableKind::Evlfour, false, t.columns, [&](const double* row) {
            const double m = drawn_value(TableKind::Evlfour, row);
            // The curve has its own handling of gaps; a dot without a finite position has no place
            // and is left out.
            if (!std::isfinite(row[0]) || !std::isfinite(m)) return;
            w.open("circle", {{"class", "fourier-point"}, {"cx", px(fxs(row[0]))}, {"cy", px(fys(m))}, {"r", "2.5"},
                              {"fill", "#1f5fa8"}});
            w.text_element("title", {}, "f = " + shortest(row[0]) + "\n|F| = " + shortest(m));
            w.close();
        });
    }
    w.close();
}

}  // namespace

std::size_t read_table_rows(const std::string& path, TableKind kind, bool check, std::size_t columns,
                            const std::function<void(const double* row)>& on_row) {
    return read_table(path, kind, check, columns, on_row);
}

std::vector<HLine> level_lines_of(const Summary& s) {
    std::vector<HLine> lines;
    for (const double v : s.events.levels) lines.push_back({"level", "level", v, "#1f77b4", "7 4"});
    if (s.background && std::isfinite(*s.background))
        lines.push_back({"background", "background", *s.background, "#777", "2 3"});
    if (s.halfheight && std::isfinite(*s.halfheight))
        lines.push_back({"halfheight", "half height", *s.halfheight, "#ff7f0e", "9 3 2 3"});
    return lines;
}

std::string run_notes(const PictureInput& in) {
    const Summary& s = in.summary;
    std::vector<std::string> notes;
    if (s.order && s.pieces) notes.push_back("order " + std::to_string(*s.order) + ", " + plural(*s.pieces, "piece", "pieces"));
    notes.push_back(plural(in.evlres.rows, "grid point", "grid points"));
    if (s.area) {
        std::string a = "area " + short_label(*s.area);
        if (s.area_xmin && s.area_xmax) a += " on [" + short_label(*s.area_xmin) + ", " + short_label(*s.area_xmax) + "]";
        notes.push_back(a);
    }
    if (s.background && s.background_how)
        notes.push_back("background " + short_label(*s.background) + " (" + *s.background_how + ")");
    if (!s.halfheight && s.halfheight_reason) notes.push_back("no half height: " + *s.halfheight_reason);
    if (s.interrupted) notes.push_back("run interrupted");
    if (s.status != 0) notes.push_back("run status " + std::to_string(s.status));
    if (s.warnings > 0) notes.push_back(plural(s.warnings, "warning", "warnings"));
    std::string subtitle;
    for (const std::string& n : notes) subtitle += (subtitle.empty() ? "" : "  \xC2\xB7  ") + n;
    return subtitle;
}

Range full_x_range(const PictureInput& in) {
    Range xr, yr;
    main_ranges(in, xr, yr);
    return drawable(xr, 0.0);
}

const std::vector<std::string>& event_kinds() {
    // The list is built from kStyles at the first call and kept, so the returned reference stays
    // valid for the whole run and the kinds --hide accepts match those that have a style.
    static const std::vector<std::string> kinds = [] {
        std::vector<std::string> k;
        for (const Style& s : kStyles) k.emplace_back(s.kind);
        return k;
    }();
    return kinds;
}

TableSurvey survey_table(const std::string& path, TableKind kind, bool required) {
    TableSurvey t;
    t.path = path;
    {
        // The trial opening tells a file that does not exist from one that cannot be read, as the
        // two lead to different messages and exit statuses.
        std::FILE* probe = std::fopen(path.c_str(), "rb");
        if (probe == nullptr) {
            // errno is copied at once, before later calls can change it.
            const int e = errno;
            // A file the user named (--data) that cannot be opened is a read failure.
            if (e != ENOENT || kind == TableKind::Data) read_failed(path, e);
            if (required)
                throw Failure{2, path + " does not exist; run splinescan in that folder first (it writes " +
                                     table_name(kind) + " there), or name the run's folder"};
            // An optional table that does not exist is no error: the survey goes back with present
            // false, and callers have to test that before using the rest.
            return t;
        }
        std::fclose(probe);
    }
    t.present = true;
    // A columns of 0 lets the first row set the width, and the full check is on so that a bad
    // number is reported before any output is begun. Blank and comment lines of a data file are
    // not in t.rows.
    t.columns = read_table(path, kind, true, 0, [&](const double* row) {
        ++t.rows;
        t.x.add(row[0]);
        t.y.add(drawn_value(kind, row));
    });
    return t;
}

void write_picture(std::FILE* fp, const PictureInput& in) {
    // The layout is complete before the writer starts, since the header and every mark in the main
    // panel take their positions from it.
    const Frame f = layout(in);
    XmlWriter w(fp);
    header(w, in, f);
    // The main panel must precede the legend, which needs the counts of what was really drawn.
    // Write errors are not examined here; write_output checks the stream when this returns.
    const Drawn d = main_panel(w, in, f);
    legend(w, in, f, d);
    if (f.fourier) fourier_panel(w, in.evlfour, f.four);
    w.close();  // svg
}

}  // namespace plot
