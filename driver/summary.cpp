// The JSON summary of a run.
#include "driver/summary.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstring>

#include "driver/input.h"

namespace driver {

namespace {

// A JSON text built in memory and written once.
class Json {
public:
    // Appends text exactly as given, with no escaping and no comma. A caller writing a value first
    // calls key or item, which place the separator.
    void raw(const char* text) { text_ += text; }
    // The value alone, for an array element or after key. The two special cases come first because
    // JSON has no literal for them, so a reader must accept a string here as well as a number.
    void number(double v) {
        if (std::isnan(v)) return raw("\"nan\"");
        if (std::isinf(v)) return raw(v > 0 ? "\"inf\"" : "\"-inf\"");
        // "-0" reads as the integer 0 in most JSON readers: keep the sign of a negative zero.
        if (v == 0 && std::signbit(v)) return raw("-0.0");
        char buf[numfmt::kShortestText];
        text_.append(buf, numfmt::shortest(buf, v));
    }
    void integer(long long v) { text_ += std::to_string(v); }
    // A JSON string: the text as UTF-8, each byte that is not part of a valid
    // UTF-8 sequence (a file name or a flag in another encoding) as U+FFFD.
    void string(const std::string& s) {
        text_ += '"';
        for (std::size_t i = 0; i < s.size(); ++i) {
            // Plain char may be signed. Without the cast a byte such as 0xC3 could be negative,
            // fail the test for 0x80 and be taken for a control character further down.
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c >= 0x80) {
                // A zero length replaces this one byte only, and the scan resumes at the next. The
                // bytes C3 28 thus give U+FFFD followed by "(", because 28 is no continuation
                // byte.
                const std::size_t n = utf8_length(s, i);
                if (n == 0) text_ += "\xEF\xBF\xBD";
                else text_.append(s, i, n);
                // The loop's own ++i accounts for one byte of the sequence. The test keeps n == 0
                // out: n - 1 would wrap, the ++i would bring i back to the same byte, and the loop
                // would not end.
                if (n > 1) i += n - 1;
                continue;
            }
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
        // One flag serves all nesting levels, so no stack is needed: open sets it for the new
        // container, and close clears it because the enclosing container then holds at least the
        // one just closed.
        if (!first_) text_ += ", ";
        first_ = false;
        // This is the one-argument overload, so names are quoted and escaped like values.
        string(name);
        text_ += ": ";
    }
    // Writes no comma itself. A nested container needs key or item called before it, and only the
    // outermost object goes without.
    void open(char bracket) {
        text_ += bracket;
        first_ = true;
    }
    // Clearing the flag matters for an empty container too: after "warnings": [] the next key
    // still has to begin with a comma.
    void close(char bracket) {
        text_ += bracket;
        first_ = false;
    }
    // Call before each array element, the first included: there it writes nothing but clears the
    // flag, so that the second element gets its comma.
    void item() { key_less(); }
    const std::string& text() const { return text_; }

private:
    // The length of the valid UTF-8 sequence that starts at s[i] (a byte of
    // 0x80 or more), 0 when there is none: no overlong form, no surrogate,
    // nothing above U+10FFFF (RFC 3629, section 4).
    static std::size_t utf8_length(const std::string& s, std::size_t i) {
        // Past the end this yields 0, which is no continuation byte, so a sequence cut off by the
        // end of the string is rejected without reading beyond it.
        auto at = [&](std::size_t j) { return j < s.size() ? static_cast<unsigned char>(s[j]) : 0u; };
        const unsigned c = at(i);
        auto tail = [&](std::size_t j) { return (at(j) & 0xC0u) == 0x80u; };
        // The range starts at C2 because C0 and C1 could only begin overlong forms of ASCII
        // characters.
        if (c >= 0xC2 && c <= 0xDF) return tail(i + 1) ? 2 : 0;
        if (c >= 0xE0 && c <= 0xEF) {
            const unsigned d = at(i + 1);
            // The second byte carries the extra limits. After E0, anything below A0 would be
            // overlong; after ED, anything above 9F would be a surrogate, as ED A0 80 would decode
            // to U+D800.
            const bool second = c == 0xE0 ? (d >= 0xA0 && d <= 0xBF) : c == 0xED ? (d >= 0x80 && d <= 0x9F) : tail(i + 1);
            return second && tail(i + 2) ? 3 : 0;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            const unsigned d = at(i + 1);
            // F0 90 80 80 is U+10000, the first code point that needs four bytes, and F4 8F BF BF
            // is U+10FFFF, the last one allowed. The two special ranges cut at these ends.
            const bool second = c == 0xF0 ? (d >= 0x90 && d <= 0xBF) : c == 0xF4 ? (d >= 0x80 && d <= 0x8F) : tail(i + 1);
            return second && tail(i + 2) && tail(i + 3) ? 4 : 0;
        }
        // Reached by a continuation byte with no lead before it, by C0 and C1, and by F5 to FF.
        return 0;
    }
    void key_less() {
        if (!first_) text_ += ", ";
        first_ = false;
    }
    std::string text_;
    bool first_ = true;
};

// An empty list still gives "events": [], so the member is present whenever there is an analysis.
void events(Json& j, const std::vector<analysis::Event>& list) {
    j.key("events");
    j.open('[');
    for (const analysis::Event& e : list) {
        j.item();
        j.open('{');
        j.integer("pass", e.pass);
        j.string("kind", analysis::kind_info(e.kind).name);
        j.number("x", e.x);
        j.number("S", e.S);
        if (analysis::kind_info(e.kind).slope) j.number("dS", e.dS);
        // With a multiplicity of 0 none of the members below is written, whatever the flags hold.
        // The two flags appear only when true, so a reader takes their absence as false.
        if (e.multiplicity > 0) {  // found by algebra
            j.integer("multiplicity", e.multiplicity);
            if (e.jump) {
                j.key("jump");
                j.raw("true");
            }
            if (e.interval) j.number("x_end", e.x_end);
            if (e.within_rounding) {
                j.key("within_rounding");
                j.raw("true");
            }
        }
        j.close('}');
    }
    j.close(']');
}

// A point that may be missing: {"x": .., "S": ..} or null.
void point(Json& j, const char* name, const analysis::Point& p) {
    // The name goes out before the test, so a missing point is still a member, with null as its
    // value.
    j.key(name);
    if (!p.found) return j.raw("null");
    j.open('{');
    j.number("x", p.x);
    j.number("S", p.S);
    j.close('}');
}

// The background, the half height, the peak and the half-width points
// nearest to it.  A side with no half-width point is censored: null, and
// then the width is null too.
void half_height(Json& j, const analysis::Findings& found) {
    // Here only the null and its reason are written; background, peak and fwhm are absent. A
    // reader should test halfheight for null before looking for them.
    if (found.halfheight == analysis::Findings::undetermined) {
        j.key("halfheight");
        j.raw("null");
        j.string("halfheight_reason", found.halfheight_reason);
        return;
    }
    j.key("background");
    j.open('{');
    j.number("S", found.background);
    j.string("how", found.how);
    j.close('}');
    j.number("halfheight", found.half);
    point(j, "peak", found.peak);
    j.key("fwhm");
    j.open('{');
    j.key("left");
    // The key is already in the text, so both branches must write a value, or the object would be
    // malformed. The same holds for the other conditional values below.
    found.left.found ? j.number(found.left.x) : j.raw("null");
    j.key("right");
    found.right.found ? j.number(found.right.x) : j.raw("null");
    j.key("width");
    // With left at 1.5 and right at 4 the width is 2.5.
    found.left.found && found.right.found ? j.number(found.right.x - found.left.x) : j.raw("null");
    j.close('}');
}

// {"left": .., "right": .., "width": ..}, null for a censored side.
void width(Json& j, const char* name, const analysis::Width& w) {
    j.key(name);
    j.open('{');
    j.key("left");
    w.left_found ? j.number(w.left) : j.raw("null");
    j.key("right");
    w.right_found ? j.number(w.right) : j.raw("null");
    j.key("width");
    w.found() ? j.number(w.width()) : j.raw("null");
    j.close('}');
}

// An empty list gives "peaks": [], which tells a search that found nothing from one that was not
// run, where summary_text leaves the member out.
void peaks(Json& j, const std::vector<analysis::Peak>& list) {
    j.key("peaks");
    j.open('[');
    for (const analysis::Peak& p : list) {
        j.item();
        j.open('{');
        j.number("x", p.x);
        j.number("S", p.S);
        j.number("prominence", p.prominence);
        j.number("left_base", p.left_base);
        j.number("right_base", p.right_base);
        width(j, "width_prominence", p.width_prominence);
        j.key("baseline");
        j.open('{');
        // The baseline takes one of two shapes, told apart by member names: a single constant
        // level, or the two end points of a line.
        if (p.constant_baseline) {
            j.number("constant", p.S0);
        } else {
            j.number("x0", p.x0);
            j.number("S0", p.S0);
            j.number("x1", p.x1);
            j.number("S1", p.S1);
        }
        j.close('}');
        j.number("height", p.height);
        width(j, "fwhm", p.fwhm);
        width(j, "w10", p.w10);
        width(j, "w5", p.w5);
        j.key("asymmetry");
        p.asymmetry_found ? j.number(p.asymmetry) : j.raw("null");
        j.key("tailing");
        p.tailing_found ? j.number(p.tailing) : j.raw("null");
        j.number("area", p.area);
        j.close('}');
    }
    j.close(']');
}

}  // namespace

// Any value other than the first two yields "SIGTERM", 0 included, so callers test for an
// interruption first, as summary_text does.
const char* signal_name(int signal) {
    return signal == SIGHUP ? "SIGHUP" : signal == SIGINT ? "SIGINT" : "SIGTERM";
}

// The unit is compared only once step is known to be non-null. A stop counted in "rows" on a grid
// of 2001 points gives 2001; one counted in "grid points" gives walked.
long long points_done(const analysis::Progress& stopped, long long walked, int points) {
    return stopped.step != nullptr && std::strcmp(stopped.unit, "grid points") == 0 ? walked : points;
}

std::string stopped_where(const analysis::Progress& p, int points) {
    if (p.step == nullptr) return "after the last step of the run";
    // Copied to std::string so that the comparisons below are of text, not of pointer values.
    const std::string step = p.step, unit = p.unit;
    // A step name not listed falls through to the half-height wording, so a new step needs its own
    // line here.
    const char* what = step == "first_pass"        ? "the first pass"
                       : step == "half_width_pass" ? "the half-width pass"
                       : step == "fourier"         ? "the Fourier table"
                       : step == "peaks"           ? "the peak table"
                       : step == "area"            ? "the area"
                       : step == "count_extrema"   ? "the count of extrema"
                                                   : "the half-height step";
    char text[256];
    // The unit selects the sentence. For grid points the total is the points argument, not
    // p.total, and an unmatched unit means the step had not begun.
    if (unit == "grid points")
        std::snprintf(text, sizeof text, "in %s after %lld of %d grid points", what, p.done, points);
    else if (unit == "rows")
        std::snprintf(text, sizeof text, "in %s after %lld row%s", what, p.done, p.done == 1 ? "" : "s");
    else if (unit == "pieces")
        std::snprintf(text, sizeof text, "in %s, searching the %s, after %lld of %lld pieces", what,
                      step == "peaks" ? "extrema" : "exact events", p.done, p.total);
    else if (unit == "events")
        std::snprintf(text, sizeof text, "in %s after reporting %lld of its %lld exact events", what, p.done, p.total);
    else if (unit == "maxima")
        std::snprintf(text, sizeof text, "in %s after %lld of %lld maxima", what, p.done, p.total);
    else  // stopped before the step began
        std::snprintf(text, sizeof text, "before %s", what);
    return text;
}

std::string summary_text(const SummaryInput& what, const analysis::Settings& set, const analysis::Analysis* an,
                         const std::vector<std::string>& warnings, int status) {
    // Sections are appended in document order. A result that was not computed is mostly left out
    // altogether, while null marks a value that is missing inside a section that is present.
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
    // Standard input is given as null rather than as an empty name.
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
    if (what.input_print) {
        j.integer("size", what.input_print->size);
        j.string("fingerprint", what.input_print->hash);
    }
    j.close('}');

    j.key("grid");
    j.open('{');
    j.string("from", what.grid_from);
    j.integer("points", set.len);
    j.number("xmin", set.xmin);
    j.number("xmax", set.xmax);
    j.key("step");
    set.xfile ? j.raw("null") : j.number(set.dx);
    if (set.exact) {
        j.key("exact");
        j.raw("true");
    }
    j.close('}');

    if (an != nullptr) {
        events(j, an->found.events);
        // A negative count means there is no result to report; 0 is a genuine count and is
        // written. The Fourier row count below follows the same convention.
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
        if (an->found.fourier_rows >= 0) {
            j.key("fourier");
            j.open('{');
            j.string("file", "evlfour");
            j.integer("rows", an->found.fourier_rows);
            j.string("precision", set.full_precision ? "shortest" : "%g");
            j.close('}');
        }
        // Three states: not_run writes nothing, undetermined writes null with a reason, and the
        // rest write the full set of members.
        if (an->found.halfheight != analysis::Findings::not_run) half_height(j, an->found);
        if (an->found.peaks_run) {
            peaks(j, an->found.peaks);
            j.key("peaks_table");
            j.open('{');
            j.string("file", "evlpeaks");
            j.number("min_prominence", set.min_prominence);
            j.close('}');
        }
    }
    // Outside the block for an, since a signal can end the run before there is an analysis. The
    // pointer below is then null and the step reads "end", as it does when no step was recorded.
    if (what.interrupted != 0) {
        j.key("interrupted");
        j.open('{');
        j.string("signal", signal_name(what.interrupted));
        const analysis::Progress* stopped = an != nullptr ? &an->found.stopped : nullptr;
        j.string("step", stopped != nullptr && stopped->step != nullptr ? stopped->step : "end");
        j.integer("points_done", what.points_done);
        j.integer("points", set.len);
        if (stopped != nullptr && stopped->step != nullptr) {
            // Grid points add nothing here, because points_done and points already give that
            // progress. Rows have only a count done, without a total.
            const std::string unit = stopped->unit;
            if (unit == "rows") {
                j.integer("rows_done", stopped->done);
            } else if (unit == "pieces" || unit == "events" || unit == "maxima") {
                // The unit names both members: 12 of 40 pieces gives "pieces_done": 12, "pieces":
                // 40.
                j.integer((unit + "_done").c_str(), stopped->done);
                j.integer(unit.c_str(), stopped->total);
            }
        }
        j.close('}');
    }
    if (!what.outputs.empty()) {
        j.key("outputs");
        j.open('{');
        for (const SummaryInput::Output& o : what.outputs) {
            j.key(o.name);
            // Null for the whole entry means not written by this run. A file that was written but
            // has no fingerprint gets an object whose two members are null instead.
            if (!o.written) {
                j.raw("null");
                continue;
            }
            j.open('{');
            j.key("size");
            o.print ? j.integer(o.print->size) : j.raw("null");
            j.key("fingerprint");
            o.print ? j.string(o.print->hash) : j.raw("null");
            j.close('}');
        }
        j.close('}');
    }
    j.close('}');
    j.raw("\n");
    return j.text();
}

// Leaves fp open for the caller to close. After failed or stopped, the file may hold the first
// part of the text.
Written write_summary(std::FILE* fp, const std::string& text, bool (*stop)(void*), void* context) {
    for (std::size_t at = 0; at < text.size(); at += kSummaryBlock) {
        // Asked before the first block as well, so stopped can mean that nothing was written. It
        // is not asked after the last block: a text written to its end counts as whole.
        if (stop != nullptr && stop(context)) return Written::stopped;
        // The last block is usually shorter: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
        const std::size_t size = std::min(kSummaryBlock, text.size() - at);
        // Flushing per block hands the bytes to the system before stop is asked again, and makes a
        // write error show at the block that met it.
        if (std::fwrite(text.data() + at, 1, size, fp) != size || std::fflush(fp) != 0) return Written::failed;
    }
    return std::fflush(fp) == 0 ? Written::whole : Written::failed;
}

}  // namespace driver
