// The JSON summary of a run, written once through the document builder.
#include "output/summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "numfmt/numfmt.h"
#include "output/messages.h"

namespace output {

// Runs before each value and settles its separator. After a key there is none, since key() has
// already written the comma and the colon; otherwise this is an array element or the outermost
// value, and all but the first in its container get ", ".
void JsonText::value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_) text_ += ", ";
    first_ = false;
}

// A container is itself a value of the one around it, so value() must see the outer state before
// first_ is set for the inner one.
void JsonText::open(char bracket) {
    value();
    text_ += bracket;
    first_ = true;
}

void JsonText::close(char bracket) {
    text_ += bracket;
    // What was just closed counts as a member of the container around it, so the next sibling
    // there needs a comma. This holds for an empty container too, and is why one flag does instead
    // of a stack of them.
    first_ = false;
}

// Puts the member's comma before the name and leaves after_key_ set for the value that must
// follow. For {"a": 1, "b": 2} the key a finds first_ set and clears it, 1 adds no comma, and the
// key b writes ", ".
void JsonText::key(std::string_view name) {
    if (!first_) text_ += ", ";
    first_ = false;
    quoted(name);
    text_ += ": ";
    after_key_ = true;
}

void JsonText::number(double v) {
    value();
    // JSON has no literal for NaN or the infinities, so these go out as strings; a reader of the
    // summary must expect a string where a number usually stands.
    if (std::isnan(v)) {
        text_ += "\"nan\"";
    } else if (std::isinf(v)) {
        text_ += v > 0 ? "\"inf\"" : "\"-inf\"";
    } else if (v == 0 && std::signbit(v)) {
        text_ += "-0.0";  // "-0" reads as the integer 0 in most JSON readers: keep the sign of a negative zero
    } else {
        char buf[numfmt::kShortestText];
        // shortest returns the end of its text, so the append takes exactly the range from buf to
        // there and needs no terminator.
        text_.append(buf, numfmt::shortest(buf, v));
    }
}

void JsonText::integer(long long v) {
    value();
    text_ += std::to_string(v);
}

void JsonText::string(std::string_view s) {
    value();
    quoted(s);
}

void JsonText::boolean(bool v) {
    value();
    text_ += v ? "true" : "false";
}

void JsonText::null() {
    value();
    text_ += "null";
}

namespace {

// The length of the valid UTF-8 sequence that starts at s[i] (a byte of
// 0x80 or more), 0 when there is none: no overlong form, no surrogate,
// nothing above U+10FFFF (RFC 3629, section 4).
std::size_t utf8_length(std::string_view s, std::size_t i) {
    // Past the end this gives 0, which is no continuation byte and lies in none of the second-byte
    // ranges below. A sequence cut off by the end of s therefore fails by itself, without a length
    // test in each branch.
    auto at = [&](std::size_t j) { return j < s.size() ? static_cast<unsigned char>(s[j]) : 0u; };
    const unsigned c = at(i);
    auto tail = [&](std::size_t j) { return (at(j) & 0xC0u) == 0x80u; };
    // C0 and C1 could only start overlong forms, so the range begins at C2. A continuation byte
    // with no lead before it (80 to BF) matches no branch and ends at the final 0.
    if (c >= 0xC2 && c <= 0xDF) return tail(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned d = at(i + 1);
        // The second byte carries the limits: after E0 it starts at A0, which shuts out overlong
        // forms, and after ED it stops at 9F, which shuts out the surrogates. ED A0 80 would be
        // U+D800 and gives 0.
        const bool second = c == 0xE0 ? (d >= 0xA0 && d <= 0xBF) : c == 0xED ? (d >= 0x80 && d <= 0x9F) : tail(i + 1);
        return second && tail(i + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned d = at(i + 1);
        // After F0 the second byte starts at 90, as anything lower would fit in three bytes; after
        // F4 it stops at 8F, which ends the range at U+10FFFF.
        const bool second = c == 0xF0 ? (d >= 0x90 && d <= 0xBF) : c == 0xF4 ? (d >= 0x80 && d <= 0x8F) : tail(i + 1);
        return second && tail(i + 2) && tail(i + 3) ? 4 : 0;
    }
    return 0;
}

}  // namespace

// Makes the same replacement as JsonText::quoted, but adds no quotes and escapes nothing. Valid
// text comes back unchanged; each bad byte grows to the three bytes of U+FFFD, so the result can
// be longer than the size reserved.
std::string valid_utf8(std::string_view s) {
    std::string text;
    text.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            text += s[i];
            continue;
        }
        const std::size_t n = utf8_length(s, i);
        if (n == 0) text += "\xEF\xBF\xBD";
        else text.append(s.substr(i, n));
        // The loop's own ++i takes the last byte of the sequence. With n = 0 only the one bad byte
        // is passed and the next is tried afresh: E2 82 at the end of s gives two U+FFFD, one for
        // each byte.
        if (n > 1) i += n - 1;
    }
    return text;
}

