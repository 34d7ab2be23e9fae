// The table of the command line's flags and long options, with what each sets.
#include "driver/options.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace driver {

int Scan::cannot_open(const char* name, int error) {
    std::string line = "\n cannot open ";
    line += name;
    line += '\n';
    console.write(line);
    return diag.fail(1, "%s: cannot open: %s", name, std::strerror(error));
}

std::string Option::synopsis() const {
    std::string text = name;
    if (count == 0) return text;
    text += std::string(" ") + values;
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
        diag.warn("%s: \"%s\" is not a number; %s is 0", flag.c_str(), text, meaning);
    } else {
        while (*end == ' ' || *end == '\t' || *end == '\n') ++end;
        if (*end != '\0')
            diag.warn("%s: \"%s\" has text after the number; %s is %s", flag.c_str(), text, meaning, shortest(v).c_str());
    }
    return v;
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

// A value read whole as a number (strtod, nothing after it, not NaN) no
// smaller than least; false when it is not one.
bool whole_number(const char* text, double least, double& v) {
    char* end = nullptr;
    v = std::strtod(text, &end);
    return end != text && *end == '\0' && !std::isnan(v) && v >= least;
}

// An option of the peak table with its value as written, for the warning without --peaks.
void peak_only(Scan& s, const std::string& name, const char* value) { s.peak_only.push_back(name + " " + value); }

// An option of the peak and dip tables' extras, as written, for the warning
// without --peaks or --dips; one of --merit's, for the warning without it.
void extra_only(Scan& s, const std::string& given) { s.extra_only.push_back(given); }
void merit_only(Scan& s, const std::string& given) { s.merit_only.push_back(given); }

using V = const char* const*;
using G = const std::string&;

