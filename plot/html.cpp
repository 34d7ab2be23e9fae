/*
 * Gathers the curve, events, levels, peaks and measured points of a run into one JSON text and
 * writes it into the page template with the title, style and script. write_page calls curve_data,
 * event_data, peak_data and point_data in turn; each appends its keys to the same Json and may add
 * sentences to the same notes list, so the notes are written after them. Long curves and point
 * sets go through PolylineThinner, too many events through the slots of event_data, both over the
 * full x range. Nothing reaches the output before the JSON text is complete in memory.
 */
#include "plot/html.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>

#include "plot/chart.h"
#include "plot/table.h"
#include "plot/xml.h"

namespace plot {

namespace resource {
// A const at namespace scope is local to its own source unless declared extern, so the extern here
// is what ties these names to the texts built into the program.
extern const std::string_view k_html;
extern const std::string_view k_css;
extern const std::string_view k_js;
}  // namespace resource

std::string_view page_template() { return resource::k_html; }
std::string_view page_style() { return resource::k_css; }
std::string_view page_script() { return resource::k_js; }

namespace {

// ---- JSON out ---------------------------------------------------------------

// A JSON text built in memory; strings are escaped so that the text can stand
// inside a <script> element: '<', '>' and '&' as \u escapes, and so are the
// line separators U+2028 and U+2029; bytes that are not UTF-8 become U+FFFD.
class Json {
public:
    // The text is also the only state: comma() decides from its last character, so whatever is
    // appended here directly must leave an ending that comma() reads rightly.
    std::string text;

