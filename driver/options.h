// driver/options.h -- the flags and long options of the command line, one
// row each.  The scan of the command line (cli.cpp), the --help text
// (usage.cpp), the check of the manual's OPTIONS and the keywords of the
// Python module's analyse() all come from this table.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "driver/input.h"

namespace driver {

// What the options of one command line change, and where the scan reports.
struct Scan {
    analysis::Settings& set;
    Inputs& in;
    RunOptions& opts;
    output::Stream& console;
    Diagnostics& diag;
    // The options of the peak table as written ("--min-prominence 0.5"), for
    // the warning without --peaks; --skim-ratio's, for the one without --split skim.
    std::vector<std::string> peak_only{};
    std::string skim_ratio{};
    // The options of the extras (--shoulders, --moments, --merit), for the
    // warning without --peaks or --dips; --merit's own, for the one without it.
    std::vector<std::string> extra_only{};
    std::vector<std::string> merit_only{};

    // " cannot open NAME" on standard output and the reason (errno `error`)
    // on standard error; returns 1.
    int cannot_open(const char* name, int error);
};

// When a keyword of analyse() writes its option, and how it writes the values.
enum class Written {
    never,        // no keyword
    if_true,      // the keyword is true (extrema=True: -e; min_prominence=0.5: --min-prominence 0.5)
    if_false,     // the keyword is false (table=False: --no-table)
    if_not_none,  // the keyword is not None (level=0.0: -v 0.0)
};
enum class PyValue {
    none,       // no value
    number,     // each value as the shortest text of float(v), which reads back to the same double
    count,      // the value as the text of int(v)
    abscissae,  // the abscissa table: a file of its numbers (in-process: read from memory)
    text,       // the value as the text of str(v)
};

struct Option {
    const char* name;    // "-x": a flag, told by its second character alone; "--json": a long option
    int count;           // the values after it (a long option takes at most one, also as --name=VALUE)
    const char* values;  // their names, in --help and in the message when they are missing ("" none)
    const char* help;    // its lines in --help, '\n' between them
    bool first;          // answered before anything else on the line is looked at (--help, --version)
    // What the option sets, from its values as written (a flag: with
    // as_given, the flag and its values, for warnings).  Returns -1 to go
    // on, else the status that ends the scan.
    int (*apply)(Scan& scan, const char* const* values, const std::string& as_given);
    const char* keyword;  // the keyword of analyse() in the Python module, or null
    Written written;
    PyValue py_value;

    bool is_flag() const { return name[1] != '-'; }
    // How --help and the manual's OPTIONS show it: "-x X1 X2 D", "--json
    // FILE, --json=FILE", "--strict".
    std::string synopsis() const;
};

// The rows, flags first, in the order of --help.
std::span<const Option> options();

// The flag of a second character (null when none: an unknown flag, "-" or "--...").
const Option* flag_of(char letter);

}  // namespace driver
