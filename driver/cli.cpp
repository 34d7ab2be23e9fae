// The command line: flags told by their second character, values taken as
// they stand, input files opened as the scan reaches them.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <cstdlib>
#include <string>

#include "driver/input.h"

namespace driver {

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
// reads as a number, 0.0 when there is none.
double number(const char* text) { return std::strtod(text, nullptr); }

int cannot_open(analysis::Sink& console, const char* name) {
    std::string line = "\n cannot open ";
    line += name;
    line += '\n';
    console.write(line);
    return 1;
}

}  // namespace

int scan_command_line(int argc, char** argv, analysis::Settings& set, Inputs& in, analysis::Sink& console,
                      std::FILE* err) {
    set.threads = analysis::default_threads();
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--threads") == 0 && i + 1 < argc) {  // --threads N: threads of the evlres and Fourier rows
            set.threads = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        if (arg[0] != '-') {  // a bare argument names the spline file
            if (!in.fpr.open(arg)) return cannot_open(console, arg);
            continue;
        }
        const char flag = arg[1];  // the second character alone decides; a lone hyphen has '\0'
        const FlagValues values = values_of(flag);
        if (values.count > argc - 1 - i) {
            std::fprintf(err, "splinescan: -%c needs %d value%s (%s)\n", flag, values.count,
                         values.count == 1 ? "" : "s", values.names);
            return 2;
        }
        char** v = argv + i + 1;  // the values, whatever they look like
        switch (flag) {
            case 'a': set.areaon = 1; break;
            case 'b':
                set.bglevel = number(v[0]);
                set.bgiven = 1;
                break;
            case 'e': set.extron = 1; break;
            case 'f':
                if (!in.fpx.open(v[0])) return cannot_open(console, v[0]);
                set.xfile = 1;
                set.xgiven = 1;
                break;
            case 'F':
                set.fmin = number(v[0]);
                set.fmax = number(v[1]);
                set.fstep = number(v[2]);
                set.fouron = 1;
                break;
            case 'h':
                set.hhon = 1;
                set.extron = 1;
                break;
            case 'i': set.iflon = 1; break;
            case 'v':
                set.level = number(v[0]);
                set.rooton = 1;
                break;
            case 'x':
                set.xmin = number(v[0]);
                set.xmax = number(v[1]);
                set.dx = number(v[2]);
                set.xgiven = 1;
                break;
            default: console.write("\n Flag unknown: ignored.\n"); break;
        }
        i += values.count;
    }
    std::string why;
    if (set.fouron && analysis::fourier_never_ends(set.fmin, set.fmax, set.fstep, why)) {
        std::fprintf(err, "splinescan: -F %g %g %g: the Fourier table would never end: %s; give a step that is positive and large enough for the range\n",
                     set.fmin, set.fmax, set.fstep, why.c_str());
        return 2;
    }
    return -1;
}

}  // namespace driver
