// The table of the command line's flags and long options, with what each sets.
#include "driver/options.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace driver {

// Turns each command line option into a change of the request or the run options, one table row an
// option. A row's apply reads the words into a Value and in most rows passes it to the row's set,
// which checks and stores it; the Python module's keywords go to set directly, so a check both
// must obey belongs there. The result -1 means go on; another value ends the scan as its status: 0
// after --help or --version, 1 for a file that cannot be opened, 2 for a refused value. options()
// and flag_of() give other code the rows.
int Scan::cannot_open(const char* name, int error) {
    std::string line = "\n cannot open ";
    line += name;
    line += '\n';
    console.write(line);
    // The reason comes from the error number passed in, not from errno, which the write above may
    // have changed by now.
    return diag.fail(1, "%s: cannot open: %s", name, std::strerror(error));
}

std::string Option::synopsis() const {
    std::string text = name;
    // With no values the name is the whole synopsis, and the empty values string must not add a
    // trailing blank.
    if (count == 0) return text;
    text += std::string(" ") + values;
    // Only a long option has the form with an equals sign: --t0 gives "--t0 T, --t0=T", while -v
    // stays "-v V".
    if (!is_flag()) text += std::string(", ") + name + "=" + values;
    return text;
}

namespace {

// The platform's text-to-double conversion: the longest leading part that
// reads as a number, 0.0 when there is none.  A value with no number or with
// text after it is taken all the same; the warning says what was taken.
double number(const char* text, const std::string& flag, const char* meaning, Diagnostics& diag) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text) {
        // strtod leaves end at the start of the text when it finds no number and returns 0, so v
        // is already the value the warning names.
        diag.warn("%s: \"%s\" is not a number; %s is 0", flag.c_str(), text, meaning);
    } else {
        while (*end == ' ' || *end == '\t' || *end == '\n') ++end;
        // Blanks, tabs and newlines after the number have been skipped, so "12 " passes silently,
        // while "12abc" stops at the a, gives 12 and is warned about.
        if (*end != '\0')
            diag.warn("%s: \"%s\" has text after the number; %s is %s", flag.c_str(), text, meaning, shortest(v).c_str());
    }
    return v;
}

// The refusal of a thread count that is not a whole number from 1 to 1024.
int threads_refused(const char* text, Diagnostics& diag) {
    // Shared by the --threads row's apply, for text that is no whole number, and its set, for a
    // number out of range, so both refusals read the same and have status 2.
    return diag.fail(2, "--threads %s: give a whole number of threads from 1 to 1024", text);
}

// A flag: what it sets.
int flag(Scan& s, const Option& o, const char* const*, const std::string&) {
    Value v;
    // set is called without a null check: a row may use flag, numbers or whole as its apply only
    // if it also has a set. A flag's set ignores the empty Value.
    return o.set(s.req, v, s.diag);
}

// The numbers of a row as number() reads them, each with its meaning for
// the warning, then what they set.
int numbers(Scan& s, const Option& o, const char* const* values, const std::string& as_given,
            std::initializer_list<const char*> meanings) {
    Value v;
    int j = 0;
    for (const char* meaning : meanings) {
        // The list of meanings drives the loop, so it must have as many entries as the row's
        // count, in the order of the values, and no more than the three places of Value. A bad
        // number only warns, and the values after it are still read.
        v.number[j] = number(values[j], as_given, meaning, s.diag);
        v.text[j] = values[j];
        ++j;
    }
    return o.set(s.req, v, s.diag);
}

// A value of the peak table's options: read whole as a number (strtod,
// nothing after it); a text that is not one whole is no number, NaN, which
// the row's `set` refuses with its message.
int whole(Scan& s, const Option& o, const char* const* values, const std::string&) {
    // Stricter than number(): "0.5x" and even "0.5 " become NaN, as the character after the number
    // is not the end of the text. Leading white space is still skipped by strtod. A text that
    // spells nan ends up the same as junk, so a set that tests for NaN refuses both.
    Value x;
    char* end = nullptr;
    x.number[0] = std::strtod(values[0], &end);
    if (end == values[0] || *end != '\0') x.number[0] = std::nan("");
    // The text is kept even when it gave no number, because the refusal in set quotes it.
    x.text[0] = values[0];
    return o.set(s.req, x, s.diag);
}