constexpr Option kOptions[] = {
    // ---- flags
    {"-a", 0, "", "report the area over the range", false,
     [](Scan& s, V, G) { s.set.areaon = 1; return -1; }, "area", Written::if_true, PyValue::none},
    {"-b", 1, "B", "background level B for -h (no effect without -h)", false,
     [](Scan& s, V v, G as_given) {
         s.set.bglevel = number(v[0], as_given, "the background level", s.diag);
         s.set.bgiven = 1;
         return -1;
     },
     "background", Written::if_not_none, PyValue::number},
    {"-e", 0, "", "report maxima and minima, then their count", false,
     [](Scan& s, V, G) { s.set.extron = 1; return -1; }, "extrema", Written::if_true, PyValue::none},
    {"-f", 1, "FILE",
     "the grid is the abscissae in FILE, in file order; the\n"
     "range is from the first to the last of them",
     false,
     [](Scan& s, V v, G) {
         if (!s.in.fpx.open(v[0])) return s.cannot_open(v[0], errno);
         s.set.xfile = 1;
         s.set.xgiven = 1;
         return -1;
     },
     "abscissae", Written::if_not_none, PyValue::abscissae},
    {"-F", 3, "F1 F2 F3", "Fourier table for f = F1, F1+F3, F1+2*F3, ... while f <= F2", false,
     [](Scan& s, V v, G as_given) {
         s.set.fmin = number(v[0], as_given, "the first frequency", s.diag);
         s.set.fmax = number(v[1], as_given, "the bound of the last frequency", s.diag);
         s.set.fstep = number(v[2], as_given, "the frequency step", s.diag);
         s.set.fouron = 1;
         return -1;
     },
     "fourier", Written::if_not_none, PyValue::number},
    {"-h", 0, "",
     "all that -e does, then background, half height and the\n"
     "half-width points",
     false,
     [](Scan& s, V, G) {
         s.set.hhon = 1;
         s.set.extron = 1;
         return -1;
     },
     "halfwidth", Written::if_true, PyValue::none},
    {"-i", 0, "", "report inflection points", false, [](Scan& s, V, G) { s.set.iflon = 1; return -1; }, "inflections",
     Written::if_true, PyValue::none},
    {"-v", 1, "V", "report the crossings of the level V", false,
     [](Scan& s, V v, G as_given) {
         s.set.level = number(v[0], as_given, "the level", s.diag);
         s.set.rooton = 1;
         return -1;
     },
     "level", Written::if_not_none, PyValue::number},
    {"-x", 3, "X1 X2 D",
     "the grid X1, X1+D, ...; the range is X1 to X2\n"
     "(default grid: the breakpoint range cut into 2000 steps;\n"
     "beyond the breakpoints the end pieces are extrapolated,\n"
     "with a warning that says how far)",
     false,
     [](Scan& s, V v, G as_given) {
         s.set.xmin = number(v[0], as_given, "the start of the range", s.diag);
         s.set.xmax = number(v[1], as_given, "the end of the range", s.diag);
         s.set.dx = number(v[2], as_given, "the step", s.diag);
         for (int j = 0; j < 3; ++j) s.opts.grid_text[j] = v[j];
         s.set.xgiven = 1;
         return -1;
     },
     "grid", Written::if_not_none, PyValue::number},
    // ---- long options
    {"--help", 0, "", "print this text and exit", true,
     [](Scan& s, V, G) {
         s.console.write(usage());
         return 0;
     },
     nullptr, Written::never, PyValue::none},
    {"--version", 0, "", "print the version and exit", true,
     [](Scan& s, V, G) {
         s.console.write(std::string("splinescan ") + kVersion + "\n");
         return 0;
     },
     nullptr, Written::never, PyValue::none},
    {"--output-dir", 1, "DIR",
     "write evlres, evlsum, evlfour and a relative --json file\n"
     "in DIR, created when missing; input paths stay relative\n"
     "to the working directory",
     false,
     [](Scan& s, V v, G) {
         s.opts.output_dir = v[0];
         return -1;
     },
     nullptr, Written::never, PyValue::none},
    {"--json", 1, "FILE",
     "write a JSON summary of the run to FILE, every number\n"
     "exact; - is refused",
     false,
     [](Scan& s, V v, G) {
         if (std::strcmp(v[0], "-") == 0)
             return s.diag.fail(2, "--json -: standard output carries the report; give the summary a file name");
         s.opts.json = v[0];
         return -1;
     },
     nullptr, Written::never, PyValue::none},
    {"--strict", 0, "",
     "refuse the run (status 2, no output touched) where the\n"
     "spline or the abscissa file would give a warning: entries\n"
     "that cannot be read or are missing, text glued to the last\n"
     "coefficient (7junk), numbers after it, a knot vector given\n"
     "as breakpoints, abscissae that go back; and an unknown\n"
     "long option",
     false,
     [](Scan& s, V, G) {
         s.diag.strict = true;
         return -1;
     },
     "strict", Written::if_true, PyValue::none},
    {"--threads", 1, "N",
     "threads that evaluate and format the evlres rows\n"
     "(default: the processors this process may run on;\n"
     "1: no extra thread; fewer when the system has no more)",
     false,
     [](Scan& s, V v, G) {
         s.opts.threads = thread_count(v[0], s.diag);
         return s.opts.threads < 0 ? 2 : -1;
     },
     "threads", Written::if_not_none, PyValue::count},
    {"--exact", 0, "",
     "find every crossing (-v), extremum (-e, -h), inflection\n"
     "point (-i) and half-width point (-h) in the range by\n"
     "algebra on each piece, to the last bit, whatever the\n"
     "grid; the grid then only tabulates evlres",
     false,
     [](Scan& s, V, G) {
         s.set.exact = 1;
         return -1;
     },
     "exact", Written::if_true, PyValue::none},
    {"--peaks", 0, "",
     "the table of every peak of S in the range, exact on the\n"
     "spline: apex, prominence, bases, width at half\n"
     "prominence; its limits, baseline and cluster (--split),\n"
     "the widths at 50, 10 and 5 % of the height above that\n"
     "baseline, asymmetry, tailing, area; one report line a\n"
     "peak, the file evlpeaks, and the summary's peaks; a\n"
     "warning when there is none",
     false,
     [](Scan& s, V, G) {
         s.set.peakson = 1;
         return -1;
     },
     "peaks", Written::if_true, PyValue::none},
    {"--min-prominence", 1, "P",
     "with --peaks, leave out peaks of prominence below P\n"
     "(without --peaks: a warning, and no effect)",
     false,
     [](Scan& s, V v, G) {
         char* end = nullptr;
         s.set.min_prominence = std::strtod(v[0], &end);
         if (*end != '\0' || std::isnan(s.set.min_prominence))
             return s.diag.fail(2, "--min-prominence %s: give a number, the smallest prominence of a peak in the table", v[0]);
         peak_only(s, "--min-prominence", v[0]);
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
     [](Scan& s, V v, G) {
         for (int m = 0; m < analysis::kSplits; ++m) {
             if (std::strcmp(v[0], analysis::kSplitNames[m]) == 0) {
                 s.set.split = static_cast<analysis::Split>(m);
                 peak_only(s, "--split", v[0]);
                 return -1;
             }
         }
         return s.diag.fail(2, "--split %s: give drop, valley, skim or bases", v[0]);
     },
     "split", Written::if_not_none, PyValue::text},
    {"--skim-ratio", 1, "R",
     "with --split skim, a peak is skimmed off its higher\n"
     "neighbour when its height above the valley between is\n"
     "below R times the neighbour's height (default 0.1)",
     false,
     [](Scan& s, V v, G) {
         if (!whole_number(v[0], 0.0, s.set.skim_ratio))
             return s.diag.fail(2, "--skim-ratio %s: give a number of 0 or more, the largest height of a skimmed peak as a fraction of its neighbour's", v[0]);
         peak_only(s, "--skim-ratio", v[0]);
         s.skim_ratio = std::string("--skim-ratio ") + v[0];
         return -1;
     },
     "skim_ratio", Written::if_not_none, PyValue::number},
    {"--window", 1, "W",
     "with --peaks, no integration limit further than W from\n"
     "its apex: a limit cut there is apex - W or apex + W,\n"
     "and the peak's cluster ends there",
     false,
     [](Scan& s, V v, G) {
         if (!whole_number(v[0], 0.0, s.set.window) || !(s.set.window > 0))
             return s.diag.fail(2, "--window %s: give a positive number, the farthest a limit may lie from its apex", v[0]);
         peak_only(s, "--window", v[0]);
         return -1;
     },
     "window", Written::if_not_none, PyValue::number},
    {"--min-height", 1, "H",
     "with --peaks, leave out peaks whose height above their\n"
     "baseline is below H",
     false,
     [](Scan& s, V v, G) {
         if (!whole_number(v[0], -HUGE_VAL, s.set.min_height))
             return s.diag.fail(2, "--min-height %s: give a number, the smallest height of a peak above its baseline", v[0]);
         peak_only(s, "--min-height", v[0]);
         return -1;
     },
     "min_height", Written::if_not_none, PyValue::number},
    {"--min-distance", 1, "D",
     "with --peaks, of two apexes closer than D keep the\n"
     "higher",
     false,
     [](Scan& s, V v, G) {
         if (!whole_number(v[0], 0.0, s.set.min_distance))
             return s.diag.fail(2, "--min-distance %s: give a number of 0 or more, the least distance between two apexes", v[0]);
         peak_only(s, "--min-distance", v[0]);
         return -1;
     },
     "min_distance", Written::if_true, PyValue::number},
    {"--min-width", 1, "W",
     "with --peaks, leave out peaks whose FWHM is below W (a\n"
     "censored side counts at its limit)",
     false,
     [](Scan& s, V v, G) {
         if (!whole_number(v[0], 0.0, s.set.min_width))
             return s.diag.fail(2, "--min-width %s: give a number of 0 or more, the smallest FWHM of a peak", v[0]);
         peak_only(s, "--min-width", v[0]);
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
     false,
     [](Scan& s, V, G) {
         s.set.dipson = 1;
         return -1;
     },
     "dips", Written::if_true, PyValue::none},
    {"--shoulders", 0, "",
     "with --peaks or --dips, the shoulders on each flank: the\n"
     "sign changes of S'' where S' has a local extremum that\n"
     "is no zero of S', with S, S', the side (front or tail)\n"
     "and the inflection points that bound them, a report line\n"
     "each; and each peak's count and kind (rider: by the\n"
     "skim's test of --skim-ratio)",
     false,
     [](Scan& s, V, G) {
         s.set.shoulderson = 1;
         extra_only(s, "--shoulders");
         return -1;
     },
     "shoulders", Written::if_true, PyValue::none},
    {"--moments", 0, "",
     "with --peaks or --dips, the moments of S - baseline over\n"
     "each one's limits, in closed form: m0 (the area),\n"
     "centroid, variance, skewness, excess",
     false,
     [](Scan& s, V, G) {
         s.set.momentson = 1;
         extra_only(s, "--moments");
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
     false,
     [](Scan& s, V, G) {
         s.set.meriton = 1;
         extra_only(s, "--merit");
         return -1;
     },
     "merit", Written::if_true, PyValue::none},
    {"--resolution", 1, "MODE",
     "with --merit, the resolution from the FWHMs, half\n"
     "(default: 1.18 (x2 - x1)/(fwhm1 + fwhm2)), or from the\n"
     "tangent widths, tangent (2 (x2 - x1)/(Wt1 + Wt2))",
     false,
     [](Scan& s, V v, G) {
         if (std::strcmp(v[0], "half") == 0) s.set.resolution = analysis::Resolution::half;
         else if (std::strcmp(v[0], "tangent") == 0) s.set.resolution = analysis::Resolution::tangent;
         else return s.diag.fail(2, "--resolution %s: give half or tangent", v[0]);
         merit_only(s, std::string("--resolution ") + v[0]);
         return -1;
     },
     "resolution", Written::if_not_none, PyValue::text},
    {"--t0", 1, "T",
     "with --merit, the dead time T: the plates count from it,\n"
     "and each one gets its retention factor (x - T)/T and the\n"
     "selectivity to the previous one",
     false,
     [](Scan& s, V v, G) {
         char* end = nullptr;
         s.set.t0 = std::strtod(v[0], &end);
         if (end == v[0] || *end != '\0' || !std::isfinite(s.set.t0))
             return s.diag.fail(2, "--t0 %s: give a finite number, the dead time in x units", v[0]);
         s.set.t0given = 1;
         merit_only(s, std::string("--t0 ") + v[0]);
         return -1;
     },
     "t0", Written::if_not_none, PyValue::number},
    {"--no-table", 0, "",
     "write no evlres (an evlres left in the folder is\n"
     "emptied); the reports, evlpeaks and the summary are as\n"
     "with it: for batch runs that read only the summaries",
     false,
     [](Scan& s, V, G) {
         s.opts.no_table = true;
         return -1;
     },
     "table", Written::if_false, PyValue::none},
    {"--full-precision", 0, "",
     "write the numbers of the report lines and the evlfour\n"
     "rows in the shortest form that reads back to the same\n"
     "double, not with six digits (%g)",
     false,
     [](Scan& s, V, G) {
         s.set.full_precision = 1;
         return -1;
     },
     nullptr, Written::never, PyValue::none},
};

}  // namespace

std::span<const Option> options() { return kOptions; }

const Option* flag_of(char letter) {
    for (const Option& o : kOptions)
        if (o.is_flag() && o.name[1] == letter) return &o;
    return nullptr;
}

}  // namespace driver
