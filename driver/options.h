// driver/options.h -- the flags and long options of the command line, one
// row each, with what each sets in a request (driver/api.h).  The scan of
// the command line (cli.cpp), the --help text (usage.cpp), the check of the
// manual's OPTIONS and the keywords of the Python module's analyse(), with
// the fields they set (python/engine.cpp), all come from this table.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "driver/api.h"
#include "driver/input.h"

namespace driver {

// The values of one option as a client gives them: as numbers, and as
// written (the messages quote them); a count; the abscissae themselves.
struct Value {
    double number[3] = {};
    std::string text[3];
    long long count = 0;          // PyValue::count (--threads)
    std::vector<double> points;   // PyValue::abscissae, given as values
};

// What the options of one command line change, and where the scan reports.
struct Scan {
    Request& req;
    RunOptions& opts;
    output::Stream& console;
    Diagnostics& diag;

    // " cannot open NAME" on standard output and the reason (errno `error`)
    // on standard error; returns 1.
    int cannot_open(const char* name, int error);
};

// When a keyword of analyse() sets its option: the option's `set` is called
// with the keyword's value when...
enum class Written {
    never,        // no keyword
    if_true,      // the keyword is true (extrema=True: -e; min_prominence=0.5: --min-prominence 0.5)
    if_false,     // the keyword is false (table=False: --no-table)
    if_not_none,  // the keyword is not None (level=0.0: -v 0.0)
};
// ... and what the value becomes.
enum class PyValue {
    none,       // no value
    number,     // each value float(v) (count 3: unpacked first, as x1, x2, dx = v), written as repr() writes it
    count,      // int(v), written as str() writes it
    abscissae,  // the abscissae themselves: numpy.ravel(numpy.asarray(v, dtype=float))
    text,       // str(v), as written (--split's mode)
};

struct Option {
    const char* name;    // "-x": a flag, told by its second character alone; "--json": a long option
    int count;           // the values after it (a long option takes at most one, also as --name=VALUE)
    const char* values;  // their names, in --help and in the message when they are missing ("" none)
    const char* help;    // its lines in --help, '\n' between them
    bool first;          // answered before anything else on the line is looked at (--help, --version)
    // The command line: reads the values as written (a flag: with as_given,
    // the flag and its values, for warnings) and sets what they say, by
    // `set` where the option has one.  Returns -1 to go on, else the status
    // that ends the scan.
    int (*apply)(Scan& scan, const Option& o, const char* const* values, const std::string& as_given);
    // What the option sets in the request from its values, whoever gives
    // them (the command line's apply, the Python module's keyword); null for
    // the command line's own options (--help, --version, --output-dir,
    // --json).  Returns -1, or the status that refuses a value.
    int (*set)(Request& req, Value& v, Diagnostics& diag);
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
