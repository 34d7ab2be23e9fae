// The command line: flags told by their second character, values taken as
// they stand, input files opened as the scan reaches them.  What each flag
// and long option takes and sets is its row of the option table
// (driver/options.cpp); here are the scan, the unknown ones and --strict.
#include <cerrno>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/api.h"
#include "driver/input.h"
#include "driver/options.h"

namespace driver {

const char kVersion[] = SPLINESCAN_VERSION;

namespace {

std::string format_text(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

}  // namespace

void Diagnostics::line(const std::string& text) {
    if (this->text != nullptr) {
        *this->text += "splinescan: ";
        *this->text += text;
        *this->text += '\n';
        return;
    }
    std::fprintf(err, "splinescan: %s\n", text.c_str());
}

void Diagnostics::warn(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string said = format_text(format, args);
    va_end(args);
    line("warning: " + said);
    warnings.push_back(std::move(said));
}

int Diagnostics::input_warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string said = format_text(format, args);
    va_end(args);
    if (strict) {
        line(said + "; refused under --strict");
        return 2;
    }
    line("warning: " + said);
    warnings.push_back(std::move(said));
    return 0;
}

int Diagnostics::fail(int status, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string said = format_text(format, args);
    va_end(args);
    line(said);
    return status;
}

void Diagnostics::note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string said = format_text(format, args);
    va_end(args);
    line(said);
}

void Diagnostics::flush() {
    if (text == nullptr && err != nullptr) std::fflush(err);
}

bool Input::open(const char* path) {
    std::FILE* fp_new = std::fopen(path, "r");
    if (fp_new == nullptr) return false;
    close();  // a replaced file is never read again
    fp = fp_new;
    name = path;
    owned = true;
    return true;
}

void Input::close() {
    if (owned && fp != nullptr) std::fclose(fp);
    fp = nullptr;
    owned = false;
}

namespace {

// A long option that takes one value, given as "--name VALUE" or
// "--name=VALUE".  Returns true when arg is that option; value is then set,
// or null when the value is missing, and i moves past a separate value.
bool long_option(const char* name, int argc, char** argv, int& i, const char*& value) {
    const std::size_t n = std::strlen(name);
    const char* arg = argv[i];
    if (std::strncmp(arg, name, n) != 0) return false;
    if (arg[n] == '=') {
        value = arg + n + 1;
        return true;
    }
    if (arg[n] != '\0') return false;
    value = i + 1 < argc ? argv[++i] : nullptr;
    return true;
}

// The long option argv[i] is (null when none): one without a value written
// as it stands, one with a value as "--name VALUE" (i then moves past the
// value) or "--name=VALUE"; value is the value, null when it is missing.
const Option* long_option_at(int argc, char** argv, int& i, const char*& value) {
    for (const Option& o : options()) {
        if (o.is_flag()) continue;
        if (o.count == 0 ? std::strcmp(argv[i], o.name) == 0 : long_option(o.name, argc, argv, i, value)) return &o;
    }
    return nullptr;
}

// The edit distance of a and b: insertions, deletions, substitutions and
// swaps of two neighbours, each 1 (the optimal string alignment distance).
std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The long option an unknown one most likely meant: the nearest by edit
// distance (in any case) when it is 1 away, or 2 away from a name of five
// letters or more, on a tie one without a value before one with, then the
// first in --help (--heads: --peaks, not --threads); else the only option it
// begins (--output for --output-dir); else none.
const Option* likely_option(const std::string& name) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const Option* best = nullptr;
    std::size_t best_distance = 0;
    for (const bool valued : {false, true}) {
        for (const Option& o : options()) {
            if (o.is_flag() || (o.count > 0) != valued) continue;
            const std::size_t d = edit_distance(lower, o.name);
            const std::size_t most = std::strlen(o.name) - 2 >= 5 ? 2 : 1;
            if (d <= most && (best == nullptr || d < best_distance)) {
                best = &o;
                best_distance = d;
            }
        }
    }
    if (best != nullptr) return best;
    const Option* begun = nullptr;
    if (lower.size() >= 5) {  // "--" and three letters at least
        for (const Option& o : options()) {
            if (o.is_flag() || std::strncmp(o.name, lower.c_str(), lower.size()) != 0) continue;
            if (begun != nullptr) return nullptr;  // it begins two options
            begun = &o;
        }
    }
    return begun;
}

