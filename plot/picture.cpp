#include "plot/picture.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "plot/table.h"
#include "plot/xml.h"

namespace plot {

namespace {

// ---- reading the tables -------------------------------------------------

const char* table_name(TableKind kind) { return kind == TableKind::Evlres ? "evlres" : "evlfour"; }

// The value drawn against the first column: S for evlres, |F| for evlfour.
double drawn_value(TableKind kind, const double* row) {
    if (kind == TableKind::Evlres) return row[1];
    return std::sqrt(row[1] * row[1] + row[2] * row[2]);
}

std::size_t stored_fields(TableKind kind) { return kind == TableKind::Evlres ? 2 : 3; }

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

[[noreturn]] void read_failed(const std::string& path, int e) {
    throw Failure{1, "cannot read " + path + ": " + std::strerror(e != 0 ? e : EIO)};
}

// Reads the table row by row; `row` gets the stored fields of each line.
// With `check` every row is checked in full.
template <class OnRow>
std::size_t read_table(const std::string& path, TableKind kind, bool check, std::size_t columns, OnRow on_row) {
    LineReader reader;
    if (!reader.open(path)) read_failed(path, errno);
    const std::size_t want = stored_fields(kind);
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
                                 " bytes; this is not a table splinescan writes"};
        if (!scan_fields(line, want, row, check, scan))
            throw Failure{2, at() + ", number " + std::to_string(scan.bad_field) + ": '" + scan.bad_text +
                                 "' is not a number; the table must hold numbers only (run splinescan again to rewrite it)"};
        if (columns == 0) {
            columns = scan.fields;
            if (kind == TableKind::Evlres && columns < 2)
                throw Failure{2, at() + " has " + plural(columns, "number", "numbers") +
                                     "; evlres rows hold x, S and the derivatives of S"};
            if (kind == TableKind::Evlfour && columns != 3)
                throw Failure{2, at() + " has " + plural(columns, "number", "numbers") +
                                     "; evlfour rows hold f, Re and Im"};
        } else if (scan.fields != columns) {
            throw Failure{2, at() + " has " + plural(scan.fields, "number", "numbers") + " where line 1 has " +
                                 std::to_string(columns) +
                                 "; every row must hold the same count (a damaged table: run splinescan again)"};
        }
        on_row(row);
    }
    return columns;
}

// ---- layout -------------------------------------------------------------

constexpr double kWidth = 1000.0;
constexpr double kHeight = 700.0;

struct Panel {
    double left, right, top, bottom;
    double width() const { return right - left; }
};

struct Style {
    const char* kind;
    const char* label;
    const char* fill;
};

// Markers differ in shape as well as in colour, so that they read in grey too.
const Style kStyles[] = {
    {"crossing", "crossing", "#1f77b4"},    // circle
    {"maximum", "maximum", "#d62728"},      // triangle, point up
    {"minimum", "minimum", "#2ca02c"},      // triangle, point down
    {"inflection", "inflection", "#9467bd"},  // diamond
    {"half-width", "half-width point", "#ff7f0e"},  // square
};

const Style* style_of(const std::string& kind) {
    for (const Style& s : kStyles)
        if (kind == s.kind) return &s;
    return nullptr;
}

// A class name from a kind the program does not know: letters, digits, '-' and '_' only.
std::string class_token(const std::string& kind) {
    std::string out;
    for (const char c : kind)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    return out.empty() ? "unknown" : out;
}

