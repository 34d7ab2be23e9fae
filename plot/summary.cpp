#include "plot/summary.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>

#include "output/fingerprint.h"
#include "plot/xml.h"

namespace plot {

using json = nlohmann::json;

namespace {

// ---- bytes in ----------------------------------------------------------

// Reads a file (or a text in memory) through a fixed buffer and hands the
// parser one byte at a time.  A byte that does not start a valid UTF-8
// sequence is handed on as U+FFFD, so that a summary of an older run with a
// raw byte in a file name still reads (the parser refuses invalid UTF-8).
// Keeps the line and column (1-based, in bytes) of the last byte handed on.
class ByteReader {
public:
    ByteReader(std::FILE* fp, std::string_view text) : fp_(fp), text_(text) {
        if (fp_ != nullptr) buf_.resize(kChunk);
    }

    // The next byte, or -1 at the end (or on a read error: see error()).
    int next() {
        if (pending_ > 0) return static_cast<unsigned char>(kReplacement[3 - pending_--]);
        if (!ensure(1)) return -1;
        const unsigned char c = static_cast<unsigned char>(data()[begin_]);
        if (valid_left_ > 0) {
            --valid_left_;
        } else if (c >= 0x80) {
            ensure(4);  // a sequence is at most four bytes long
            const std::size_t n = utf8_length(std::string_view(data() + begin_, end_ - begin_), 0);
            if (n == 0) {
                step(c);
                pending_ = 2;
                return static_cast<unsigned char>(kReplacement[0]);
            }
            valid_left_ = n - 1;
        }
        step(c);
        return c;
    }

    int error() const { return error_; }
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }

private:
    static constexpr std::size_t kChunk = std::size_t{1} << 16;
    static constexpr const char* kReplacement = "\xEF\xBF\xBD";

    const char* data() const { return fp_ != nullptr ? buf_.data() : text_.data(); }

    // At least `want` unread bytes, unless the input ends first; false when none is left.
    bool ensure(std::size_t want) {
        if (fp_ == nullptr) {
            end_ = text_.size();
            return begin_ < end_;
        }
        while (end_ - begin_ < want && !eof_) {
            std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
            errno = 0;
            const std::size_t got = std::fread(buf_.data() + end_, 1, buf_.size() - end_, fp_);
            end_ += got;
            if (got == 0) {
                eof_ = true;
                if (std::ferror(fp_)) error_ = errno != 0 ? errno : EIO;
            }
        }
        return begin_ < end_;
    }

    void step(unsigned char c) {
        ++begin_;
        if (c == '\n') {
            ++line_;
            column_ = 0;
        } else {
            ++column_;
        }
    }

    std::FILE* fp_;
    std::string_view text_;
    std::vector<char> buf_;
    std::size_t begin_ = 0, end_ = 0;  // unread bytes are data()[begin_, end_)
    bool eof_ = false;
    int error_ = 0;
    int pending_ = 0;          // bytes of U+FFFD still to hand on
    std::size_t valid_left_ = 0;  // continuation bytes of a checked sequence still to hand on
    std::size_t line_ = 1, column_ = 0;
};

// An input iterator over a ByteReader, the form the parser takes input in.
class ByteIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    ByteIterator() = default;  // the end
    explicit ByteIterator(ByteReader* r) : reader_(r), current_(r->next()) {}
    char operator*() const { return static_cast<char>(current_); }
    ByteIterator& operator++() {
        current_ = reader_->next();
        return *this;
    }
    bool operator==(const ByteIterator& o) const { return current_ == o.current_; }
    bool operator!=(const ByteIterator& o) const { return current_ != o.current_; }

private:
    ByteReader* reader_ = nullptr;
    int current_ = -1;
};

// ---- the small values, as JSON values --------------------------------------

constexpr const char* kWhatSummary = "; the summary must be the JSON that splinescan --json writes";

std::optional<double> as_double(const json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return summary_number_text(v.get_ref<const std::string&>());
    return std::nullopt;
}

// Reads the values of a parsed part of the summary.  Each takes the key and
// the place of its parent ("" for the top level, "grid", "events[3]"); the
// text of where a value is only is built for a refusal.
class Reader {
public:
    explicit Reader(const std::string& name) : name_(name) {}

    static std::string where(const std::string& parent, const char* key) {
        std::string w;
        if (parent.empty()) {
            w.append(1, '"').append(key).append(1, '"');
        } else {
            w.append(parent).append(1, '.').append(key);
        }
        return w;
    }