    // Each value, and each key, is put after a comma where one is due.
    Json& raw(std::string_view s) {
        comma();
        text.append(s);
        return *this;
    }
    Json& str(std::string_view s) {
        comma();
        text += '"';
        for (std::size_t i = 0; i < s.size();) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c >= 0x80) {
                // A length of 0 means that no well-formed sequence starts at i: one byte is
                // replaced and the scan resumes at the very next byte, so a valid character after
                // a stray byte is kept.
                const std::size_t n = utf8_length(s, i);
                if (n == 0) {
                    text += "\\ufffd";
                    ++i;
                } else if (n == 3 && s.compare(i, 3, "\xE2\x80\xA8") == 0) {
                    text += "\\u2028", i += 3;
                } else if (n == 3 && s.compare(i, 3, "\xE2\x80\xA9") == 0) {
                    text += "\\u2029", i += 3;
                } else {
                    text.append(s, i, n);
                    i += n;
                }
                // i already stands behind the sequence; the switch and the ++i below are for
                // single bytes under 0x80.
                continue;
            }
            switch (c) {
                case '"': text += "\\\""; break;
                case '\\': text += "\\\\"; break;
                case '\n': text += "\\n"; break;
                case '<': text += "\\u003c"; break;
                case '>': text += "\\u003e"; break;
                case '&': text += "\\u0026"; break;
                default:
                    if (c < 0x20) {
                        char buf[8];
                        std::snprintf(buf, sizeof buf, "\\u%04x", c);
                        text += buf;
                    } else {
                        text += static_cast<char>(c);
                    }
            }
            ++i;
        }
        text += '"';
        return *this;
    }
    // A number as the summary writes it: the shortest text, or "inf", "-inf", "nan".
    Json& number(double v) {
        // JSON has no literal for infinities and NaN, so they go out as strings. NaN is tested
        // first because it also fails v > 0 and would otherwise come out as -inf.
        if (std::isfinite(v)) return raw(shortest(v));
        return str(std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf");
    }
    // An absent value becomes null, which keeps it apart from a value that is NaN.
    Json& number(const std::optional<double>& v) { return v ? number(*v) : raw("null"); }
    Json& count(std::size_t n) { return raw(std::to_string(n)); }
    // The key goes through str(), which also sets the comma before it; the colon left as the last
    // character then keeps comma() from setting one before the value.
    Json& key(std::string_view k) {
        str(k);
        text += ':';
        return *this;
    }
    Json& open(char c) {
        comma();
        text += c;
        return *this;
    }
    // No comma() here: the bracket follows the last element directly.
    Json& close(char c) {
        text += c;
        return *this;
    }

    // The doubles as their little-endian bytes in base64.
    Json& doubles(const std::vector<double>& v) {
        static const char* const kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        comma();
        text += '"';
        // Eight bytes take 8 * 4 / 3 = 32 / 3 characters; the extra 8 leave room for rounding,
        // padding and the closing quote.
        text.reserve(text.size() + v.size() * 32 / 3 + 8);
        unsigned char bytes[3];
        int have = 0;
        // Writes one group of four characters from n bytes. With n = 2 the third byte counts as 0
        // and the last character is =; with n = 1 the last two are ==, whatever an earlier group
        // left in bytes.
        auto flush = [&](int n) {
            const std::uint32_t w = (std::uint32_t{bytes[0]} << 16) | (std::uint32_t{n > 1 ? bytes[1] : 0u} << 8) |
                                    std::uint32_t{n > 2 ? bytes[2] : 0u};
            text += kDigits[(w >> 18) & 63];
            text += kDigits[(w >> 12) & 63];
            text += n > 1 ? kDigits[(w >> 6) & 63] : '=';
            text += n > 2 ? kDigits[w & 63] : '=';
        };
        // The bytes are packed in threes across the borders of the doubles, since have carries
        // over from one to the next; only the end of the whole array is padded. A single 1.0 has
        // the bytes 00 00 00 00 00 00 f0 3f and gives AAAAAAAA8D8=.
        for (const double d : v) {
            // Shifting the value gives the lowest byte first, independent of the machine's own
            // byte order.
            const std::uint64_t u = std::bit_cast<std::uint64_t>(d);
            for (int b = 0; b < 8; ++b) {
                bytes[have++] = static_cast<unsigned char>(u >> (8 * b));
                if (have == 3) flush(3), have = 0;
            }
        }
        if (have > 0) flush(have);
        text += '"';
        return *this;
    }

private:
    void comma() {
        // At the very start and after an opening bracket or a colon nothing is due; otherwise a
        // value has just ended. A string value ends in its quote mark, so a text whose own last
        // character is a colon is not mistaken for a key.
        if (!text.empty() && text.back() != '[' && text.back() != '{' && text.back() != ':') text += ',';
    }
};

// plural(1, "row", "rows") gives "1 row"; 0 takes the plural form.
std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Points of a curve thinned per column of the range [lo, hi] as the picture
// thins them; a break of the line is a NaN pair.
struct Polyline {
    // The two are filled in step, so they have the same length, breaks included.
    std::vector<double> x, y;
};

// Collects the output of a Thinner into a Polyline. The sink captures this, so an object must stay
// where it was built: a copied or moved one would go on filling the line of the old object.
// finish() is for one call at the end, as it moves the line out.
class PolylineThinner {
public:
    PolylineThinner(double lo, double hi)
        : scale_(lo, hi, 0.0, static_cast<double>(kColumns)),
          thin_(scale_, 0.0, kColumns, [this](double x, double y, bool start) {
              // A new piece is parted from earlier points by a NaN pair; the first piece needs
              // none. A piece with x = 1, 3 followed by one with x = 7 gives x = 1, 3, NaN, 7.
              if (start && !line_.x.empty()) line_.x.push_back(std::nan("")), line_.y.push_back(std::nan(""));
              line_.x.push_back(x);
              line_.y.push_back(y);
          }) {}
    void add(double x, double y) { thin_.add(x, y); }
    Polyline finish() {
        // Without this call the last run would stay inside the Thinner and be missing from the
        // line.
        thin_.finish();
        return std::move(line_);
    }

private:
    // scale_ must stay declared before thin_: members are built in the order of declaration, and
    // thin_ is built from scale_.
    Scale scale_;
    Polyline line_;
    Thinner thin_;
};

// ---- the curve ---------------------------------------------------------------

// The third number of every row of evlres (S'); empty when a row has fewer.
std::vector<double> read_slopes(const std::string& path) {
    // All or nothing: one row that cannot be scanned or has fewer than three numbers empties the
    // result, so the caller gets no slopes shifted against their rows. A file that cannot be
    // opened gives an empty result too.
    std::vector<double> out;
    LineReader reader;
    if (!reader.open(path)) return out;
    std::string_view line;
    double row[3];
    FieldScan scan;
    while (reader.next(line) == LineReader::Result::Line) {
        if (!scan_fields(line, 3, row, false, scan) || scan.fields < 3) return {};
        out.push_back(row[2]);
    }
    return out;
}

// Takes the first source that serves: the pp form if its numbers fit, else a polyline sampled from
// the pp form, else the rows of evlres, else nothing. The key "from" tells the script which kind
// it got: pp, table or none.
void curve_data(Json& j, const PictureInput& in, const RunSpline& sp, const Range& full, std::vector<std::string>& notes) {
    j.key("curve").open('{');
    // l pieces of order k hold l + 1 breakpoints and l * k coefficients, together l * (k + 1) + 1
    // numbers. With order 4 the limit of 600000 admits 119999 pieces (599996 numbers); one more
    // makes 600001. The cast comes first so that the product is formed in size_t.
    if (sp.pp && static_cast<std::size_t>(sp.pp->pieces()) * (sp.pp->order() + 1) + 1 <= kMaxPpNumbers) {
        const PpForm& pp = *sp.pp;
        j.key("from").str("pp").key("order").count(pp.order()).key("pieces").count(pp.pieces());
        j.key("file").str(sp.path);
        j.key("brek").doubles(pp.breakpoints()).key("coef").doubles(pp.coefficients());
        j.close('}');
        return;
    }
    if (sp.pp) {
        // Too many numbers for the page: the curve at four points a piece, thinned.
        const PpForm& pp = *sp.pp;
        const std::vector<double>& brek = pp.st.brek;  // brek[1..l+1]
        PolylineThinner thin(full.lo, full.hi);
        // The right end of a piece is the start of the next and is not sampled twice; only the
        // last breakpoint needs its own add() after the loop. A piece from 0 to 2 is sampled at 0,
        // 0.5, 1 and 1.5.
        for (int i = 1; i <= pp.pieces(); ++i) {
            const double a = brek[static_cast<std::size_t>(i)], b = brek[static_cast<std::size_t>(i) + 1];
            for (int q = 0; q < 4; ++q) {
                const double x = a + (b - a) * (q / 4.0);
                thin.add(x, pp.value(x));
            }
        }
        const double last = brek[static_cast<std::size_t>(pp.pieces()) + 1];
        thin.add(last, pp.value(last));
        const Polyline line = thin.finish();
        notes.push_back("The spline has " + plural(static_cast<std::size_t>(pp.pieces()), "piece", "pieces") + " of order " +
                        std::to_string(pp.order()) + ", more than the page holds as a pp form (" +
                        std::to_string(kMaxPpNumbers) + " numbers): the curve is a polyline of the values at four points a "
                        "piece, thinned per 1/" + std::to_string(kColumns) +
                        " of the range, so a zoom shows no finer detail than that.");
        // "points" is the length of the arrays, NaN pairs included. dS is null because the thinned
        // line carries no slopes.
        j.key("from").str("table").key("points").count(line.x.size());
        j.key("x").doubles(line.x).key("S").doubles(line.y).key("dS").raw("null");
        j.close('}');
        return;
    }
    // From here on there is no pp form, and why_not goes into the notes as the reason.
    if (!in.evlres.present || in.evlres.rows == 0) {
        notes.push_back("No curve: " + sp.why_not + ", and evlres has no row.");
        j.key("from").str("none").close('}');
        return;
    }
    // evlres: every row when they are few, else thinned.
    std::vector<double> x, S, dS;
    // A table with fewer than three columns is not opened a second time for slopes.
    const bool slope = in.evlres.columns >= 3;
    if (in.evlres.rows <= kMaxPoints) {
        std::size_t rows = 0;
        read_table_rows(in.evlres.path, TableKind::Evlres, false, in.evlres.columns, [&](const double* row) {
            ++rows;
            x.push_back(row[0]);
            S.push_back(row[1]);
        });
        if (slope) {
            // The third column, read on its own (the rows are read two numbers at a time).
            dS = read_slopes(in.evlres.path);
            // Slopes belong to their rows by position alone, so with a different count they cannot
            // be matched and the page gets null instead.
            if (dS.size() != x.size()) dS.clear();
        }
        // The survey counted the rows earlier; another count now means that the file was written
        // to in between. The 2 becomes the exit status of the program.
        if (rows != in.evlres.rows)
            throw Failure{2, in.evlres.path + " changed while it was read; draw it again when the run has ended"};
        notes.push_back("The curve is drawn from evlres (" + plural(in.evlres.rows, "row", "rows") +
                        ", a straight line between rows), not from the pp form: " + sp.why_not + ".");
    } else {
        PolylineThinner thin(full.lo, full.hi);
        read_table_rows(in.evlres.path, TableKind::Evlres, false, in.evlres.columns,
                        [&](const double* row) { thin.add(row[0], row[1]); });
        Polyline line = thin.finish();
        x = std::move(line.x);
        S = std::move(line.y);
        notes.push_back("The curve is drawn from evlres (" + plural(in.evlres.rows, "row", "rows") + ", thinned per 1/" +
                        std::to_string(kColumns) + " of the range), not from the pp form: " + sp.why_not + ".");
    }
    j.key("from").str("table").key("points").count(x.size());
    j.key("x").doubles(x).key("S").doubles(S);
    j.key("dS");
    if (!dS.empty()) j.doubles(dS);
    else j.raw("null");
    j.close('}');
}

// ---- the events ---------------------------------------------------------------

struct KindEvents {
    std::string kind;
    // How many the run had. x.size() is how many are held, and the page is given both.
    std::size_t count = 0;
    bool slope = false;  // dS held (inflection points)
    std::vector<double> x, S, dS;
};

// Reads the events as a stream and files them by kind: all of them or, when they are too many, up
// to three per kind and column. The arrays of a kind run in step, so a missing dS is stored as NaN
// to keep the places aligned.
void event_data(Json& j, const PictureInput& in, const Range& full, std::vector<std::string>& notes) {
    const EventStats& ev = in.summary.events;
    std::vector<KindEvents> kinds(ev.kinds.size());
    std::map<std::string, std::size_t> index;
    for (std::size_t k = 0; k < ev.kinds.size(); ++k) {
        kinds[k].kind = ev.kinds[k];
        kinds[k].count = ev.counts.at(ev.kinds[k]);
        index[ev.kinds[k]] = k;
    }
    // Events of other kinds are not drawn, so they do not use up the limit.
    const bool all = ev.total - ev.other_events <= kMaxEvents;
    // Beyond kMaxEvents: per kind and column the first, the lowest and the highest.
    const std::size_t columns = std::max<std::size_t>(1, kMaxEvents / (3 * std::max<std::size_t>(1, kinds.size())));
    // index is the event's place in the stream; it shows whether two kept events are the same one
    // and restores their order. The column count above keeps three events per slot within the
    // limit: five kinds give 200000 / 15 = 13333 columns and at most 199995 events. Its inner max
    // avoids a division by zero when there are no kinds.
    struct Kept {
        std::size_t index;
        double x, S, dS;
        bool slope;
    };
    struct Slot {
        bool used = false;
        Kept first{}, low{}, high{};
    };
    // With all events held both sizes are 0 and the slots take no room.
    std::vector<std::vector<Slot>> slots(all ? 0 : kinds.size(), std::vector<Slot>(all ? 0 : columns));
    const Scale xs(full.lo, full.hi, 0.0, static_cast<double>(columns));
    if (ev.total > 0)
        stream_events(in.summary_path, in.summary, [&](std::size_t i, const Event& e) {
            const auto it = index.find(e.kind);
            if (it == index.end()) return;
            KindEvents& k = kinds[it->second];
            const Kept kept{i, e.x, e.S, e.dS.value_or(std::nan("")), e.dS.has_value()};
            if (all) {
                k.x.push_back(e.x);
                k.S.push_back(e.S);
                k.dS.push_back(kept.dS);
                k.slope = k.slope || kept.slope;
                return;
            }
            // +inf goes to the last column, -inf and NaN to column 0. The clamp on the next line
            // is needed for finite values too: x = full.hi maps to columns, one past the last
            // slot, and an x outside the range lands further off.
            const double X = std::isfinite(e.x) ? xs(e.x) : (e.x > 0 ? static_cast<double>(columns) : 0.0);
            const auto c = static_cast<std::size_t>(std::clamp(std::floor(X), 0.0, static_cast<double>(columns - 1)));
            Slot& s = slots[it->second][c];
            if (!s.used) {
                // The first event of a column is its first, lowest and highest at once.
                s = Slot{true, kept, kept, kept};
                return;
            }
            // Strict comparisons keep the earlier of equal values. S = 2, 5, 1, 4 in one column
            // leaves 2 as the first, 5 as the highest and 1 as the lowest; the 4 is dropped.
            if (e.S < s.low.S) s.low = kept;
            if (e.S > s.high.S) s.high = kept;
        });
    std::size_t held = 0;
    if (!all) {
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            std::vector<Kept> out;
            for (const Slot& s : slots[k]) {
                if (!s.used) continue;
                out.push_back(s.first);
                // One event can fill several roles; comparing the indexes keeps it from being
                // written twice.
                if (s.low.index != s.first.index) out.push_back(s.low);
                if (s.high.index != s.first.index && s.high.index != s.low.index) out.push_back(s.high);
            }
            // Back to stream order: the column above gives 2, 5, 1 and not 2, 1, 5.
            std::sort(out.begin(), out.end(), [](const Kept& a, const Kept& b) { return a.index < b.index; });
            for (const Kept& e : out) {
                kinds[k].x.push_back(e.x);
                kinds[k].S.push_back(e.S);
                kinds[k].dS.push_back(e.dS);
                kinds[k].slope = kinds[k].slope || e.slope;
            }
            held += out.size();
        }
        notes.push_back("The summary has " + plural(ev.total, "event", "events") + ", more than the page holds (" +
                        std::to_string(kMaxEvents) + "): of each kind the first, the lowest and the highest in every 1/" +
                        std::to_string(columns) + " of the range are held (" + std::to_string(held) +
                        "), so a deep zoom may miss some.");
    }
    if (ev.other_events > 0)
        notes.push_back(plural(ev.other_events, "event", "events") + " of further kinds are not drawn.");
    // The shoulders of the peaks and dips (--shoulders), a kind of marker of their own.
    KindEvents shoulders;
    // Shoulders come from the peaks and dips, not from the event stream, so kMaxEvents does not
    // apply and they are not thinned.
    shoulders.kind = "shoulder";
    shoulders.slope = true;
    for (const std::vector<Peak>* list : {&in.summary.peaks, &in.summary.dips})
        for (const Peak& p : *list)
            for (const Shoulder& sh : p.shoulders) {
                shoulders.x.push_back(sh.x);
                shoulders.S.push_back(sh.S);
                shoulders.dS.push_back(sh.dS.value_or(std::nan("")));
            }
    shoulders.count = shoulders.x.size();
    if (shoulders.count > 0) kinds.push_back(std::move(shoulders));
    j.key("kinds").open('[');
    for (const KindEvents& k : kinds) {
        j.open('{').key("kind").str(k.kind).key("count").count(k.count).key("embedded").count(k.x.size());
        // Written only when set, so its absence stands for false. The events of a hidden kind are
        // embedded all the same, for the page to switch on.
        if (in.hidden.count(k.kind)) j.key("hidden").raw("true");
        j.key("x").doubles(k.x).key("S").doubles(k.S);
        j.key("dS");
        // One event with a slope is enough to send the array, with NaN for those without.
        if (k.slope) j.doubles(k.dS);
        else j.raw("null");
        j.close('}');
    }
    j.close(']');
}

