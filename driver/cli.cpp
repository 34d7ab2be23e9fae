// The command line: flags told by their second character, values taken as
// they stand, input files opened as the scan reaches them.
#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/input.h"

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

void Diagnostics::warn(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = format_text(format, args);
    va_end(args);
    std::fprintf(err, "splinescan: warning: %s\n", text.c_str());
    warnings.push_back(std::move(text));
}

int Diagnostics::input_warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = format_text(format, args);
    va_end(args);
    if (strict) {
        std::fprintf(err, "splinescan: %s; refused under --strict\n", text.c_str());
        return 2;
    }
    std::fprintf(err, "splinescan: warning: %s\n", text.c_str());
    warnings.push_back(std::move(text));
    return 0;
}

int Diagnostics::fail(int status, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = format_text(format, args);
    va_end(args);
    std::fprintf(err, "splinescan: %s\n", text.c_str());
    return status;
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

// Values each flag takes, and their names for the message when they are missing.
struct FlagValues {
    int count;
    const char* names;
};

FlagValues values_of(char flag) {
    switch (flag) {
        case 'b': return {1, "B"};
        case 'f': return {1, "FILE"};
        case 'F': return {3, "F1 F2 F3"};
        case 'v': return {1, "V"};
        case 'x': return {3, "X1 X2 D"};
        default: return {0, ""};
    }
}

// The platform's text-to-double conversion: the longest leading part that
// reads as a number, 0.0 when there is none.  A value with no number or with
// text after it is taken all the same; the warning says what was taken.
double number(const char* text, const std::string& flag, const char* meaning, Diagnostics& diag) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text) {
        diag.warn("%s: \"%s\" is not a number; %s is 0", flag.c_str(), text, meaning);
    } else {
        while (*end == ' ' || *end == '\t' || *end == '\n') ++end;
        if (*end != '\0')
            diag.warn("%s: \"%s\" has text after the number; %s is %s", flag.c_str(), text, meaning, shortest(v).c_str());
    }
    return v;
}

// The fixed line on standard output, and the reason on standard error (error
// is errno of the failed open).
int cannot_open(output::Stream& console, Diagnostics& diag, const char* name, int error) {
    std::string line = "\n cannot open ";
    line += name;
    line += '\n';
    console.write(line);
    return diag.fail(1, "%s: cannot open: %s", name, std::strerror(error));
}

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

// The long options of this version, for the suggestion made for an unknown
// one; takes_value: written --name VALUE or --name=VALUE.
struct LongOption {
    const char* name;
    bool takes_value;
};
constexpr LongOption kLongOptions[] = {
    {"--help", false},       {"--version", false},        {"--strict", false},     {"--exact", false},
    {"--peaks", false},      {"--full-precision", false}, {"--no-table", false},   {"--output-dir", true},
    {"--json", true},        {"--threads", true},         {"--min-prominence", true},
};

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
// letters or more; else the only option it begins (--output for
// --output-dir); else none.
const LongOption* likely_option(const std::string& name) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const LongOption* best = nullptr;
    std::size_t best_distance = 0;
    for (const LongOption& o : kLongOptions) {
        const std::size_t d = edit_distance(lower, o.name);
        const std::size_t most = std::strlen(o.name) - 2 >= 5 ? 2 : 1;
        if (d <= most && (best == nullptr || d < best_distance)) {
            best = &o;
            best_distance = d;
        }
    }
    if (best != nullptr) return best;
    const LongOption* begun = nullptr;
    if (lower.size() >= 5) {  // "--" and three letters at least
        for (const LongOption& o : kLongOptions) {
            if (std::strncmp(o.name, lower.c_str(), lower.size()) != 0) continue;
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
    const LongOption* meant = likely_option(arg.substr(0, equals));
    std::string text = "unknown option " + arg;
    if (meant == nullptr) return text + " ignored; it takes no value (splinescan --help lists the options)";
    text += std::string(" (did you mean ") + meant->name + "?)";
    if (meant->takes_value && equals == std::string::npos && i + 1 < argc && argv[i + 1][0] != '-')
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
            for (const LongOption& o : kLongOptions)
                if (o.takes_value && std::strcmp(arg, o.name) == 0) ++i;  // its value
            continue;
        }
        i += values_of(arg[1]).count;
    }
    return false;
}

// --threads N: a count from 1 to 1024.
int thread_count(const char* text, Diagnostics& diag) {
    int value = 0;
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || ptr != end || value < 1 || value > 1024)
        return diag.fail(-2, "--threads %s: give a whole number of threads from 1 to 1024", text);
    return value;
}

}  // namespace