    Failure refusal(const std::string& where, const std::string& expected) const {
        return Failure{2, name_ + ": " + where + " " + expected + kWhatSummary};
    }
    [[noreturn]] void refuse(const std::string& where, const std::string& expected) const {
        throw refusal(where, expected);
    }

    static const json* find(const json& parent, const char* key) {
        if (!parent.is_object()) return nullptr;
        const auto it = parent.find(key);
        if (it == parent.end() || it->is_null()) return nullptr;
        return &*it;
    }

    const json* object(const json& parent, const char* key, const std::string& at) const {
        const json* v = find(parent, key);
        if (v != nullptr && !v->is_object()) refuse(where(at, key), "is not an object");
        return v;
    }

    std::optional<double> number(const json& parent, const char* key, const std::string& at) const {
        return number_of(find(parent, key), key, at);
    }
    // The same on a value already found (nullptr: missing or null).
    std::optional<double> number_of(const json* v, const char* key, const std::string& at) const {
        if (v == nullptr) return std::nullopt;
        const auto d = as_double(*v);
        if (!d) refuse(where(at, key), "is not a number (a number or \"inf\", \"-inf\", \"nan\" is expected)");
        return d;
    }

    double required_number(const json& parent, const char* key, const std::string& at) const {
        return required_number_of(find(parent, key), key, at);
    }
    double required_number_of(const json* v, const char* key, const std::string& at) const {
        const auto d = number_of(v, key, at);
        if (!d) refuse(where(at, key), "is missing (a number is expected)");
        return *d;
    }

    std::optional<long long> count(const json& parent, const char* key, const std::string& at) const {
        return count_of(find(parent, key), key, at);
    }
    std::optional<long long> count_of(const json* v, const char* key, const std::string& at) const {
        if (v == nullptr) return std::nullopt;
        const double d = v->is_number() ? v->get<double>() : 0.5;
        if (!v->is_number() || d != std::floor(d) || std::fabs(d) > 9e15) refuse(where(at, key), "is not a whole number");
        return static_cast<long long>(d);
    }

    std::optional<std::string> string(const json& parent, const char* key, const std::string& at) const {
        return string_of(find(parent, key), key, at);
    }
    std::optional<std::string> string_of(const json* v, const char* key, const std::string& at) const {
        if (v == nullptr) return std::nullopt;
        if (!v->is_string()) refuse(where(at, key), "is not a string");
        return v->get<std::string>();
    }

    Width width(const json& parent, const char* key, const std::string& at) const {
        Width w;
        if (const json* o = object(parent, key, at)) {
            const std::string in = where(at, key);
            w.left = number(*o, "left", in);
            w.right = number(*o, "right", in);
            w.width = number(*o, "width", in);
        }
        return w;
    }

private:
    const std::string& name_;
};

// The members of an event the picture reads, each null when it is missing.
struct EventFields {
    json kind, pass, x, S, dS;
    void clear() { kind = pass = x = S = dS = nullptr; }
    json* slot(const std::string& key) {
        if (key == "kind") return &kind;
        if (key == "pass") return &pass;
        if (key == "x") return &x;
        if (key == "S") return &S;
        if (key == "dS") return &dS;
        return nullptr;
    }
};

const json* present(const json& v) { return v.is_null() ? nullptr : &v; }

Event event_from(const Reader& r, const EventFields& f, const std::string& at) {
    Event ev;
    const auto kind = r.string_of(present(f.kind), "kind", at);
    if (!kind) r.refuse(at + ".kind", "is missing");
    ev.kind = *kind;
    if (const auto pass = r.count_of(present(f.pass), "pass", at)) ev.pass = static_cast<int>(*pass);
    ev.x = r.required_number_of(present(f.x), "x", at);
    ev.S = r.required_number_of(present(f.S), "S", at);
    ev.dS = r.number_of(present(f.dS), "dS", at);
    return ev;
}