// The warning of an unknown long option argv[i]: its name, the option it
// most likely meant, and, when that one takes a value written after it,
// what becomes of the argument that follows (an unknown flag takes no value).
std::string unknown_option(int argc, char** argv, int i) {
    const std::string arg = argv[i];
    const std::size_t equals = arg.find('=');
    const Option* meant = likely_option(arg.substr(0, equals));
    std::string text = "unknown option " + arg;
    if (meant == nullptr) return text + " ignored; it takes no value (splinescan --help lists the options)";
    text += std::string(" (did you mean ") + meant->name + "?)";
    if (meant->count > 0 && equals == std::string::npos && i + 1 < argc && argv[i + 1][0] != '-')
        text += std::string("; an unknown option takes no value, so ") + argv[i + 1] + " after it is read as the spline file";
    return text;
}

// Whether --strict is on the command line as an argument of its own (not as
// the value of a flag or an option): the scan then refuses an unknown option
// wherever --strict stands.
bool strict_on(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--strict") == 0) return true;
        if (arg[0] != '-') continue;
        if (arg[1] == '-') {
            for (const Option& o : options())
                if (!o.is_flag() && o.count > 0 && std::strcmp(arg, o.name) == 0) i += o.count;  // its value
            continue;
        }
        const Option* flag = flag_of(arg[1]);
        i += flag != nullptr ? flag->count : 0;
    }
    return false;
}

}  // namespace

int scan_command_line(int argc, char** argv, Request& req, RunOptions& opts, output::Stream& console,
                      Diagnostics& diag) {
    Scan scan{req, opts, console, diag};
    // --help and --version are answered whatever else is on the line.
    for (int i = 1; i < argc; ++i)
        for (const Option& o : options())
            if (o.first && std::strcmp(argv[i], o.name) == 0) return o.apply(scan, o, nullptr, argv[i]);
    std::vector<std::string> bare;  // bare arguments, in order
    diag.strict = strict_on(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-') {  // a bare argument names the spline file
            if (!req.spline.input.open(arg)) return scan.cannot_open(arg, errno);
            req.spline.from = SplineSource::From::stream;
            bare.emplace_back(arg);
            continue;
        }
        if (arg[1] == '-') {  // the long options of this version; any other "--" is an unknown flag
            const char* value = nullptr;
            // i may move past the value, which is no option of its own.
            if (const Option* o = long_option_at(argc, argv, i, value)) {
                if (o->count > 0 && (value == nullptr || *value == '\0'))
                    return diag.fail(2, "%s needs a value (%s)", o->name, o->values);
                const int status = o->apply(scan, *o, &value, o->name);
                if (status >= 0) return status;
                continue;
            }
        }
        const char flag = arg[1];  // the second character alone decides; a lone hyphen has '\0'
        const Option* o = flag_of(flag);
        const int count = o != nullptr ? o->count : 0;
        if (count > argc - 1 - i)
            return diag.fail(2, "-%c needs %d value%s (%s)", flag, count, count == 1 ? "" : "s", o->values);
        char** v = argv + i + 1;  // the values, whatever they look like
        std::string as_given = arg;  // the flag with its values, for warnings
        for (int j = 0; j < count; ++j) as_given += std::string(" ") + v[j];
        if (o != nullptr) {
            const int status = o->apply(scan, *o, v, as_given);
            if (status >= 0) return status;
        } else if (flag == '-') {  // an unknown long option: named, with the option it most likely meant
            const std::string text = unknown_option(argc, argv, i);
            if (diag.strict) return diag.fail(2, "%s; refused under --strict", text.c_str());
            console.write("\n Flag unknown: ignored.\n");
            diag.warn("%s", text.c_str());
        } else {
            console.write("\n Flag unknown: ignored.\n");
            diag.warn("unknown flag \"%s\" ignored; it takes no value (splinescan --help lists the flags)", arg);
        }
        i += count;
    }
    if (bare.size() > 1) {
        std::string earlier;
        for (std::size_t j = 0; j + 1 < bare.size(); ++j) earlier += (j ? ", " : "") + bare[j];
        diag.warn("%zu spline files named; %s is read and %s %s not", bare.size(), bare.back().c_str(), earlier.c_str(),
                  bare.size() == 2 ? "is" : "are");
    }
    if (const int refused = check_settings(req, diag); refused != 0) return refused;
    return -1;
}

}  // namespace driver