// ---- the peaks ----------------------------------------------------------------

// The peaks, and the dips among them in x order when the run has dips: each
// with its sign (1 a peak, -1 a dip: its prominence, its depth, and its
// height, its continuum depth, count down from S) and its number in its own
// table.
void peak_data(Json& j, const Summary& s, std::vector<std::string>& notes) {
    // A total above zero with no listed entry still writes the object, with an empty "cols".
    if (s.peaks.empty() && s.peaks_total == 0 && s.dips.empty() && s.dips_total == 0) {
        j.key("peaks").raw("null");
        return;
    }
    const bool dips = !s.dips.empty() || s.dips_total > 0;
    std::vector<const Peak*> all;
    std::vector<std::size_t> number;
    for (std::size_t n = 0; n < s.peaks.size(); ++n) all.push_back(&s.peaks[n]), number.push_back(n + 1);
    for (std::size_t n = 0; n < s.dips.size(); ++n) all.push_back(&s.dips[n]), number.push_back(n + 1);
    if (dips) {
        // Indexes are sorted, not the entries, so that all and number can be rearranged alike.
        // Peaks at x = 1 and 5 and a dip at 3 come out as peak 1, dip 1, peak 2. The stable sort
        // leaves a peak before a dip at the same x.
        std::vector<std::size_t> order(all.size());
        for (std::size_t n = 0; n < order.size(); ++n) order[n] = n;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return all[a]->x < all[b]->x; });
        std::vector<const Peak*> sorted;
        std::vector<std::size_t> numbers;
        for (const std::size_t n : order) sorted.push_back(all[n]), numbers.push_back(number[n]);
        all.swap(sorted);
        number.swap(numbers);
    }
    const double nan = std::nan("");
    const auto v = [&](const std::optional<double>& o) { return o ? *o : nan; };
    std::map<std::string, std::vector<double>> c;
    bool has_resolution = false, has_percent = false, has_integration = false;
    // The total for the percentages worked out below. It takes peaks only, as dips get no such
    // percentage, and finite areas only, since one infinity or NaN would spoil the rest.
    double sum = 0.0;
    for (const Peak& p : s.peaks)
        if (p.area && std::isfinite(*p.area)) sum += *p.area;
    // Each pass pushes one value to every column, NaN for what is absent, so that entry n of each
    // column belongs to the same peak. A new column has to keep to this.
    for (std::size_t n = 0; n < all.size(); ++n) {
        const Peak& p = *all[n];
        if (dips) {
            c["sign"].push_back(p.dip ? -1.0 : 1.0);
            c["label"].push_back(static_cast<double>(number[n]));
        }
        c["x"].push_back(p.x);
        c["S"].push_back(p.S);
        c["prominence"].push_back(p.prominence);
        // The run's own height comes first; without it the distance from the baseline at the apex
        // is taken, downwards for a dip: baseline 10 and S = 7 give 3.
        c["height"].push_back(p.height ? *p.height
                                       : !p.baseline_at_apex ? nan
                                       : p.dip ? *p.baseline_at_apex - p.S : p.S - *p.baseline_at_apex);
        c["area"].push_back(v(p.area));
        c["asymmetry"].push_back(v(p.asymmetry));
        c["tailing"].push_back(v(p.tailing));
        c["fwhm"].push_back(v(p.fwhm.width));
        c["fwhm_left"].push_back(v(p.fwhm.left));
        c["fwhm_right"].push_back(v(p.fwhm.right));
        c["wp"].push_back(v(p.width_prominence.width));
        c["resolution"].push_back(v(p.resolution));
        has_resolution = has_resolution || p.resolution.has_value();
        // The region shaded: the integration's limits and baseline segment
        // when the run split the peaks, else the bases and the baseline.
        const bool split = p.has_integration && p.start && p.end;
        has_integration = has_integration || split;
        const double a = split ? *p.start : v(p.left_base), b = split ? *p.end : v(p.right_base);
        c["start"].push_back(a);
        c["end"].push_back(b);
        // An integration without a baseline of its own falls back to the peak's baseline line. A
        // constant baseline becomes a level segment from a to b, so the page gets the same four
        // end values in either case.
        std::optional<Peak::Line> line = split && p.integration_baseline ? p.integration_baseline : p.baseline_line;
        if (!line && p.baseline_constant) line = Peak::Line{a, *p.baseline_constant, b, *p.baseline_constant};
        c["bl_x0"].push_back(line ? line->x0 : nan);
        c["bl_S0"].push_back(line ? line->S0 : nan);
        c["bl_x1"].push_back(line ? line->x1 : nan);
        c["bl_S1"].push_back(line ? line->S1 : nan);
        // has_percent tells only of percentages the run reported. Otherwise they come from the
        // listed peaks: areas 3 and 1 give 75 and 25. A dip, a peak without an area or a sum of 0
        // gets NaN.
        if (p.area_percent) {
            has_percent = true;
            c["area_percent"].push_back(*p.area_percent);
        } else {
            c["area_percent"].push_back(p.area && sum != 0.0 && !p.dip ? *p.area / sum * 100.0 : nan);
        }
    }
    if (s.peaks_total > s.peaks.size())
        notes.push_back("The summary has " + plural(s.peaks_total, "peak", "peaks") + "; the page holds the first " +
                        std::to_string(s.peaks.size()) + ".");
    if (s.dips_total > s.dips.size())
        notes.push_back("The summary has " + plural(s.dips_total, "dip", "dips") + "; the page holds the first " +
                        std::to_string(s.dips.size()) + ".");
    j.key("peaks").open('{').key("count").count(all.size()).key("total").count(s.peaks_total + s.dips_total);
    if (dips) j.key("peaks_total").count(s.peaks_total).key("dips_total").count(s.dips_total);
    j.key("has").open('{').key("resolution").raw(has_resolution ? "true" : "false");
    j.key("area_percent").raw(has_percent ? "true" : "false").key("integration").raw(has_integration ? "true" : "false");
    j.close('}');
    j.key("cols").open('{');
    for (const auto& [name, values] : c) j.key(name).doubles(values);
    j.close('}').close('}');
}

