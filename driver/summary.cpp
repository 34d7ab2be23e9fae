// The JSON summary of a run.
#include "driver/summary.h"

#include <charconv>
#include <cmath>
#include <csignal>

#include "driver/input.h"

namespace driver {

namespace {

// A JSON text built in memory and written once.
class Json {
public:
    void raw(const char* text) { text_ += text; }
    void number(double v) {
        if (std::isnan(v)) return raw("\"nan\"");
        if (std::isinf(v)) return raw(v > 0 ? "\"inf\"" : "\"-inf\"");
        char buf[analysis::kShortestText];
        text_.append(buf, analysis::shortest(buf, v));
    }
    void integer(long long v) { text_ += std::to_string(v); }
    void string(const std::string& s) {
        text_ += '"';
        for (const unsigned char c : s) {
            if (c == '"' || c == '\\') {
                text_ += '\\';
                text_ += static_cast<char>(c);
            } else if (c == '\n') {
                text_ += "\\n";
            } else if (c == '\t') {
                text_ += "\\t";
            } else if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                text_ += buf;
            } else {
                text_ += static_cast<char>(c);
            }
        }
        text_ += '"';
    }
    // Members of an object: "name": value.
    void number(const char* name, double v) {
        key(name);
        number(v);
    }
    void integer(const char* name, long long v) {
        key(name);
        integer(v);
    }
    void string(const char* name, const std::string& s) {
        key(name);
        string(s);
    }
    // "name": as the next member of an object (a comma before all but the first).
    void key(const char* name) {
        if (!first_) text_ += ", ";
        first_ = false;
        string(name);
        text_ += ": ";
    }
    void open(char bracket) {
        text_ += bracket;
        first_ = true;
    }
    void close(char bracket) {
        text_ += bracket;
        first_ = false;
    }
    void item() { key_less(); }
    const std::string& text() const { return text_; }

private:
    void key_less() {
        if (!first_) text_ += ", ";
        first_ = false;
    }
    std::string text_;
    bool first_ = true;
};

const char* kind_name(analysis::Kind kind) {
    switch (kind) {
        case analysis::Kind::crossing: return "crossing";
        case analysis::Kind::maximum: return "maximum";
        case analysis::Kind::minimum: return "minimum";
        case analysis::Kind::inflection: return "inflection";
        case analysis::Kind::halfwidth: return "half-width";
    }
    return "";
}

void events(Json& j, const std::vector<analysis::Event>& list) {
    j.key("events");
    j.open('[');
    for (const analysis::Event& e : list) {
        j.item();
        j.open('{');
        j.integer("pass", e.pass);
        j.string("kind", kind_name(e.kind));
        j.number("x", e.x);
        j.number("S", e.S);
        if (e.kind == analysis::Kind::inflection) {
            j.number("dS", e.dS);
        }
        j.close('}');
    }
    j.close(']');
}

// The peak (the first maximum whose value is the peak value of the half-height
// step) and the half-width points nearest to it on either side.  A side with
// no half-width point is censored: null, and then the width is null too.
void half_height(Json& j, const analysis::Analysis& an) {
    const analysis::Findings& found = an.found;
    if (found.halfheight == analysis::Findings::undetermined) {
        j.key("halfheight");
        j.raw("null");
        j.key("halfheight_reason");
        j.string(an.st.k <= 2       ? "extrema need order 3 or more; this spline has order " + std::to_string(an.st.k)
                 : an.ex.nextremes <= 0 ? "no extremum was found in the first pass"
                                        : "only minima were found in the first pass");
        return;
    }
    j.key("background");
    j.open('{');
    j.number("S", found.background);
    j.string("how", found.how);
    j.close('}');
    j.number("halfheight", found.half);
    const analysis::Event* peak = nullptr;
    for (const analysis::Event& e : found.events)
        if (e.pass == 1 && e.kind == analysis::Kind::maximum && e.S == an.ex.maxmax) {
            peak = &e;
            break;
        }
    j.key("peak");
    if (peak == nullptr) {
        j.raw("null");
    } else {
        j.open('{');
        j.number("x", peak->x);
        j.number("S", peak->S);
        j.close('}');
    }
    const analysis::Event* left = nullptr;
    const analysis::Event* right = nullptr;
    if (peak != nullptr) {
        for (const analysis::Event& e : found.events) {
            if (e.kind != analysis::Kind::halfwidth) continue;
            if (e.x < peak->x && (left == nullptr || e.x > left->x)) left = &e;
            if (e.x > peak->x && (right == nullptr || e.x < right->x)) right = &e;
        }
    }
    j.key("fwhm");
    j.open('{');
    j.key("left");
    left ? j.number(left->x) : j.raw("null");
    j.key("right");
    right ? j.number(right->x) : j.raw("null");
    j.key("width");
    left && right ? j.number(right->x - left->x) : j.raw("null");
    j.close('}');
}

}  // namespace

long long fourier_row_count(const analysis::Settings& set) {
    long long rows = 0;
    for (double f = set.fmin; set.fmax >= f; f = f + set.fstep) ++rows;
    return rows;
}

bool write_summary(std::FILE* fp, const SummaryInput& what, const analysis::Settings& set,
                   const analysis::Analysis* an, const std::vector<std::string>& warnings, int status) {
    Json j;
    j.open('{');
    j.string("splinescan", kVersion);
    j.integer("status", status);
    j.key("warnings");
    j.open('[');
    for (const std::string& w : warnings) {
        j.item();
        j.string(w);
    }
    j.close(']');

    j.key("input");
    j.open('{');
    j.key("file");
    what.from_stdin ? j.raw("null") : j.string(what.file);
    j.integer("order", what.order);
    j.integer("pieces", what.pieces);
    j.key("breakpoints");
    j.open('[');
    j.item();
    j.number(what.first);
    j.item();
    j.number(what.last);
    j.close(']');
    j.integer("repeated_breakpoints", what.repeated);
    j.close('}');

    j.key("grid");
    j.open('{');
    j.string("from", what.grid_from);
    j.integer("points", set.len);
    j.number("xmin", set.xmin);
    j.number("xmax", set.xmax);
    j.key("step");
    set.xfile ? j.raw("null") : j.number(set.dx);
    j.close('}');

    if (an != nullptr) {
        events(j, an->found.events);
        if (an->found.extrema >= 0) {
            j.integer("extrema", an->found.extrema);
        }
        if (an->found.area) {
            j.key("area");
            j.open('{');
            j.number("xmin", an->found.area_xmin);
            j.number("xmax", an->found.area_xmax);
            j.number("A", an->found.A);
            j.close('}');
        }
        if (what.fourier_rows >= 0) {
            j.key("fourier");
            j.open('{');
            j.string("file", "evlfour");
            j.integer("rows", what.fourier_rows);
            j.close('}');
        }
        if (an->found.halfheight != analysis::Findings::not_run) half_height(j, *an);
    }
    if (what.interrupted != 0) {
        j.key("interrupted");
        j.open('{');
        j.string("signal", what.interrupted == SIGINT ? "SIGINT" : "SIGTERM");
        j.integer("points_done", what.points_done);
        j.integer("points", set.len);
        j.close('}');
    }
    j.close('}');
    j.raw("\n");
    const std::string& text = j.text();
    return std::fwrite(text.data(), 1, text.size(), fp) == text.size() && std::fflush(fp) == 0;
}

}  // namespace driver