Peak peak_from(const Reader& r, const json& p, const std::string& at, bool dip) {
    if (!p.is_object()) r.refuse(at, "is not an object");
    Peak pk;
    pk.dip = dip;
    pk.x = r.required_number(p, "x", at);
    pk.S = r.required_number(p, "S", at);
    pk.prominence = r.required_number(p, dip ? "depth" : "prominence", at);
    pk.width_prominence = r.width(p, "width_prominence", at);
    pk.fwhm = r.width(p, "fwhm", at);
    // A baseline: a constant, or the line through (x0, S0) and (x1, S1).
    auto line_of = [&](const json& b, const std::string& in) -> std::optional<Peak::Line> {
        const auto x0 = r.number(b, "x0", in), s0 = r.number(b, "S0", in);
        const auto x1 = r.number(b, "x1", in), s1 = r.number(b, "S1", in);
        if (x0 && s0 && x1 && s1) return Peak::Line{*x0, *s0, *x1, *s1};
        return std::nullopt;
    };
    if (const json* b = r.object(p, "baseline", at)) {
        const std::string in = at + ".baseline";
        pk.baseline_constant = r.number(*b, "constant", in);
        if (!pk.baseline_constant) pk.baseline_line = line_of(*b, in);
    }
    pk.height = r.number(p, dip ? "continuum_depth" : "height", at);
    if (pk.height && dip) {
        pk.baseline_at_apex = pk.S + *pk.height;  // the continuum: S(minimum) plus the depth below it
    } else if (pk.height) {
        pk.baseline_at_apex = pk.S - *pk.height;  // the tool's own: S(apex) minus the baseline there
    } else if (pk.baseline_constant) {
        pk.baseline_at_apex = *pk.baseline_constant;
    } else if (const auto& l = pk.baseline_line) {
        pk.baseline_at_apex = l->x1 == l->x0 ? l->S0 : l->S0 + (l->S1 - l->S0) * ((pk.x - l->x0) / (l->x1 - l->x0));
    }
    pk.left_base = r.number(p, "left_base", at);
    pk.right_base = r.number(p, "right_base", at);
    pk.area = r.number(p, "area", at);
    pk.asymmetry = r.number(p, "asymmetry", at);
    pk.tailing = r.number(p, "tailing", at);
    pk.resolution = r.number(p, "resolution", at);
    if (const json* in = r.object(p, "integration", at)) {
        const std::string where = at + ".integration";
        pk.has_integration = true;
        pk.start = r.number(*in, "start", where);
        pk.end = r.number(*in, "end", where);
        pk.area_percent = r.number(*in, "area_percent", where);
        if (const json* b = r.object(*in, "baseline", where)) pk.integration_baseline = line_of(*b, where + ".baseline");
    }
    if (const json* list = Reader::find(p, "shoulders")) {
        const std::string where = at + ".shoulders";
        if (!list->is_array()) r.refuse(where, "is not an array");
        for (std::size_t n = 0; n < list->size(); ++n) {
            const json& o = (*list)[n];
            const std::string in = where + "[" + std::to_string(n) + "]";
            if (!o.is_object()) r.refuse(in, "is not an object");
            Shoulder sh;
            sh.x = r.required_number(o, "x", in);
            sh.S = r.required_number(o, "S", in);
            sh.dS = r.number(o, "dS", in);
            sh.tail = r.string(o, "side", in).value_or("") == "tail";
            pk.shoulders.push_back(sh);
        }
    }
    return pk;
}

// ---- the SAX walk ----------------------------------------------------------

// Builds one JSON value from SAX events, within a budget of values and depth.
class Builder {
public:
    static constexpr std::size_t kMaxValues = 100000;
    static constexpr std::size_t kMaxDepth = 64;

    void reset() {
        root_ = json();
        stack_.clear();
        values_ = 0;
        done_ = false;
    }
    // A scalar, or the start of an object or array (v then holds an empty one).
    // Returns false when the value goes beyond the budget.
    bool add(json&& v) {
        if (++values_ > kMaxValues || stack_.size() >= kMaxDepth) return false;
        json* slot = &root_;
        if (!stack_.empty()) {
            json& top = *stack_.back();
            if (top.is_array()) {
                top.push_back(nullptr);
                slot = &top.back();
            } else {
                slot = &top[key_];
            }
        }
        const bool container = v.is_object() || v.is_array();
        *slot = std::move(v);
        if (container) stack_.push_back(slot);
        else if (stack_.empty()) done_ = true;
        return true;
    }
    void key(const std::string& k) { key_ = k; }
    void end() {
        stack_.pop_back();
        if (stack_.empty()) done_ = true;
    }
    std::size_t depth() const { return stack_.size(); }
    bool done() const { return done_; }
    json& value() { return root_; }

private:
    json root_;
    std::vector<json*> stack_;  // the open containers, outermost first
    std::string key_;           // the member name of the next value of an object
    std::size_t values_ = 0;
    bool done_ = false;
};