// ---- the measured points --------------------------------------------------------

void point_data(Json& j, const TableSurvey& t, const Range& full, std::vector<std::string>& notes) {
    // Same plan as for evlres: up to kMaxPoints rows as they are, beyond that a thinned line. rows
    // is counted apart because x.size() no longer tells the number of rows once the points are
    // thinned.
    if (!t.present) {
        j.key("data").raw("null");
        return;
    }
    std::vector<double> x, y;
    std::size_t rows = 0;
    if (t.rows <= kMaxPoints) {
        read_table_rows(t.path, TableKind::Data, false, 2, [&](const double* row) {
            ++rows;
            x.push_back(row[0]);
            y.push_back(row[1]);
        });
    } else {
        PolylineThinner thin(full.lo, full.hi);
        read_table_rows(t.path, TableKind::Data, false, 2, [&](const double* row) {
            ++rows;
            thin.add(row[0], row[1]);
        });
        Polyline line = thin.finish();
        x = std::move(line.x);
        y = std::move(line.y);
        notes.push_back("The data file has " + plural(t.rows, "point", "points") + ", more than the page holds (" +
                        std::to_string(kMaxPoints) + "): per 1/" + std::to_string(kColumns) +
                        " of the range the first, the lowest, the highest and the last are held.");
    }
    if (rows != t.rows) throw Failure{2, t.path + " changed while it was read; draw it again"};
    j.key("data").open('{').key("count").count(t.rows).key("embedded").count(x.size());
    j.key("x").doubles(x).key("y").doubles(y).close('}');
}

}  // namespace