int scan_command_line(int argc, char** argv, analysis::Settings& set, Inputs& in, RunOptions& opts,
                      output::Stream& console, Diagnostics& diag) {
    // --help and --version are answered whatever else is on the line.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            console.write(kUsage, std::strlen(kUsage));
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            console.write(std::string("splinescan ") + kVersion + "\n");
            return 0;
        }
    }
    std::vector<std::string> bare;  // bare arguments, in order
    diag.strict = strict_on(argc, argv);
    const char* min_prominence = nullptr;  // --min-prominence as written, for the warning without --peaks
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-') {  // a bare argument names the spline file
            if (!in.fpr.open(arg)) return cannot_open(console, diag, arg, errno);
            bare.emplace_back(arg);
            continue;
        }
        if (std::strcmp(arg, "--strict") == 0) {
            diag.strict = true;
            continue;
        }
        if (arg[1] == '-') {  // the long options of this version; any other "--" is an unknown flag
            if (std::strcmp(arg, "--exact") == 0) {
                set.exact = 1;
                continue;
            }
            if (std::strcmp(arg, "--peaks") == 0) {
                set.peakson = 1;
                continue;
            }
            if (std::strcmp(arg, "--full-precision") == 0) {
                set.full_precision = 1;
                continue;
            }
            if (std::strcmp(arg, "--no-table") == 0) {
                opts.no_table = true;
                continue;
            }
            const char* value = nullptr;
            const char* name = nullptr;
            for (const char* option : {"--output-dir", "--json", "--threads", "--min-prominence"}) {
                if (long_option(option, argc, argv, i, value)) {
                    name = option;
                    break;  // i may have moved past the value, which is no option of its own
                }
            }
            if (name != nullptr) {
                if (value == nullptr || *value == '\0')
                    return diag.fail(2, "%s needs a value (%s)", name,
                                     std::strcmp(name, "--threads") == 0          ? "N"
                                     : std::strcmp(name, "--json") == 0           ? "FILE"
                                     : std::strcmp(name, "--min-prominence") == 0 ? "P"
                                                                                  : "DIR");
                if (std::strcmp(name, "--output-dir") == 0) {
                    opts.output_dir = value;
                } else if (std::strcmp(name, "--json") == 0) {
                    if (std::strcmp(value, "-") == 0)
                        return diag.fail(2, "--json -: standard output carries the report; give the summary a file name");
                    opts.json = value;
                } else if (std::strcmp(name, "--min-prominence") == 0) {
                    char* end = nullptr;
                    set.min_prominence = std::strtod(value, &end);
                    if (*end != '\0' || std::isnan(set.min_prominence))
                        return diag.fail(2, "--min-prominence %s: give a number, the smallest prominence of a peak in the table", value);
                    min_prominence = value;
                } else {
                    opts.threads = thread_count(value, diag);
                    if (opts.threads < 0) return 2;
                }
                continue;
            }
        }
        const char flag = arg[1];  // the second character alone decides; a lone hyphen has '\0'
        const FlagValues values = values_of(flag);
        if (values.count > argc - 1 - i)
            return diag.fail(2, "-%c needs %d value%s (%s)", flag, values.count, values.count == 1 ? "" : "s", values.names);
        char** v = argv + i + 1;  // the values, whatever they look like
        std::string as_given = arg;  // the flag with its values, for warnings
        for (int j = 0; j < values.count; ++j) as_given += std::string(" ") + v[j];
        switch (flag) {
            case 'a': set.areaon = 1; break;
            case 'b':
                set.bglevel = number(v[0], as_given, "the background level", diag);
                set.bgiven = 1;
                break;
            case 'e': set.extron = 1; break;
            case 'f':
                if (!in.fpx.open(v[0])) return cannot_open(console, diag, v[0], errno);
                set.xfile = 1;
                set.xgiven = 1;
                break;
            case 'F':
                set.fmin = number(v[0], as_given, "the first frequency", diag);
                set.fmax = number(v[1], as_given, "the bound of the last frequency", diag);
                set.fstep = number(v[2], as_given, "the frequency step", diag);
                set.fouron = 1;
                break;
            case 'h':
                set.hhon = 1;
                set.extron = 1;
                break;
            case 'i': set.iflon = 1; break;
            case 'v':
                set.level = number(v[0], as_given, "the level", diag);
                set.rooton = 1;
                break;
            case 'x':
                set.xmin = number(v[0], as_given, "the start of the range", diag);
                set.xmax = number(v[1], as_given, "the end of the range", diag);
                set.dx = number(v[2], as_given, "the step", diag);
                for (int j = 0; j < 3; ++j) opts.grid_text[j] = v[j];
                set.xgiven = 1;
                break;
            default:
                if (flag == '-') {  // an unknown long option: named, with the option it most likely meant
                    const std::string text = unknown_option(argc, argv, i);
                    if (diag.strict) return diag.fail(2, "%s; refused under --strict", text.c_str());
                    console.write("\n Flag unknown: ignored.\n");
                    diag.warn("%s", text.c_str());
                    break;
                }
                console.write("\n Flag unknown: ignored.\n");
                diag.warn("unknown flag \"%s\" ignored; it takes no value (splinescan --help lists the flags)", arg);
                break;
        }
        i += values.count;
    }
    if (bare.size() > 1) {
        std::string earlier;
        for (std::size_t j = 0; j + 1 < bare.size(); ++j) earlier += (j ? ", " : "") + bare[j];
        diag.warn("%zu spline files named; %s is read and %s %s not", bare.size(), bare.back().c_str(), earlier.c_str(),
                  bare.size() == 2 ? "is" : "are");
    }
    if (min_prominence != nullptr && !set.peakson)
        diag.warn("--min-prominence %s has no effect without --peaks; add --peaks for the peak table", min_prominence);
    std::string why;
    if (set.fouron && analysis::fourier_never_ends(set.fmin, set.fmax, set.fstep, why))
        return diag.fail(2, "-F %g %g %g: the Fourier table would never end: %s; give a step that is positive and large enough for the range",
                         set.fmin, set.fmax, set.fstep, why.c_str());
    return -1;
}

}  // namespace driver