// An option of the peak table with its value as written, for the warning without --peaks.
void peak_option(Request& r, const char* name, const std::string& text) {
    // c_str() ends the text at its first null character, so a Python string with one inside is
    // recorded only up to there, the part a command line argument could hold.
    r.peak_options.push_back(std::string(name) + " " + text.c_str());
}

// One of --merit's options with its value as written, for the warning without --merit.
void merit_option(Request& r, const char* name, const std::string& text) {
    r.merit_options.push_back(std::string(name) + " " + text.c_str());
}

using V = const char* const*;
using G = const std::string&;
using O = const Option&;
using R = Request&;
using X = Value&;
using D = Diagnostics&;

// Row order is the order of --help, flags first. The fields are name, count, value names, help,
// first, apply, set, keyword, written and py_value. The functions are lambdas without captures, or
// plain functions, because the fields are function pointers: whatever a row needs must come in
// through its arguments. A row without a keyword has a null there and Written::never, and a row
// whose set is null can be used through apply alone.
constexpr Option kOptions[] = {
    // ---- flags
    {"-a", 0, "", "report the area over the range", false, flag,
     [](R r, X, D) { r.area = true; return -1; }, "area", Written::if_true, PyValue::none},
    {"-b", 1, "B", "background level B for -h (no effect without -h)", false,
     [](Scan& s, O o, V v, G g) { return numbers(s, o, v, g, {"the background level"}); },
     [](R r, X x, D) { r.background = x.number[0]; return -1; },
     "background", Written::if_not_none, PyValue::number},
    {"-e", 0, "", "report maxima and minima, then their count", false, flag,
     [](R r, X, D) { r.extrema = true; return -1; }, "extrema", Written::if_true, PyValue::none},
    {"-f", 1, "FILE",
     "the grid is the abscissae in FILE, in file order; the\n"
     "range is from the first to the last of them",
     false,
     [](Scan& s, O, V v, G) {  // the file, opened now
         // The one row where apply and set do different work: the command line opens a file here,
         // while set takes abscissae already in memory. errno is passed as an argument, so it is
         // read before cannot_open() writes anything. The source is switched to the stream only
         // once the file is open.
         if (!s.req.abscissae.input.open(v[0])) return s.cannot_open(v[0], errno);
         s.req.abscissae.from = AbscissaSource::From::stream;
         return -1;
     },
     [](R r, X x, D) {  // the abscissae as values
         r.abscissae.from = AbscissaSource::From::values;
         // The points are moved, not copied, which is why set takes its Value by non-const
         // reference. The caller must not count on x.points afterwards.
         r.abscissae.values = std::move(x.points);
         return -1;
     },
     "abscissae", Written::if_not_none, PyValue::abscissae},
    {"-F", 3, "F1 F2 F3", "Fourier table for f = F1, F1+F3, F1+2*F3, ... while f <= F2", false,
     [](Scan& s, O o, V v, G g) {
         return numbers(s, o, v, g, {"the first frequency", "the bound of the last frequency", "the frequency step"});
     },
     [](R r, X x, D) {
         // The order is first frequency, bound, step, as on the command line: -F 0 1 0.25 stores
         // {0, 1, 0.25}, with the step last and not in the middle.
         r.fourier = Request::Frequencies{x.number[0], x.number[1], x.number[2]};
         return -1;
     },
     "fourier", Written::if_not_none, PyValue::number},
    {"-h", 0, "",
     "all that -e does, then background, half height and the\n"
     "half-width points",
     false, flag, [](R r, X, D) { r.halfwidth = true; return -1; }, "halfwidth", Written::if_true, PyValue::none},
    {"-i", 0, "", "report inflection points", false, flag, [](R r, X, D) { r.inflections = true; return -1; },
     "inflections", Written::if_true, PyValue::none},
    {"-v", 1, "V", "report the crossings of the level V", false,
     [](Scan& s, O o, V v, G g) { return numbers(s, o, v, g, {"the level"}); },
     [](R r, X x, D) { r.level = x.number[0]; return -1; },
     "level", Written::if_not_none, PyValue::number},
    {"-x", 3, "X1 X2 D",
     "the grid X1, X1+D, ...; the range is X1 to X2\n"
     "(default grid: the breakpoint range cut into 2000 steps;\n"
     "beyond the breakpoints the end pieces are extrapolated,\n"
     "with a warning that says how far)",
     false,
     [](Scan& s, O o, V v, G g) { return numbers(s, o, v, g, {"the start of the range", "the end of the range", "the step"}); },
     [](R r, X x, D) {
         // Each number is stored with its text as given, so the grid still has the user's own
         // spelling after the conversion to double.
         r.grid = Request::Grid{x.number[0], x.number[1], x.number[2], {x.text[0], x.text[1], x.text[2]}};
         return -1;
     },
     "grid", Written::if_not_none, PyValue::number},
    // ---- long options
    {"--help", 0, "", "print this text and exit", true,
     [](Scan& s, O, V, G) {
         // The status is 0 and not -1, so the scan ends here as a success and nothing is computed.
         s.console.write(usage());
         return 0;
     },
     nullptr, nullptr, Written::never, PyValue::none},
    {"--version", 0, "", "print the version and exit", true,
     [](Scan& s, O, V, G) {
         s.console.write(std::string("splinescan ") + kVersion + "\n");
         return 0;
     },
     nullptr, nullptr, Written::never, PyValue::none},
    {"--output-dir", 1, "DIR",
     "write evlres, evlsum, evlfour and a relative --json file\n"
     "in DIR, created when missing; input paths stay relative\n"
     "to the working directory",
     false,
     [](Scan& s, O, V v, G) {
         // This goes to the run options and not to the request, so there is no set and no keyword;
         // a caller that walks the table must test set for null before calling it.
         s.opts.output_dir = v[0];
         return -1;
     },
     nullptr, nullptr, Written::never, PyValue::none},
    {"--json", 1, "FILE",
     "write a JSON summary of the run to FILE, every number\n"
     "exact; - is refused",
     false,
     [](Scan& s, O, V v, G) {
         // Only the exact text "-" is refused; a file of that name can still be given as ./-.
         if (std::strcmp(v[0], "-") == 0)
             return s.diag.fail(2, "--json -: standard output carries the report; give the summary a file name");
         s.opts.json = v[0];
         return -1;
     },
     nullptr, nullptr, Written::never, PyValue::none},
    {"--strict", 0, "",
     "refuse the run (status 2, no output touched) where the\n"
     "spline or the abscissa file would give a warning: entries\n"
     "that cannot be read or are missing, text glued to the last\n"
     "coefficient (7junk), numbers after it, a knot vector given\n"
     "as breakpoints, abscissae that go back; and an unknown\n"
     "long option",
     false, flag, [](R r, X, D) { r.strict = true; return -1; }, "strict", Written::if_true, PyValue::none},
    {"--threads", 1, "N",
     "threads that evaluate and format the evlres rows\n"
     "(default: the processors this process may run on;\n"
     "1: no extra thread; fewer when the system has no more)",
     false,
     [](Scan& s, O o, V v, G) {  // a whole number, then its range
         Value x;
         const char* end = v[0] + std::strlen(v[0]);
         const auto [ptr, ec] = std::from_chars(v[0], end, x.count);
         // from_chars must take the whole text, so "", "+4", " 4", "4 " and "4.0" are refused, as
         // is a number too large for long long. "-3" does parse, and is left to the range test in
         // set.
         if (ec != std::errc() || ptr != end) return threads_refused(v[0], s.diag);
         x.text[0] = v[0];
         return o.set(s.req, x, s.diag);
     },
     [](R r, X x, D d) {
         // The range is tested here and not in apply so that the Python keyword meets it too: 0
         // and 1025 are refused, 1 and 1024 pass. It must come before the cast, which then always
         // fits an int.
         if (x.count < 1 || x.count > 1024) return threads_refused(x.text[0].c_str(), d);
         r.threads = static_cast<int>(x.count);
         return -1;
     },
     "threads", Written::if_not_none, PyValue::count},
    {"--exact", 0, "",
     "find every crossing (-v), extremum (-e, -h), inflection\n"
     "point (-i) and half-width point (-h) in the range by\n"
     "algebra on each piece, to the last bit, whatever the\n"
     "grid; the grid then only tabulates evlres",
     false, flag, [](R r, X, D) { r.exact = true; return -1; }, "exact", Written::if_true, PyValue::none},
    {"--peaks", 0, "",
     "the table of every peak of S in the range, exact on the\n"
     "spline: apex, prominence, bases, width at half\n"
     "prominence; its limits, baseline and cluster (--split),\n"
     "the widths at 50, 10 and 5 % of the height above that\n"
     "baseline, asymmetry, tailing, area; one report line a\n"
     "peak, the file evlpeaks, and the summary's peaks; a\n"
     "warning when there is none",
     false, flag, [](R r, X, D) { r.peaks = true; return -1; }, "peaks", Written::if_true, PyValue::none},
    {"--min-prominence", 1, "P",
     "with --peaks, leave out peaks of prominence below P\n"
     "(without --peaks: a warning, and no effect)",
     false, whole,
     [](R r, X x, D d) {
         // Only NaN is refused, which is also what whole() makes of a text that is not a number; a
         // negative P is stored as it is.
         if (std::isnan(x.number[0]))
             return d.fail(2, "--min-prominence %s: give a number, the smallest prominence of a peak in the table", x.text[0].c_str());
         r.min_prominence = x.number[0];
         // Recorded only after the value was accepted, so a refused option never gets into the
         // list for the warning. The other options of the peak table keep the same order.
         peak_option(r, "--min-prominence", x.text[0]);
         return -1;
     },
     "min_prominence", Written::if_true, PyValue::number},
    {"--split", 1, "MODE",
     "with --peaks, how overlapping peaks are split and\n"
     "integrated: drop (default; a perpendicular drop at each\n"
     "valley, one baseline a cluster), valley (valley to\n"
     "valley), skim (drop, and a small peak on the flank of a\n"
     "larger one cut off by a tangent) or bases (between the\n"
     "prominence bases)",
     false,
     [](Scan& s, O o, V v, G) {
         Value x;
         x.text[0] = v[0];
         // The text goes on unchecked: set compares it with the mode names, so a mode from Python
         // is tested in the same way.
         return o.set(s.req, x, s.diag);
     },
     [](R r, X x, D d) {
         const char* mode = x.text[0].c_str();  // as the command line would have it
         // An empty text gets a message of its own, since the one at the end would have nothing to
         // quote.
         if (*mode == '\0') return d.fail(2, "--split needs a value (MODE)");
         for (int m = 0; m < analysis::kSplits; ++m) {
             if (std::strcmp(mode, analysis::kSplitNames[m]) == 0) {
                 // The index of the matching name becomes the enumerator, so kSplitNames must list
                 // the modes in the order of the values of analysis::Split, and kSplits must be
                 // their number. The comparison is exact: "Drop" or "dro" matches nothing and is
                 // refused below.
                 r.split = static_cast<analysis::Split>(m);
                 peak_option(r, "--split", x.text[0]);
                 return -1;
             }
         }
         return d.fail(2, "--split %s: give drop, valley, skim or bases", mode);
     },
     "split", Written::if_not_none, PyValue::text},
    {"--skim-ratio", 1, "R",
     "with --split skim, a peak is skimmed off its higher\n"
     "neighbour when its height above the valley between is\n"
     "below R times the neighbour's height (default 0.1)",
     false, whole,
     [](R r, X x, D d) {
         // The test is written as a negation so that NaN fails it too: "0.1x" reaches this as NaN,
         // NaN >= 0 is false, and the value is refused. Written as x < 0 it would let NaN through.
         // Zero passes.
         if (!(x.number[0] >= 0))
             return d.fail(2, "--skim-ratio %s: give a number of 0 or more, the largest height of a skimmed peak as a fraction of its neighbour's",
                           x.text[0].c_str());
         r.skim_ratio = x.number[0];
         r.skim_ratio_text = x.text[0];
         peak_option(r, "--skim-ratio", x.text[0]);
         return -1;
     },
     "skim_ratio", Written::if_not_none, PyValue::number},
    {"--window", 1, "W",
     "with --peaks, no integration limit further than W from\n"
     "its apex: a limit cut there is apex - W or apex + W,\n"
     "and the peak's cluster ends there",
     false, whole,
     [](R r, X x, D d) {
         // Zero is refused here, unlike in the rows that ask for 0 or more, and the negated
         // comparison again catches NaN.
         if (!(x.number[0] > 0))
             return d.fail(2, "--window %s: give a positive number, the farthest a limit may lie from its apex", x.text[0].c_str());
         r.window = x.number[0];
         peak_option(r, "--window", x.text[0]);
         return -1;
     },
     "window", Written::if_not_none, PyValue::number},
    {"--min-height", 1, "H",
     "with --peaks, leave out peaks whose height above their\n"
     "baseline is below H",
     false, whole,
     [](R r, X x, D d) {
         // A negative height passes. The keyword is set whenever it is not None, so min_height=0.0
         // from Python reaches this code, whereas min_prominence=0.0 counts as false and never
         // calls its set.
         if (std::isnan(x.number[0]))
             return d.fail(2, "--min-height %s: give a number, the smallest height of a peak above its baseline", x.text[0].c_str());
         r.min_height = x.number[0];
         peak_option(r, "--min-height", x.text[0]);
         return -1;
     },
     "min_height", Written::if_not_none, PyValue::number},
    {"--min-distance", 1, "D",
     "with --peaks, of two apexes closer than D keep the\n"
     "higher",
     false, whole,
     [](R r, X x, D d) {
         // Negated to catch NaN, as for --skim-ratio. Zero is accepted from the command line; from
         // Python a zero is false, so set is not called and the request keeps the distance it had.
         if (!(x.number[0] >= 0))
             return d.fail(2, "--min-distance %s: give a number of 0 or more, the least distance between two apexes", x.text[0].c_str());
         r.min_distance = x.number[0];
         peak_option(r, "--min-distance", x.text[0]);
         return -1;
     },
     "min_distance", Written::if_true, PyValue::number},
    {"--min-width", 1, "W",
     "with --peaks, leave out peaks whose FWHM is below W (a\n"
     "censored side counts at its limit)",
     false, whole,
     [](R r, X x, D d) {
         if (!(x.number[0] >= 0))
             return d.fail(2, "--min-width %s: give a number of 0 or more, the smallest FWHM of a peak", x.text[0].c_str());
         r.min_width = x.number[0];
         peak_option(r, "--min-width", x.text[0]);
         return -1;
     },
     "min_width", Written::if_true, PyValue::number},
    {"--dips", 0, "",
     "the table of every dip (minimum) of S in the range: the\n"
     "peak table of -S with the signs of S, depth for\n"
     "prominence, continuum_depth for height, and the\n"
     "equivalent width, the integral of (C - S)/C between the\n"
     "limits, C the baseline (the continuum); one report line\n"
     "a dip, the file evldips, and the summary's dips; the\n"
     "filters and --split of --peaks apply (-b B: the\n"
     "continuum B)",
     false, flag, [](R r, X, D) { r.dips = true; return -1; }, "dips", Written::if_true, PyValue::none},
    {"--shoulders", 0, "",
     "with --peaks or --dips, the shoulders on each flank: the\n"
     "sign changes of S'' where S' has a local extremum that\n"
     "is no zero of S', with S, S', the side (front or tail)\n"
     "and the inflection points that bound them, a report line\n"
     "each; and each peak's count and kind (rider: by the\n"
     "skim's test of --skim-ratio)",
     false, flag,
     [](R r, X, D) {
         r.shoulders = true;
         // Noted in extra_options and not in peak_options because the option goes with --dips as
         // well as with --peaks; --moments and --merit do the same.
         r.extra_options.push_back("--shoulders");
         return -1;
     },
     "shoulders", Written::if_true, PyValue::none},
    {"--moments", 0, "",
     "with --peaks or --dips, the moments of S - baseline over\n"
     "each one's limits, in closed form: m0 (the area),\n"
     "centroid, variance, skewness, excess",
     false, flag,
     [](R r, X, D) {
         r.moments = true;
         r.extra_options.push_back("--moments");
         return -1;
     },
     "moments", Written::if_true, PyValue::none},
    {"--merit", 0, "",
     "with --peaks or --dips, the figures of merit: the\n"
     "resolution to the next one (on the report line), the\n"
     "plates 5.54 ((x - T)/fwhm)^2, the tangent width (the\n"
     "tangents at the inflection points meet the baseline), the\n"
     "width at 4.4 % of the height; with --t0 the retention\n"
     "factor and the selectivity to the previous one",
     false, flag,
     [](R r, X, D) {
         r.merit = true;
         r.extra_options.push_back("--merit");
         return -1;
     },
     "merit", Written::if_true, PyValue::none},
    {"--resolution", 1, "MODE",
     "with --merit, the resolution from the FWHMs, half\n"
     "(default: 1.18 (x2 - x1)/(fwhm1 + fwhm2)), or from the\n"
     "tangent widths, tangent (2 (x2 - x1)/(Wt1 + Wt2))",
     false,
     [](Scan& s, O o, V v, G) {
         Value x;
         x.text[0] = v[0];
         return o.set(s.req, x, s.diag);
     },
     [](R r, X x, D d) {
         const char* mode = x.text[0].c_str();
         // An unknown mode returns before anything is stored or recorded, so the request keeps the
         // resolution it had.
         if (std::strcmp(mode, "half") == 0) r.resolution = analysis::Resolution::half;
         else if (std::strcmp(mode, "tangent") == 0) r.resolution = analysis::Resolution::tangent;
         else return d.fail(2, "--resolution %s: give half or tangent", mode);
         merit_option(r, "--resolution", x.text[0]);
         return -1;
     },
     "resolution", Written::if_not_none, PyValue::text},
    {"--t0", 1, "T",
     "with --merit, the dead time T: the plates count from it,\n"
     "and each one gets its retention factor (x - T)/T and the\n"
     "selectivity to the previous one",
     false, whole,
     [](R r, X x, D d) {
         // isfinite refuses the infinities as well as NaN. That matters because whole() reads
         // "inf" as a proper number, and the tests of the other rows that use it let positive
         // infinity pass.
         if (!std::isfinite(x.number[0]))
             return d.fail(2, "--t0 %s: give a finite number, the dead time in x units", x.text[0].c_str());
         r.t0 = x.number[0];
         // Recorded with the options of --merit, not those of --peaks, since it is --merit that
         // this option depends on.
         merit_option(r, "--t0", x.text[0]);
         return -1;
     },
     "t0", Written::if_not_none, PyValue::number},
    {"--no-table", 0, "",
     "write no evlres (an evlres left in the folder is\n"
     "emptied); the reports, evlpeaks and the summary are as\n"
     "with it: for batch runs that read only the summaries",
     false, flag, [](R r, X, D) { r.no_table = true; return -1; }, "table", Written::if_false, PyValue::none},
    {"--full-precision", 0, "",
     "write the numbers of the report lines and the evlfour\n"
     "rows in the shortest form that reads back to the same\n"
     "double, not with six digits (%g)",
     false, flag, [](R r, X, D) { r.full_precision = true; return -1; }, nullptr, Written::never, PyValue::none},
};

}  // namespace

// The span points into the static table, so it and the rows in it stay valid for the whole run.
std::span<const Option> options() { return kOptions; }

const Option* flag_of(char letter) {
    // The first row with the letter wins, so no two flags may share a second character. Long
    // options are skipped by is_flag(): '-' therefore finds nothing, and 'h' finds -h and never
    // --help.
    for (const Option& o : kOptions)
        if (o.is_flag() && o.name[1] == letter) return &o;
    // A null result is the normal answer for an unknown letter, so the caller must test for it
    // before using the row.
    return nullptr;
}

}  // namespace driver