// A Failure from reading the tables or the summary is thrown before the first byte goes to fp; one
// from writing can leave fp partly written.
void write_page(std::FILE* fp, const PageInput& in) {
    const PictureInput& pic = *in.picture;
    const Summary& s = pic.summary;
    const std::string input = s.input_file ? *s.input_file : std::string("standard input");
    const std::string title = "S(x) of " + input;
    Range full = full_x_range(pic);
    std::vector<std::string> notes;
    for (const std::string& w : in.spline->warnings) notes.push_back("Reading the spline again: " + w);

    Json j;
    j.open('{').key("version").count(1);
    j.key("title").str(title).key("subtitle").str(run_notes(pic));
    j.key("full").open('[').number(full.lo).number(full.hi).close(']');
    j.key("xrange");
    if (pic.xrange) j.open('[').number(pic.xrange->first).number(pic.xrange->second).close(']');
    else j.raw("null");
    curve_data(j, pic, *in.spline, full, notes);
    event_data(j, pic, full, notes);
    j.key("levels").open('[');
    for (const HLine& h : level_lines_of(s))
        j.open('{').key("cls").str(h.cls).key("label").str(h.label).key("value").number(h.value).key("colour").str(h.colour)
            .key("dash").str(h.dash).close('}');
    j.close(']');
    j.key("fwhm");
    // The bar needs a finite level and at least one edge; number() writes a missing edge as null.
    if (s.has_fwhm && s.halfheight && std::isfinite(*s.halfheight) && (s.fwhm_left || s.fwhm_right))
        j.open('{').key("left").number(s.fwhm_left).key("right").number(s.fwhm_right).key("width").number(s.fwhm_width)
            .key("level").number(*s.halfheight).close('}');
    else
        j.raw("null");
    peak_data(j, s, notes);
    point_data(j, pic.data, full, notes);
    // Must come after the calls above, since each of them may add a note.
    j.key("notes").open('[');
    for (const std::string& n : notes) j.str(n);
    j.close(']');
    j.close('}');

    // The template with its parts in place; nothing put in is read again.
    const std::string_view t = page_template();
    // The title stands in the HTML text and needs escaping for that; its copy in the JSON was
    // escaped by str().
    const std::string safe_title = xml_escape(title);
    auto put = [&](std::string_view part) {
        if (!part.empty() && std::fwrite(part.data(), 1, part.size(), fp) != part.size())
            throw Failure{1, std::string("cannot write the page: ") + std::strerror(errno)};
    };
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = t.find("@@", from);
        // With no marker left, or one that is not closed, the rest of the template goes out
        // unchanged after the loop.
        if (at == std::string_view::npos) break;
        const std::size_t end = t.find("@@", at + 2);
        if (end == std::string_view::npos) break;
        const std::string_view name = t.substr(at + 2, end - at - 2);
        std::string_view with;
        if (name == "TITLE") with = safe_title;
        else if (name == "STYLE") with = page_style();
        else if (name == "SCRIPT") with = page_script();
        else if (name == "DATA") with = j.text;
        else {
            // An unknown name is plain text. Its closing @@ is left for the next pass, as it may
            // open a real marker: in a@@b@@TITLE@@ this writes a@@b, and the search goes on at
            // @@TITLE@@.
            put(t.substr(from, end - from));
            from = end;
            continue;
        }
        put(t.substr(from, at - from));
        put(with);
        from = end + 2;
    }
    put(t.substr(from));
}

}  // namespace plot