// Walks the document once.  The top-level keys the picture reads are built
// as small values; each event is read member by member (the members the
// picture reads kept, the others skipped) and counted or handed to the
// sink; each peak is built on its own and kept; "warnings" is counted;
// everything else is skipped unbuilt.  A repeated key counts once, the last
// one, as a JSON object's member would.
class Walk : public nlohmann::json_sax<json> {
public:
    Walk(const std::string& name, const EventSink* sink, int events_array)
        : reader_(name), sink_(sink), sink_array_(events_array) {}

    // What the walk learnt; valid after the parse.
    json known = json::object();
    EventStats stats;
    std::vector<Peak> peaks;      // the first kMaxPeaks of them
    std::size_t peaks_total = 0;
    std::vector<Peak> dips;       // likewise
    std::size_t dips_total = 0;
    std::size_t warnings = 0;
    int events_arrays = 0;      // "events" arrays seen
    std::size_t streamed = 0;   // events handed to the sink
    bool top_is_object = true;
    std::optional<Failure> content_error;  // the first value of the wrong kind
    std::string syntax_error;              // the parser's message, when the text is not JSON

    bool null() override { return value(json(nullptr)); }
    bool boolean(bool v) override { return value(json(v)); }
    bool number_integer(number_integer_t v) override { return value(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return value(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return value(json(v)); }
    bool string(string_t& v) override { return value(json(std::move(v))); }
    bool binary(binary_t&) override { return value(json(nullptr)); }
    bool start_object(std::size_t) override { return value(json::object()); }
    bool start_array(std::size_t) override { return value(json::array()); }
    bool end_object() override { return end(); }
    bool end_array() override { return end(); }

    bool key(string_t& k) override {
        if (skip_ > 0) return true;
        if (in_event_) field_ = fields_.slot(k);
        else if (building_) builder_.key(k);
        else if (level_ == 1) key_ = k;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        syntax_error = ex.what();
        return false;
    }

private:
    enum class List { None, Events, Peaks, Dips, Warnings };
    enum class Target { Known, Event, Peak };

    bool value(json&& v) {
        const bool container = v.is_object() || v.is_array();
        if (skip_ > 0) {
            if (container) ++skip_;
            return true;
        }
        if (in_event_) {
            // A member of an event: kept when the picture reads it; a container
            // there is of the wrong kind (an empty array stands for it).
            if (field_ != nullptr) *field_ = container ? json::array() : std::move(v);
            if (container) skip_ = 1;
            return true;
        }
        if (building_) return build(std::move(v));
        if (level_ == 0) {
            if (v.is_object()) {
                level_ = 1;
            } else {
                top_is_object = false;
                if (container) skip_ = 1;
            }
            return true;
        }
        if (level_ == 2) {
            if (list_ == List::Warnings) {
                ++warnings;
                if (container) skip_ = 1;
                return true;
            }
            if (list_ == List::Peaks || list_ == List::Dips) return start_build(Target::Peak, std::move(v));
            // An event is read member by member, not built.
            target_ = Target::Event;
            if (v.is_object()) {
                in_event_ = true;
                fields_.clear();
                field_ = nullptr;
            } else {
                note(reader_.refusal(where(), "is not an object"));
                if (container) skip_ = 1;
                after_element();
            }
            return true;
        }
        // A member of the top-level object.
        static const std::set<std::string> kKnown = {"input",      "grid", "area", "fourier", "background", "halfheight",
                                                     "halfheight_reason", "peak", "fwhm", "status", "interrupted",
                                                     "outputs"};
        if (key_ == "events" || key_ == "peaks" || key_ == "dips") {
            const bool events = key_ == "events";
            if (v.is_array()) {
                level_ = 2;
                list_ = events ? List::Events : key_ == "peaks" ? List::Peaks : List::Dips;
                list_index_ = 0;
                if (events) {
                    ++events_arrays;
                    stats = EventStats{};
                } else if (list_ == List::Peaks) {
                    peaks.clear();
                    peaks_total = 0;
                } else {
                    dips.clear();
                    dips_total = 0;
                }
                return true;
            }
            if (!v.is_null()) note(reader_.refusal("\"" + key_ + "\"", "is not an array"));
            if (container) skip_ = 1;
            return true;
        }
        if (key_ == "warnings") {
            warnings = 0;
            if (v.is_array()) {
                level_ = 2;
                list_ = List::Warnings;
            } else if (container) {
                skip_ = 1;
            }
            return true;
        }
        if (kKnown.count(key_)) return start_build(Target::Known, std::move(v));
        if (container) skip_ = 1;
        return true;
    }

    bool end() {
        if (skip_ > 0) {
            --skip_;
            return true;
        }
        if (in_event_) {
            in_event_ = false;
            finish_event();
            return true;
        }
        if (building_) {
            builder_.end();
            if (builder_.done()) finish_build();
            return true;
        }
        if (level_ == 2) {
            level_ = 1;
            list_ = List::None;
        } else if (level_ == 1) {
            level_ = 3;  // the top-level object is closed
        }
        return true;
    }

    bool start_build(Target target, json&& v) {
        building_ = true;
        target_ = target;
        builder_.reset();
        return build(std::move(v));
    }

    bool build(json&& v) {
        const bool container = v.is_object() || v.is_array();
        if (!builder_.add(std::move(v))) {
            // Beyond the budget: no summary splinescan writes looks like that.
            note(reader_.refusal(where(), "is larger or deeper than any value splinescan writes"));
            building_ = false;
            skip_ = builder_.depth() + (container ? 1 : 0);
            if (skip_ == 0) after_element();
            return true;
        }
        if (builder_.done()) finish_build();
        return true;
    }

    std::string where() const {
        if (target_ == Target::Known) return "\"" + key_ + "\"";
        return std::string(target_ == Target::Event ? "events[" : list_ == List::Dips ? "dips[" : "peaks[") +
               std::to_string(list_index_) + "]";
    }

    void finish_build() {
        building_ = false;
        json& v = builder_.value();
        try {
            if (target_ == Target::Known) {
                known[key_] = std::move(v);
            } else {
                const bool dip = list_ == List::Dips;
                const Peak pk = peak_from(reader_, v, where(), dip);
                std::vector<Peak>& list = dip ? dips : peaks;
                ++(dip ? dips_total : peaks_total);
                if (list.size() < kMaxPeaks) list.push_back(pk);
            }
        } catch (const Failure& f) {
            note(f);
        }
        after_element();
    }

    void finish_event() {
        try {
            const Event e = event_from(reader_, fields_, where());
            if (sink_ == nullptr) count(e);
            else if (events_arrays == sink_array_) (*sink_)(streamed++, e);
        } catch (const Failure& f) {
            note(f);
        }
        after_element();
    }

    void after_element() {
        if (target_ != Target::Known) ++list_index_;
    }

    void count(const Event& e) {
        EventStats& s = stats;
        ++s.total;
        const auto it = s.counts.find(e.kind);
        if (it != s.counts.end()) {
            ++it->second;
        } else if (s.kinds.size() < EventStats::kMaxKinds) {
            s.kinds.push_back(e.kind);
            s.counts[e.kind] = 1;
        } else {
            ++s.other_events;
        }
        s.x.add(e.x);
        s.S.add(e.S);
        if (e.kind == "crossing" && e.pass == 1 && std::isfinite(e.S) && s.levels.size() < EventStats::kMaxLevels)
            s.levels.insert(e.S);
    }

    void note(const Failure& f) {
        if (!content_error) content_error = f;
    }

    static constexpr std::size_t kMaxPeaks = std::size_t{1} << 16;

    Reader reader_;
    const EventSink* sink_;
    int sink_array_;          // the "events" array whose events go to the sink (1-based)
    int level_ = 0;           // 0 before the top value, 1 in the top object, 2 in a list, 3 after
    std::size_t skip_ = 0;    // open containers of a value being skipped
    bool building_ = false;
    bool in_event_ = false;       // at the member level of an event
    EventFields fields_;          // the event being read
    json* field_ = nullptr;       // where its current member goes (nullptr: a member not read)
    Target target_ = Target::Known;
    Builder builder_;
    std::string key_;         // the top-level member being read
    List list_ = List::None;
    std::size_t list_index_ = 0;
};

// "path:line:column: what", from the parser's message and the reader's place.
Failure syntax_failure(const std::string& name, const Walk& w, const ByteReader& bytes) {
    std::string what = w.syntax_error;
    std::size_t line = bytes.line(), column = bytes.column();
    // The parser's own place, when it gives one, is where the token went wrong.
    if (const auto at = what.find(" at line "); at != std::string::npos) {
        unsigned long l = 0, c = 0;
        if (std::sscanf(what.c_str() + at, " at line %lu, column %lu", &l, &c) == 2) {
            line = l;
            column = c;
        }
    }
    if (const auto colon = what.find(": "); colon != std::string::npos && what.compare(0, 1, "[") == 0)
        what = what.substr(colon + 2);
    else if (const auto bracket = what.find("] "); bracket != std::string::npos)
        what = what.substr(bracket + 2);
    for (const char* prefix : {"syntax error while parsing value - ", "syntax error while parsing object key - ",
                               "syntax error while parsing object separator - ", "syntax error while parsing "}) {
        if (what.rfind(prefix, 0) == 0) {
            what = what.substr(std::strlen(prefix));
            break;
        }
    }
    if (const auto last = what.find("; last read:"); last != std::string::npos) what.resize(last);
    if (column == 0) column = 1;
    return Failure{2, name + ":" + std::to_string(line) + ":" + std::to_string(column) + ": not JSON: " + what +
                          kWhatSummary};
}

// One walk over the bytes; throws Failure for text that is not JSON or holds
// a value of the wrong kind.
void walk(ByteReader& bytes, const std::string& name, Walk& w) {
    ByteIterator first(&bytes), last;
    json::sax_parse(first, last, &w);
    if (bytes.error() != 0) throw Failure{1, "cannot read " + name + ": " + std::strerror(bytes.error())};
    if (!w.syntax_error.empty()) throw syntax_failure(name, w, bytes);
    if (!w.top_is_object) throw Reader(name).refusal("the top level", "is not an object");
    if (w.content_error) throw *w.content_error;
}

Summary summary_from(const Walk& w, const std::string& name) {
    const Reader r(name);
    const json& doc = w.known;
    Summary s;
    s.events = w.stats;
    s.peaks = w.peaks;
    s.peaks_total = w.peaks_total;
    s.dips = w.dips;
    s.dips_total = w.dips_total;
    s.warnings = w.warnings;
    s.events_arrays = w.events_arrays;
    if (const json* input = r.object(doc, "input", "")) {
        s.input_file = r.string(*input, "file", "input");
        if (const auto k = r.count(*input, "order", "input")) s.order = static_cast<int>(*k);
        s.pieces = r.count(*input, "pieces", "input");
        if (const json* b = Reader::find(*input, "breakpoints")) {
            if (!b->is_array() || b->size() != 2 || !as_double((*b)[0]) || !as_double((*b)[1]))
                r.refuse("input.breakpoints", "is not an array of two numbers");
            s.input_first = as_double((*b)[0]);
            s.input_last = as_double((*b)[1]);
        }
        s.input_size = r.count(*input, "size", "input");
        s.input_fingerprint = r.string(*input, "fingerprint", "input");
    }
    if (const json* grid = r.object(doc, "grid", "")) {
        s.grid_points = r.count(*grid, "points", "grid");
        s.grid_from = r.string(*grid, "from", "grid");
        s.grid_xmin = r.number(*grid, "xmin", "grid");
        s.grid_xmax = r.number(*grid, "xmax", "grid");
    }
    if (const json* area = r.object(doc, "area", "")) {
        s.area = r.number(*area, "A", "area");
        s.area_xmin = r.number(*area, "xmin", "area");
        s.area_xmax = r.number(*area, "xmax", "area");
    }
    if (const json* four = r.object(doc, "fourier", "")) s.fourier_rows = r.count(*four, "rows", "fourier");
    if (const json* bg = r.object(doc, "background", "")) {
        s.background = r.number(*bg, "S", "background");
        s.background_how = r.string(*bg, "how", "background");
    }
    s.halfheight = r.number(doc, "halfheight", "");
    s.halfheight_reason = r.string(doc, "halfheight_reason", "");
    if (const json* peak = r.object(doc, "peak", "")) {
        s.peak_x = r.number(*peak, "x", "peak");
        s.peak_S = r.number(*peak, "S", "peak");
    }
    if (const json* fwhm = r.object(doc, "fwhm", "")) {
        s.has_fwhm = true;
        s.fwhm_left = r.number(*fwhm, "left", "fwhm");
        s.fwhm_right = r.number(*fwhm, "right", "fwhm");
        s.fwhm_width = r.number(*fwhm, "width", "fwhm");
    }
    if (const json* outputs = r.object(doc, "outputs", "")) {
        std::map<std::string, OutputRecord> files;
        for (auto it = outputs->begin(); it != outputs->end(); ++it) {
            OutputRecord o;
            const std::string at = Reader::where("outputs", it.key().c_str());
            if (!it->is_null()) {
                if (!it->is_object()) r.refuse(at, "is not an object or null");
                o.written = true;
                o.size = r.count(*it, "size", at);
                o.fingerprint = r.string(*it, "fingerprint", at);
            }
            files[it.key()] = o;
        }
        s.outputs = std::move(files);
    }
    if (const auto status = r.count(doc, "status", "")) s.status = *status;
    if (const json* interrupted = Reader::find(doc, "interrupted"))
        s.interrupted = !(interrupted->is_boolean() && !interrupted->get<bool>());
    return s;
}

// Opens the summary; a missing file is a refusal with the caller's advice.
std::FILE* open_summary(const std::string& path, const std::string& hint) {
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (fp == nullptr) {
        const int e = errno;
        if (e == ENOENT) throw Failure{2, path + " does not exist; " + hint};
        throw Failure{1, "cannot read " + path + ": " + std::strerror(e)};
    }
    return fp;
}

struct FileCloser {
    std::FILE* fp;
    ~FileCloser() { std::fclose(fp); }
};

}  // namespace

void check_table_of_run(const Summary& s, const std::string& summary_path, const std::string& name,
                        const std::string& path) {
    if (!s.outputs) return;
    const auto it = s.outputs->find(name);
    if (it == s.outputs->end()) return;
    const OutputRecord& o = it->second;
    const std::optional<output::Fingerprint> now = output::fingerprint_of(path);
    const std::string both = path + " and " + summary_path + " are not of one run: ";
    const std::string advice = "; run splinescan again with --json in that folder, or draw the folder of the run that wrote the summary";
    if (!o.written) {
        if (now && now->size > 0)
            throw Failure{2, both + "the summary's run wrote no " + name + ", but " + path + " holds " +
                                 std::to_string(now->size) + " bytes from another run" + advice};
        if (name == "evlres")
            throw Failure{2, summary_path + " is of a run that wrote no evlres (--no-table, or it could not create it), so it has no curve to draw; run splinescan again without --no-table"};
        return;
    }
    if (!o.size || !o.fingerprint) return;  // written to something that is no regular file
    std::string what;
    if (!now) {
        struct stat st;
        what = stat(path.c_str(), &st) != 0 ? path + " does not exist now" : path + " is no regular file now";
    } else if (now->size != *o.size || now->hash != *o.fingerprint) {
        what = path + " holds " + std::to_string(now->size) + " bytes (fingerprint " + now->hash + ")";
    } else {
        return;
    }
    throw Failure{2, both + "the summary's run wrote " + std::to_string(*o.size) + " bytes to " + name + " (fingerprint " +
                         *o.fingerprint + "), " + what + advice};
}

std::optional<double> summary_number_text(std::string_view text) {
    if (text == "inf") return HUGE_VAL;
    if (text == "-inf") return -HUGE_VAL;
    if (text == "nan") return std::nan("");
    return std::nullopt;
}

Summary parse_summary(std::string_view text, const std::string& name, const EventSink* sink) {
    // The events of the last "events" array count: with a sink, find first how many arrays there are.
    Walk count(name, nullptr, 0);
    ByteReader first(nullptr, text);
    walk(first, name, count);
    if (sink == nullptr) return summary_from(count, name);
    Walk w(name, sink, count.events_arrays);
    ByteReader again(nullptr, text);
    walk(again, name, w);
    return summary_from(count, name);
}

Summary read_summary(const std::string& path, const std::string& hint) {
    const FileCloser file{open_summary(path, hint)};
    ByteReader bytes(file.fp, {});
    Walk w(path, nullptr, 0);
    walk(bytes, path, w);
    return summary_from(w, path);
}

void stream_events(const std::string& path, const Summary& first, const EventSink& sink) {
    const FileCloser file{open_summary(path, "run splinescan with --json again")};
    ByteReader bytes(file.fp, {});
    Walk w(path, &sink, first.events_arrays);
    walk(bytes, path, w);
    const std::size_t expected = first.events.total;
    if (w.streamed != expected)
        throw Failure{2, path + " changed while it was read (" + std::to_string(expected) + " events, then " +
                             std::to_string(w.streamed) + "); draw it again when the run has ended"};
}

}  // namespace plot