// A JSON string: the text as UTF-8, each byte that is not part of a valid
// UTF-8 sequence (a file name or a flag in another encoding) as U+FFFD.
void JsonText::quoted(std::string_view s) {
    text_ += '"';
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t n = utf8_length(s, i);
            if (n == 0) text_ += "\xEF\xBF\xBD";
            else text_.append(s.substr(i, n));
            // Steps over all but the last byte of the sequence, which the loop's ++i passes.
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

namespace {

// Members of an object: "name": value.
void number(Document& d, const char* name, double v) {
    d.key(name);
    d.number(v);
}
void integer(Document& d, const char* name, long long v) {
    d.key(name);
    d.integer(v);
}
void string(Document& d, const char* name, std::string_view s) {
    d.key(name);
    d.string(s);
}
// A number that may be missing: the number, or null.
void number_or_null(Document& d, const char* name, bool found, double v) {
    // The key is written in both cases, so the member is there even when its value is missing. v
    // is ignored unless found is set, and callers may pass a field that holds nothing useful.
    d.key(name);
    if (found) d.number(v);
    else d.null();
}

void events(Document& d, const std::vector<analysis::Event>& list) {
    d.key("events");
    d.begin_array();
    for (const analysis::Event& e : list) {
        d.begin_object();
        integer(d, "pass", e.pass);
        string(d, "kind", analysis::kind_info(e.kind).name);
        number(d, "x", e.x);
        number(d, "S", e.S);
        // Kinds without a slope leave the member out instead of writing null.
        if (analysis::kind_info(e.kind).slope) number(d, "dS", e.dS);
        // The members in here exist only for events with a multiplicity. jump and within_rounding
        // are written only when true, so a reader takes their absence as false; x_end appears only
        // for an interval.
        if (e.multiplicity > 0) {  // found by algebra
            integer(d, "multiplicity", e.multiplicity);
            if (e.jump) {
                d.key("jump");
                d.boolean(true);
            }
            if (e.interval) number(d, "x_end", e.x_end);
            if (e.within_rounding) {
                d.key("within_rounding");
                d.boolean(true);
            }
        }
        d.end_object();
    }
    d.end_array();
}

// A point that may be missing: {"x": .., "S": ..} or null.
void point(Document& d, const char* name, const analysis::Point& p) {
    d.key(name);
    // The key is already out, so the null becomes its value and the object around stays well
    // formed.
    if (!p.found) return d.null();
    d.begin_object();
    number(d, "x", p.x);
    number(d, "S", p.S);
    d.end_object();
}

// {"left": .., "right": .., "width": ..}, null for a censored side and then
// for the width.
void width(Document& d, const char* name, bool left_found, double left, bool right_found, double right) {
    d.key(name);
    d.begin_object();
    number_or_null(d, "left", left_found, left);
    number_or_null(d, "right", right_found, right);
    // The difference is formed even when a side is missing, but is then dropped for null. Sides at
    // 2 and 5 give a width of 3; with either one censored there is no width.
    number_or_null(d, "width", left_found && right_found, right - left);
    d.end_object();
}
void width(Document& d, const char* name, const analysis::Width& w) {
    width(d, name, w.left_found, w.left, w.right_found, w.right);
}

// The background, the half height, the peak and the half-width points
// nearest to it.
void half_height(Document& d, const Findings& found) {
    const analysis::HalfHeightResult& r = found.halfheight;
    // The members go straight into the object the caller has open. When nothing was determined,
    // halfheight is null with a reason beside it, and background, peak and fwhm are left out
    // altogether.
    if (!r.determined) {
        d.key("halfheight");
        d.null();
        string(d, "halfheight_reason", halfheight_reason(r));
        return;
    }
    d.key("background");
    d.begin_object();
    number(d, "S", r.background);
    string(d, "how", background_how(r));
    d.end_object();
    number(d, "halfheight", r.half);
    point(d, "peak", r.peak);
    // The width points come from the separate fwhm finding, not from the half-height result that
    // supplies the other members.
    const analysis::FwhmFinding& f = found.fwhm;
    width(d, "fwhm", f.left.found, f.left.x, f.right.found, f.right.x);
}

// An inflection point {"x", "S", "dS"}, or null.
void slope_point(Document& d, const char* name, const analysis::SlopePoint& q) {
    d.key(name);
    if (!q.found) return d.null();
    d.begin_object();
    number(d, "x", q.x);
    number(d, "S", q.S);
    number(d, "dS", q.dS);
    d.end_object();
}

// The peaks (or the dips, with the signs of S: "depth" for the prominence,
// "continuum_depth" for the height, and the equivalent width), with what
// --shoulders, --moments and --merit add.
void peaks(Document& d, const std::vector<analysis::Peak>& list, analysis::Table table, const analysis::Settings& set) {
    // Both tables share this code and the order of members; the flag changes only some names and
    // adds the equivalent width for dips.
    const bool dip = table == analysis::Table::dips;
    d.key(dip ? "dips" : "peaks");
    d.begin_array();
    for (const analysis::Peak& p : list) {
        d.begin_object();
        number(d, "x", p.x);
        number(d, "S", p.S);
        number(d, dip ? "depth" : "prominence", p.prominence);
        number(d, "left_base", p.left_base);
        number(d, "right_base", p.right_base);
        width(d, "width_prominence", p.width_prominence);
        d.key("baseline");
        d.begin_object();
        // The two forms have different members: a constant baseline has its one level, any other
        // the two points of a straight line. A reader tells them apart by whether "constant" is
        // there.
        if (p.constant_baseline) {
            number(d, "constant", p.S0);
        } else {
            number(d, "x0", p.x0);
            number(d, "S0", p.S0);
            number(d, "x1", p.x1);
            number(d, "S1", p.S1);
        }
        d.end_object();
        number(d, dip ? "continuum_depth" : "height", p.height);
        width(d, "fwhm", p.fwhm);
        width(d, "w10", p.w10);
        width(d, "w5", p.w5);
        number_or_null(d, "asymmetry", p.asymmetry_found, p.asymmetry);
        number_or_null(d, "tailing", p.tailing_found, p.tailing);
        number(d, "area", p.area);
        const analysis::PeakExtras& e = p.extras.get();
        if (dip) number_or_null(d, "equivalent_width", e.equivalent_width_found, e.equivalent_width);
        d.key("below_baseline");
        d.boolean(p.below_baseline);
        const analysis::Integration& in = p.integration;
        d.key("integration");
        d.begin_object();
        string(d, "mode", analysis::split_name(in.mode));
        number(d, "start", in.start);
        number(d, "end", in.end);
        // This baseline belongs to the integration: its ends are the limits of the area, so x0 and
        // x1 repeat start and end. It may differ from the peak's own baseline above, and being
        // nested it does not clash with that key.
        d.key("baseline");
        d.begin_object();
        number(d, "x0", in.start);
        number(d, "S0", in.S0);
        number(d, "x1", in.end);
        number(d, "S1", in.S1);
        d.end_object();
        integer(d, "cluster", static_cast<long long>(in.cluster));
        number_or_null(d, "area_percent", in.area_percent_found, in.area_percent);
        number_or_null(d, "valley_ratio", in.valley_ratio_found, in.valley_ratio);
        d.end_object();
        // Each group below depends on its setting alone. A member that is absent was not asked
        // for, while a null means it was asked for and not found.
        if (set.shoulderson) {
            string(d, "kind", e.rider ? "rider" : "peak");
            d.key("shoulders");
            d.begin_array();
            for (const analysis::Shoulder& sh : e.shoulders) {
                d.begin_object();
                number(d, "x", sh.x);
                number(d, "S", sh.S);
                number(d, "dS", sh.dS);
                string(d, "side", sh.tail ? "tail" : "front");
                slope_point(d, "left_inflection", sh.left);
                slope_point(d, "right_inflection", sh.right);
                d.end_object();
            }
            d.end_array();
        }
        if (set.momentson) {
            const analysis::Moments& m = e.moments;
            d.key("moments");
            d.begin_object();
            // m0 is written whatever was found; centroid and variance stand or fall together by
            // one flag, skewness and excess by another.
            number(d, "m0", m.m0);
            number_or_null(d, "centroid", m.found, m.centroid);
            number_or_null(d, "variance", m.found, m.variance);
            number_or_null(d, "skewness", m.shape_found, m.skewness);
            number_or_null(d, "excess", m.shape_found, m.excess);
            d.end_object();
        }
        // Unlike the moments, these have no object of their own: they become members of the peak
        // itself, so their names must differ from all those above.
        if (set.meriton) {
            const analysis::Merit& m = e.merit;
            number_or_null(d, "resolution", m.resolution_found, m.resolution);
            number_or_null(d, "plates", m.plates_found, m.plates);
            number_or_null(d, "retention_factor", m.retention_factor_found, m.retention_factor);
            number_or_null(d, "selectivity", m.selectivity_found, m.selectivity);
            width(d, "tangent_width", m.tangent);
            width(d, "w4_4", m.w4_4);
        }
        d.end_object();
    }
    d.end_array();
}

// The settings of a peak or dip table.
void table_settings(Document& d, analysis::Table table, const analysis::Settings& set) {
    const bool dip = table == analysis::Table::dips;
    d.key(dip ? "dips_table" : "peaks_table");
    d.begin_object();
    string(d, "file", dip ? "evldips" : "evlpeaks");
    number(d, "min_prominence", set.min_prominence);
    string(d, "split", analysis::split_name(set.split));
    number(d, "skim_ratio", set.skim_ratio);
    // A window that is not finite is written as null; number() would make it a string such as
    // "inf".
    number_or_null(d, "window", std::isfinite(set.window), set.window);
    // -HUGE_VAL excludes no finite height, so it is shown as null, meaning that no minimum
    // applies.
    number_or_null(d, "min_height", set.min_height != -HUGE_VAL, set.min_height);
    number(d, "min_distance", set.min_distance);
    number(d, "min_width", set.min_width);
    if (set.shoulderson) {
        d.key("shoulders");
        d.boolean(true);
    }
    if (set.momentson) {
        d.key("moments");
        d.boolean(true);
    }
    if (set.meriton) {
        d.key("merit");
        d.begin_object();
        string(d, "resolution", set.resolution == analysis::Resolution::tangent ? "tangent" : "half");
        number_or_null(d, "t0", set.t0given != 0, set.t0);
        d.end_object();
    }
    d.end_object();
}

}  // namespace

// Emits the whole document in a fixed order through d, which keeps only the separators right: each
// begin needs its end here, and within an object each value its key. The status, warnings, input
// and grid are written for every run; what follows depends on the findings, an interruption and
// the outputs. found may be null, and then the findings are skipped.
void build_summary(Document& d, const SummaryInput& what, const analysis::Settings& set, const Findings* found,
                   const std::vector<std::string>& warnings, int status) {
    d.begin_object();
    string(d, "splinescan", what.version);
    integer(d, "status", status);
    d.key("warnings");
    d.begin_array();
    for (const std::string& w : warnings) d.string(w);
    d.end_array();

    d.key("input");
    d.begin_object();
    d.key("file");
    if (what.from_stdin) d.null();
    else d.string(what.file);
    integer(d, "order", what.order);
    integer(d, "pieces", what.pieces);
    d.key("breakpoints");
    d.begin_array();
    // Only the two ends are listed, not each breakpoint; the number of pieces stands above.
    d.number(what.first);
    d.number(what.last);
    d.end_array();
    integer(d, "repeated_breakpoints", what.repeated);
    // Without a print both members are left out here, whereas the outputs below write null for
    // them.
    if (what.input_print) {
        integer(d, "size", what.input_print->size);
        string(d, "fingerprint", what.input_print->hash);
    }
    d.end_object();

    d.key("grid");
    d.begin_object();
    string(d, "from", what.grid_from);
    integer(d, "points", set.len);
    number(d, "xmin", set.xmin);
    number(d, "xmax", set.xmax);
    number_or_null(d, "step", !set.xfile, set.dx);
    if (set.exact) {
        d.key("exact");
        d.boolean(true);
    }
    d.end_object();

    if (found != nullptr) {
        events(d, found->events);
        // A negative count means there is none to report and leaves the member out; a count of 0
        // is a result and is written. fourier_rows below follows the same rule.
        if (found->extrema >= 0) integer(d, "extrema", found->extrema);
        if (found->area_found) {
            d.key("area");
            d.begin_object();
            number(d, "xmin", found->area.xmin);
            number(d, "xmax", found->area.xmax);
            number(d, "A", found->area.A);
            d.end_object();
        }
        if (found->fourier_rows >= 0) {
            d.key("fourier");
            d.begin_object();
            string(d, "file", "evlfour");
            integer(d, "rows", found->fourier_rows);
            string(d, "precision", set.full_precision ? "shortest" : "%g");
            d.end_object();
        }
        // The step having run is not the same as its having succeeded: a run without a result
        // still writes a null and the reason, and only a step that did not run leaves no trace.
        if (found->halfheight_run) half_height(d, *found);
        // A table that ran and found nothing still gives an empty array and its settings, which
        // sets it apart from one that was not asked for.
        if (found->peaks_run) {
            peaks(d, found->peaks, analysis::Table::peaks, set);
            table_settings(d, analysis::Table::peaks, set);
        }
        if (found->dips_run) {
            peaks(d, found->dips, analysis::Table::dips, set);
            table_settings(d, analysis::Table::dips, set);
        }
    }
    if (what.interrupted != 0) {
        d.key("interrupted");
        d.begin_object();
        string(d, "signal", signal_name(what.interrupted));
        // Null when there are no findings; the step is then given as "end", as it also is when the
        // findings name no step.
        const analysis::Progress* stopped = found != nullptr ? &found->stopped : nullptr;
        string(d, "step", stopped != nullptr && stopped->step != nullptr ? stopped->step : "end");
        integer(d, "points_done", what.points_done);
        integer(d, "points", set.len);
        if (stopped != nullptr && stopped->step != nullptr) {
            // As a std::string the unit is compared by its characters and can be joined with
            // "_done" for the member's name.
            const std::string unit = stopped->unit;
            // Rows have no total here, only the count done. The other units give a pair: 3 of 10
            // pieces become "pieces_done": 3 and "pieces": 10. Any other unit adds nothing; for
            // "points" the two members above already hold these names.
            if (unit == "rows") {
                integer(d, "rows_done", stopped->done);
            } else if (unit == "pieces" || unit == "events" || unit == "maxima" || unit == "minima") {
                integer(d, (unit + "_done").c_str(), stopped->done);
                integer(d, unit.c_str(), stopped->total);
            }
        }
        d.end_object();
    }
    if (!what.outputs.empty()) {
        d.key("outputs");
        d.begin_object();
        for (const SummaryInput::Output& o : what.outputs) {
            d.key(o.name);
            // Three cases are kept apart: null for an output that was not written, an object with
            // its size and fingerprint, and an object with nulls for one that was written but has
            // no print.
            if (!o.written) {
                d.null();
                continue;
            }
            d.begin_object();
            d.key("size");
            if (o.print) d.integer(o.print->size);
            else d.null();
            d.key("fingerprint");
            if (o.print) d.string(o.print->hash);
            else d.null();
            d.end_object();
        }
        d.end_object();
    }
    d.end_object();
}

std::string summary_text(const SummaryInput& what, const analysis::Settings& set, const Findings* found,
                         const std::vector<std::string>& warnings, int status) {
    JsonText json;
    build_summary(json, what, set, found, warnings, status);
    json.text() += '\n';
    // json ends with this function, so its text is moved out instead of copied.
    return std::move(json.text());
}

// Writes the text block by block so that stop can be asked in between; a null stop means never to
// ask. After stopped or failed, the blocks already written remain in the file, so only whole
// promises a complete document. fp is left open for the caller.
Written write_summary(std::FILE* fp, const std::string& text, bool (*stop)(void*), void* context) {
    for (std::size_t at = 0; at < text.size(); at += kSummaryBlock) {
        if (stop != nullptr && stop(context)) return Written::stopped;
        // The last block may be shorter: a text of two and a half blocks takes three rounds, the
        // third with the remaining half.
        const std::size_t size = std::min(kSummaryBlock, text.size() - at);
        // Flushing each block brings out a failure at that block, not at the end, and leaves
        // little in the buffer when stop ends the loop.
        if (std::fwrite(text.data() + at, 1, size, fp) != size || std::fflush(fp) != 0) return Written::failed;
    }
    // For an empty text the loop does not run, and this flush alone decides the result.
    return std::fflush(fp) == 0 ? Written::whole : Written::failed;
}

}  // namespace output
