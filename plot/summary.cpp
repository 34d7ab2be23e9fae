#include "plot/summary.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace plot {

namespace {

class Reader {
public:
    explicit Reader(const std::string& name) : name_(name) {}

    [[noreturn]] void refuse(const std::string& where, const std::string& expected) const {
        throw Failure{2, name_ + ": " + where + " " + expected +
                             "; the summary must be the JSON that splinescan --json writes"};
    }

    const JsonValue* object(const JsonValue& parent, const char* key, const std::string& where) const {
        const JsonValue* v = parent.find(key);
        if (v == nullptr || v->is_null()) return nullptr;
        if (!v->is_object()) refuse(where, "is not an object");
        return v;
    }

    std::optional<double> number(const JsonValue& parent, const char* key, const std::string& where) const {
        const JsonValue* v = parent.find(key);
        if (v == nullptr || v->is_null()) return std::nullopt;
        const auto d = json_double(*v);
        if (!d) refuse(where, "is not a number (a number or \"inf\", \"-inf\", \"nan\" is expected)");
        return d;
    }

    double required_number(const JsonValue& parent, const char* key, const std::string& where) const {
        const auto d = number(parent, key, where);
        if (!d) refuse(where, "is missing (a number is expected)");
        return *d;
    }

    std::optional<long long> count(const JsonValue& parent, const char* key, const std::string& where) const {
        const JsonValue* v = parent.find(key);
        if (v == nullptr || v->is_null()) return std::nullopt;
        if (!v->is_number() || v->number != std::floor(v->number) || std::fabs(v->number) > 9e15)
            refuse(where, "is not a whole number");
        return static_cast<long long>(v->number);
    }

    std::optional<std::string> string(const JsonValue& parent, const char* key, const std::string& where) const {
        const JsonValue* v = parent.find(key);
        if (v == nullptr || v->is_null()) return std::nullopt;
        if (!v->is_string()) refuse(where, "is not a string");
        return v->text;
    }

private:
    const std::string& name_;
};

}  // namespace

Summary summary_from_json(const JsonValue& doc, const std::string& name) {
    const Reader r(name);
    if (!doc.is_object()) r.refuse("the top level", "is not an object");
    Summary s;
    if (const JsonValue* input = r.object(doc, "input", "\"input\"")) {
        s.input_file = r.string(*input, "file", "input.file");
        if (const auto k = r.count(*input, "order", "input.order")) s.order = static_cast<int>(*k);
        s.pieces = r.count(*input, "pieces", "input.pieces");
    }
    if (const JsonValue* grid = r.object(doc, "grid", "\"grid\"")) {
        s.grid_points = r.count(*grid, "points", "grid.points");
        s.grid_from = r.string(*grid, "from", "grid.from");
        s.grid_xmin = r.number(*grid, "xmin", "grid.xmin");
        s.grid_xmax = r.number(*grid, "xmax", "grid.xmax");
    }
    if (const JsonValue* events = doc.find("events"); events != nullptr && !events->is_null()) {
        if (!events->is_array()) r.refuse("\"events\"", "is not an array");
        for (std::size_t i = 0; i < events->items.size(); ++i) {
            const std::string where = "events[" + std::to_string(i) + "]";
            const JsonValue& e = events->items[i];
            if (!e.is_object()) r.refuse(where, "is not an object");
            Event ev;
            const auto kind = r.string(e, "kind", where + ".kind");
            if (!kind) r.refuse(where + ".kind", "is missing");
            ev.kind = *kind;
            if (const auto pass = r.count(e, "pass", where + ".pass")) ev.pass = static_cast<int>(*pass);
            ev.x = r.required_number(e, "x", where + ".x");
            ev.S = r.required_number(e, "S", where + ".S");
            ev.dS = r.number(e, "dS", where + ".dS");
            s.events.push_back(std::move(ev));
        }
    }
    if (const JsonValue* area = r.object(doc, "area", "\"area\"")) {
        s.area = r.number(*area, "A", "area.A");
        s.area_xmin = r.number(*area, "xmin", "area.xmin");
        s.area_xmax = r.number(*area, "xmax", "area.xmax");
    }
    if (const JsonValue* four = r.object(doc, "fourier", "\"fourier\""))
        s.fourier_rows = r.count(*four, "rows", "fourier.rows");
    if (const JsonValue* bg = r.object(doc, "background", "\"background\"")) {
        s.background = r.number(*bg, "S", "background.S");
        s.background_how = r.string(*bg, "how", "background.how");
    }
    s.halfheight = r.number(doc, "halfheight", "\"halfheight\"");
    s.halfheight_reason = r.string(doc, "halfheight_reason", "\"halfheight_reason\"");
    if (const JsonValue* peak = r.object(doc, "peak", "\"peak\"")) {
        s.peak_x = r.number(*peak, "x", "peak.x");
        s.peak_S = r.number(*peak, "S", "peak.S");
    }
    if (const JsonValue* fwhm = r.object(doc, "fwhm", "\"fwhm\"")) {
        s.has_fwhm = true;
        s.fwhm_left = r.number(*fwhm, "left", "fwhm.left");
        s.fwhm_right = r.number(*fwhm, "right", "fwhm.right");
        s.fwhm_width = r.number(*fwhm, "width", "fwhm.width");
    }
    if (const auto status = r.count(doc, "status", "\"status\"")) s.status = *status;
    if (const JsonValue* interrupted = doc.find("interrupted"))
        s.interrupted = !(interrupted->is_null() || (interrupted->type == JsonValue::Type::Bool && !interrupted->boolean));
    if (const JsonValue* warnings = doc.find("warnings"); warnings != nullptr && warnings->is_array())
        s.warnings = warnings->items.size();
    return s;
}

Summary read_summary(const std::string& path) {
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (fp == nullptr) {
        const int e = errno;
        if (e == ENOENT)
            throw Failure{2, path + " does not exist; run splinescan with --json " + path +
                                 ", or name the summary with --json FILE"};
        throw Failure{1, "cannot read " + path + ": " + std::strerror(e)};
    }
    std::string text;
    char buf[1 << 16];
    for (;;) {
        errno = 0;
        const std::size_t got = std::fread(buf, 1, sizeof buf, fp);
        text.append(buf, got);
        if (got < sizeof buf) break;
    }
    const int e = errno;
    const bool failed = std::ferror(fp) != 0;
    std::fclose(fp);
    if (failed) throw Failure{1, "cannot read " + path + ": " + std::strerror(e != 0 ? e : EIO)};
    JsonError error;
    const auto doc = parse_json(text, error);
    if (!doc)
        throw Failure{2, path + ":" + std::to_string(error.line) + ":" + std::to_string(error.column) + ": " +
                             error.what + "; the summary must be the JSON that splinescan --json writes"};
    return summary_from_json(*doc, path);
}

}  // namespace plot