void marker(XmlWriter& w, const std::string& kind, const std::string& cls, double cx, double cy, const std::string* title) {
    const double r = 5.5;
    const Style* st = style_of(kind);
    const std::string fill = st != nullptr ? st->fill : "none";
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
    if (kind == "crossing") {
        element("circle", {{"class", cls}, {"cx", px(cx)}, {"cy", px(cy)}, {"r", px(r)}, {"fill", fill},
                           {"stroke", "#222"}, {"stroke-width", "1"}});
    } else if (kind == "maximum") {
        element("path", {{"class", cls}, {"d", poly({{0, -1.3}, {1.15, 0.75}, {-1.15, 0.75}})}, {"fill", fill},
                         {"stroke", "#222"}, {"stroke-width", "1"}});
    } else if (kind == "minimum") {
        element("path", {{"class", cls}, {"d", poly({{0, 1.3}, {1.15, -0.75}, {-1.15, -0.75}})}, {"fill", fill},
                         {"stroke", "#222"}, {"stroke-width", "1"}});
    } else if (kind == "inflection") {
        element("path", {{"class", cls}, {"d", poly({{0, -1.3}, {1.0, 0}, {0, 1.3}, {-1.0, 0}})}, {"fill", fill},
                         {"stroke", "#222"}, {"stroke-width", "1"}});
    } else if (kind == "half-width") {
        element("rect", {{"class", cls}, {"x", px(cx - 0.9 * r)}, {"y", px(cy - 0.9 * r)}, {"width", px(1.8 * r)},
                         {"height", px(1.8 * r)}, {"fill", fill}, {"stroke", "#222"}, {"stroke-width", "1"}});
    } else {
        // A kind newer than this program: a grey cross.
        const std::string d = "M" + px(cx - r) + "," + px(cy - r) + " L" + px(cx + r) + "," + px(cy + r) + " M" +
                              px(cx - r) + "," + px(cy + r) + " L" + px(cx + r) + "," + px(cy - r);
        element("path", {{"class", cls}, {"d", d}, {"fill", "none"}, {"stroke", "#555"}, {"stroke-width", "2"}});
    }
}

void axes(XmlWriter& w, const Panel& p, const Scale& xs, const Scale& ys, const char* xlabel, const char* ylabel) {
    w.leaf("rect", {{"class", "frame"}, {"x", px(p.left)}, {"y", px(p.top)}, {"width", px(p.width())},
                    {"height", px(p.bottom - p.top)}, {"fill", "none"}, {"stroke", "#444"}, {"stroke-width", "1"}});
    const Ticks xt = round_ticks(xs.lo(), xs.hi(), 8);
    for (const double v : xt.values) {
        const double X = xs(v);
        w.leaf("line", {{"class", "grid x"}, {"x1", px(X)}, {"y1", px(p.top)}, {"x2", px(X)}, {"y2", px(p.bottom)},
                        {"stroke", "#e4e4e4"}, {"stroke-width", "1"}});
        w.leaf("line", {{"class", "tick x"}, {"x1", px(X)}, {"y1", px(p.bottom)}, {"x2", px(X)}, {"y2", px(p.bottom + 5)},
                        {"stroke", "#444"}, {"stroke-width", "1"}});
        w.text_element("text", {{"class", "tick-label x"}, {"x", px(X)}, {"y", px(p.bottom + 18)}, {"text-anchor", "middle"}},
                       tick_label(v, xt.step));
    }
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
    const double my = (p.top + p.bottom) / 2;
    w.text_element("text", {{"class", "axis-label y"}, {"x", px(p.left - 62)}, {"y", px(my)}, {"text-anchor", "middle"},
                            {"font-style", "italic"}, {"transform", "rotate(-90 " + px(p.left - 62) + " " + px(my) + ")"}},
                   ylabel);
}

// Streams a table's curve into one path element, thinned to the panel's pixel columns.
void curve(XmlWriter& w, const TableSurvey& t, TableKind kind, const Panel& p, const Scale& xs, const Scale& ys,
           const char* cls, const char* colour) {
    w.raw("<path class=\"");
    w.raw(cls);
    w.raw("\" fill=\"none\" stroke=\"");
    w.raw(colour);
    w.raw("\" stroke-width=\"1.5\" stroke-linejoin=\"round\" d=\"");
    std::string chunk;
    Thinner thin(xs, p.left, static_cast<int>(p.width()), [&](double x, double y, bool start) {
        chunk += start ? (chunk.empty() ? "M" : " M") : " L";
        chunk += px(xs(x));
        chunk += ',';
        chunk += px(ys(y));
        if (chunk.size() > 4096) {
            w.raw(chunk);
            chunk.clear();
        }
    });
    std::size_t rows = 0;
    read_table(t.path, kind, false, t.columns, [&](const double* row) {
        ++rows;
        thin.add(row[0], drawn_value(kind, row));
    });
    thin.finish();
    w.raw(chunk);
    w.raw("\"/>\n");
    if (rows != t.rows)
        throw Failure{2, t.path + " changed while it was read (" + std::to_string(t.rows) + " rows, then " +
                             std::to_string(rows) + "); draw it again when the run has ended"};
}

struct HLine {
    const char* cls;
    const char* label;
    double value;
    const char* colour;
    const char* dash;
};

std::string event_title(const Event& e) {
    std::string t = e.kind + " (pass " + std::to_string(e.pass) + ")\nx = " + shortest(e.x) + "\nS = " + shortest(e.S);
    if (e.dS) t += "\nS' = " + shortest(*e.dS);
    return t;
}

}  // namespace

TableSurvey survey_table(const std::string& path, TableKind kind, bool required) {
    TableSurvey t;
    t.path = path;
    {
        std::FILE* probe = std::fopen(path.c_str(), "rb");
        if (probe == nullptr) {
            const int e = errno;
            if (e != ENOENT) read_failed(path, e);
            if (required)
                throw Failure{2, path + " does not exist; run splinescan in that folder first (it writes " +
                                     table_name(kind) + " there), or name the run's folder"};
            return t;
        }
        std::fclose(probe);
    }
    t.present = true;
    t.columns = read_table(path, kind, true, 0, [&](const double* row) {
        ++t.rows;
        t.x.add(row[0]);
        t.y.add(drawn_value(kind, row));
    });
    return t;
}

void write_picture(std::FILE* fp, const PictureInput& in) {
    const Summary& s = in.summary;
    const bool fourier = in.evlfour.present && in.evlfour.rows > 0;

    const Panel main{90, 770, 70, fourier ? 410.0 : 630.0};
    const Panel four{90, 770, 480, 630};

    // Ranges: the grid, every event and every level drawn.
    Range xr = in.evlres.x;
    Range yr = in.evlres.y;
    if (s.grid_xmin) xr.add(*s.grid_xmin);
    if (s.grid_xmax) xr.add(*s.grid_xmax);
    for (const Event& e : s.events) {
        xr.add(e.x);
        yr.add(e.S);
    }
    std::vector<HLine> hlines;
    std::set<double> levels;
    for (const Event& e : s.events)
        if (e.kind == "crossing" && e.pass == 1 && std::isfinite(e.S)) levels.insert(e.S);
    for (const double v : levels) hlines.push_back({"level", "level", v, "#1f77b4", "7 4"});
    if (s.background && std::isfinite(*s.background))
        hlines.push_back({"background", "background", *s.background, "#777", "2 3"});
    if (s.halfheight && std::isfinite(*s.halfheight))
        hlines.push_back({"halfheight", "half height", *s.halfheight, "#ff7f0e", "9 3 2 3"});
    for (const HLine& h : hlines) yr.add(h.value);
    if (s.fwhm_left) xr.add(*s.fwhm_left);
    if (s.fwhm_right) xr.add(*s.fwhm_right);
    const Range xd = drawable(xr, 0.0);
    const Range yd = drawable(yr, 0.06);
    const Scale xs(xd.lo, xd.hi, main.left, main.right);
    const Scale ys(yd.lo, yd.hi, main.bottom, main.top);

    XmlWriter w(fp);
    w.raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    w.open("svg", {{"xmlns", "http://www.w3.org/2000/svg"}, {"width", px(kWidth)}, {"height", px(kHeight)},
                   {"viewBox", "0 0 1000 700"}, {"font-family", "DejaVu Sans, Arial, Helvetica, sans-serif"},
                   {"font-size", "12"}});
    w.newline();
    const std::string input = s.input_file ? *s.input_file : std::string("standard input");
    w.text_element("title", {}, "splinescan run of " + input);
    w.leaf("rect", {{"class", "background"}, {"x", "0"}, {"y", "0"}, {"width", px(kWidth)}, {"height", px(kHeight)},
                    {"fill", "white"}});
    w.text_element("text", {{"class", "title"}, {"x", px(main.left)}, {"y", "30"}, {"font-size", "18"},
                            {"font-weight", "bold"}},
                   "S(x) of " + input);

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
    w.text_element("text", {{"class", "subtitle"}, {"x", px(main.left)}, {"y", "52"}, {"fill", "#444"}}, subtitle);

    // ---- the main panel: S(x), levels, FWHM, events
    w.open("g", {{"id", "main-panel"}});
    w.newline();
    axes(w, main, xs, ys, "x", "S(x)");
    for (const HLine& h : hlines) {
        const double Y = ys(h.value);
        w.open("line", {{"class", std::string("hline ") + h.cls}, {"x1", px(main.left)}, {"y1", px(Y)}, {"x2", px(main.right)},
                        {"y2", px(Y)}, {"stroke", h.colour}, {"stroke-width", "1.2"}, {"stroke-dasharray", h.dash}});
        w.text_element("title", {}, std::string(h.label) + " S = " + shortest(h.value));
        w.close();
        w.text_element("text", {{"class", std::string("hline-label ") + h.cls}, {"x", px(main.right - 4)}, {"y", px(Y - 4)},
                                {"text-anchor", "end"}, {"fill", h.colour},
                                {"stroke", "white"}, {"stroke-width", "3"}, {"paint-order", "stroke"}},
                       std::string(h.label) + " " + short_label(h.value));
    }
    if (in.evlres.rows > 0) {
        curve(w, in.evlres, TableKind::Evlres, main, xs, ys, "curve", "#222");
    } else {
        w.text_element("text", {{"class", "note"}, {"x", px((main.left + main.right) / 2)}, {"y", px(main.top + 24)},
                                {"text-anchor", "middle"}, {"fill", "#777"}},
                       "the grid has no point (evlres is empty)");
    }

    // The full width at half maximum as a bar at the half height.
    bool fwhm_drawn = false, fwhm_censored = false;
    if (s.has_fwhm && s.halfheight && std::isfinite(*s.halfheight) && (s.fwhm_left || s.fwhm_right)) {
        const double Y = ys(*s.halfheight);
        const bool censored = !(s.fwhm_left && s.fwhm_right);
        const double l = s.fwhm_left ? *s.fwhm_left : xd.lo;
        const double r = s.fwhm_right ? *s.fwhm_right : xd.hi;
        if (std::isfinite(l) && std::isfinite(r)) {
            fwhm_drawn = true;
            fwhm_censored = censored;
            const double X1 = xs(l), X2 = xs(r);
            const std::string label = censored ? std::string("FWHM censored (no ") + (s.fwhm_left ? "right" : "left") +
                                                     " half-width point in the range)"
                                               : "FWHM " + short_label(s.fwhm_width ? *s.fwhm_width : r - l);
            w.open("g", {{"class", censored ? "fwhm censored" : "fwhm"}});
            w.text_element("title", {}, censored ? label : "FWHM = " + shortest(s.fwhm_width ? *s.fwhm_width : r - l) +
                                                               "\nfrom x = " + shortest(l) + " to x = " + shortest(r));
            w.leaf("line", {{"x1", px(X1)}, {"y1", px(Y)}, {"x2", px(X2)}, {"y2", px(Y)}, {"stroke", "#ff7f0e"},
                            {"stroke-width", "3"}, {"stroke-opacity", "0.75"}});
            // End stops where a half-width point is; an open end runs out to the range.
            if (s.fwhm_left) w.leaf("line", {{"x1", px(X1)}, {"y1", px(Y - 7)}, {"x2", px(X1)}, {"y2", px(Y + 7)}, {"stroke", "#ff7f0e"}, {"stroke-width", "2"}});
            if (s.fwhm_right) w.leaf("line", {{"x1", px(X2)}, {"y1", px(Y - 7)}, {"x2", px(X2)}, {"y2", px(Y + 7)}, {"stroke", "#ff7f0e"}, {"stroke-width", "2"}});
            w.text_element("text", {{"x", px((X1 + X2) / 2)}, {"y", px(Y + 18)}, {"text-anchor", "middle"}, {"fill", "#b35600"},
                                    {"font-weight", "bold"}},
                           label);
            w.close();
        }
    }

    std::map<std::string, std::size_t> counts;
    std::vector<std::string> order;  // kinds in order of first appearance
    w.open("g", {{"class", "events"}});
    w.newline();
    for (const Event& e : s.events) {
        if (counts[e.kind]++ == 0) order.push_back(e.kind);
        const double X = std::isfinite(e.x) ? xs(e.x) : (e.x > 0 ? main.right : main.left);
        const double Y = std::isfinite(e.S) ? ys(e.S) : (e.S > 0 ? main.top : main.bottom);
        // A non-finite coordinate puts the marker on the panel's edge (nan: the lower left).
        const std::string title = event_title(e);
        marker(w, e.kind, "event " + class_token(e.kind), X, Y, &title);
    }
    w.close();
    w.close();  // main panel

    // ---- legend
    w.open("g", {{"class", "legend"}});
    w.newline();
    double ly = main.top + 10;
    const double lx = main.right + 22;
    auto legend_text = [&](const std::string& t) {
        w.text_element("text", {{"x", px(lx + 26)}, {"y", px(ly)}, {"dominant-baseline", "central"}}, t);
        ly += 22;
    };
    w.leaf("line", {{"x1", px(lx)}, {"y1", px(ly)}, {"x2", px(lx + 18)}, {"y2", px(ly)}, {"stroke", "#222"}, {"stroke-width", "1.5"}});
    legend_text("S(x)");
    std::vector<std::string> kinds;
    for (const Style& st : kStyles)
        if (counts.count(st.kind)) kinds.push_back(st.kind);
    for (const std::string& k : order)
        if (!style_of(k)) kinds.push_back(k);
    for (const std::string& k : kinds) {
        marker(w, k, "legend-marker " + class_token(k), lx + 9, ly, nullptr);
        const Style* st = style_of(k);
        legend_text(std::string(st ? st->label : k.c_str()) + " (" + std::to_string(counts[k]) + ")");
    }
    std::set<std::string> seen;
    for (const HLine& h : hlines) {
        if (!seen.insert(h.cls).second) continue;
        w.leaf("line", {{"x1", px(lx)}, {"y1", px(ly)}, {"x2", px(lx + 18)}, {"y2", px(ly)}, {"stroke", h.colour},
                        {"stroke-width", "1.2"}, {"stroke-dasharray", h.dash}});
        legend_text(h.label);
    }
    if (fwhm_drawn) {
        w.leaf("line", {{"x1", px(lx)}, {"y1", px(ly)}, {"x2", px(lx + 18)}, {"y2", px(ly)}, {"stroke", "#ff7f0e"},
                        {"stroke-width", "3"}, {"stroke-opacity", "0.75"}});
        legend_text(fwhm_censored ? "FWHM (censored)" : "FWHM");
    }
    w.close();

    // ---- the Fourier panel
    if (fourier) {
        const Range fx = drawable(in.evlfour.x, 0.0);
        Range fy = in.evlfour.y;
        fy.add(0.0);
        const Range fyd = drawable(fy, 0.06);
        const Scale fxs(fx.lo, fx.hi, four.left, four.right);
        const Scale fys(fyd.lo, fyd.hi, four.bottom, four.top);
        w.open("g", {{"id", "fourier-panel"}});
        w.newline();
        axes(w, four, fxs, fys, "f", "|F(f)|");
        w.text_element("text", {{"class", "panel-title"}, {"x", px(four.left)}, {"y", px(four.top - 8)}, {"fill", "#444"}},
                       "|F(f)| = sqrt(Re\xC2\xB2 + Im\xC2\xB2) of evlfour (" + plural(in.evlfour.rows, "row", "rows") + ")");
        curve(w, in.evlfour, TableKind::Evlfour, four, fxs, fys, "fourier", "#1f5fa8");
        if (in.evlfour.rows <= 200) {
            // Few rows: show where the table has values.
            read_table(in.evlfour.path, TableKind::Evlfour, false, in.evlfour.columns, [&](const double* row) {
                const double m = drawn_value(TableKind::Evlfour, row);
                if (!std::isfinite(row[0]) || !std::isfinite(m)) return;
                w.open("circle", {{"class", "fourier-point"}, {"cx", px(fxs(row[0]))}, {"cy", px(fys(m))}, {"r", "2.5"},
                                  {"fill", "#1f5fa8"}});
                w.text_element("title", {}, "f = " + shortest(row[0]) + "\n|F| = " + shortest(m));
                w.close();
            });
        }
        w.close();
    }
    w.close();  // svg
}

}  // namespace plot
