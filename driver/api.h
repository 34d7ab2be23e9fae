// driver/api.h -- the typed entry point of splinescan: a request (the spline,
// the abscissae and the settings, as values) made ready in one step and run
// in another, on any sink of analysis/sink.h.
//
// prepare() reads and checks every input, fixes the grid, converts the
// spline to pp form and plans the run; nothing is written but diagnostics.
// run() runs the plan and hands what it finds to the sink.  A client does
// what it must between the two: the command line (cli.cpp, run.cpp) creates
// and locks its output files there, so a refused or unreadable input leaves
// the outputs of an earlier run in place.  The Python module
// (python/engine.cpp) gives the spline and the abscissae as values and runs
// on a memory sink (output/memory.h).
//
// Both steps write their diagnostics (warnings, refusals) through the
// Diagnostics given, whose warnings the JSON summary lists.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/sink.h"
#include "driver/bform.h"
#include "driver/input.h"
#include "output/summary.h"
#include "pp/pp.h"

namespace driver {

// Where the spline comes from.  Its messages name it `name` (a stream's
// name is that of its Input).
struct SplineSource {
    enum class From {
        stream,  // input: a stream open for reading (a file the client opened by name has input.owned set)
        path,    // path: a file to open and read
        text,    // text: the input text itself
        bform,   // bform: the B-form as values
    };
    From from = From::stream;
    Input input;  // From::stream; not closed by prepare()
    std::string path;
    std::string text;
    BForm bform;
    std::string name = "standard input";  // From::path, text and bform: the name messages give it
    // From::path: the summary names the file and its fingerprint (input.file,
    // size, fingerprint), as it does for a file the client opened by name.
};

// Where the abscissae come from, when the grid is the points themselves (-f).
struct AbscissaSource {
    enum class From {
        none,    // the grid is X1, X1 + D, ... (Request::grid) or the default
        stream,  // input: a stream open for reading, read as a table of numbers
        path,    // path: a file to open and read
        values,  // values: the abscissae themselves
    };
    From from = From::none;
    Input input;  // From::stream; not closed by prepare()
    std::string path;
    std::vector<double> values;
    std::string name = "abscissae";  // From::path and values: the name messages give them
};

// What a run is asked to do: the inputs and the settings of the command
// line, as values.  A text "as written" is what messages quote of a value
// (the command line's words; the Python module's repr of the value); when
// empty they quote the shortest text of the number.
struct Request {
    SplineSource spline;
    AbscissaSource abscissae;  // -f: the grid is these points, in their order

    struct Grid {
        double x1 = 0.0, x2 = 0.0, dx = 0.0;
        std::string text[3];  // as written
    };
    std::optional<Grid> grid;              // -x X1 X2 D; none: the breakpoint range in 2000 steps
    std::optional<double> level;           // -v: the crossings of this level
    bool extrema = false;                  // -e
    bool inflections = false;              // -i
    bool area = false;                     // -a
    bool halfwidth = false;                // -h (the extrema too)
    std::optional<double> background;      // -b: the background level of -h
    struct Frequencies {
        double f1 = 0.0, f2 = 0.0, df = 0.0;
    };
    std::optional<Frequencies> fourier;    // -F F1 F2 F3
    bool exact = false;                    // --exact
    bool peaks = false;                    // --peaks
    // The peak table's options; none: the analysis's default (analysis::Settings).
    std::optional<double> min_prominence;  // --min-prominence
    std::optional<analysis::Split> split;  // --split
    std::optional<double> skim_ratio;      // --skim-ratio
    std::string skim_ratio_text;           // as written
    std::optional<double> window;          // --window
    std::optional<double> min_height;      // --min-height
    std::optional<double> min_distance;    // --min-distance
    std::optional<double> min_width;       // --min-width
    bool dips = false;                     // --dips: the dip table (the filters and --split above apply to it too)
    bool shoulders = false;                // --shoulders
    bool moments = false;                  // --moments
    bool merit = false;                    // --merit
    std::optional<analysis::Resolution> resolution;  // --resolution
    std::optional<double> t0;              // --t0
    // Those options as their rows set them ("--min-prominence 0.5"), in the
    // order given, each time: without --peaks each is warned of as written
    // (a client that sets the fields itself adds them here to have them warned of).
    std::vector<std::string> peak_options;
    // Likewise --shoulders, --moments and --merit, warned of without --peaks
    // or --dips; --resolution and --t0 as written, warned of without --merit.
    std::vector<std::string> extra_options;
    std::vector<std::string> merit_options;
    int threads = 0;                       // --threads, 1 to 1024; 0: the processors this process may run on
    bool strict = false;                   // --strict: a warning about an input refuses the run
    bool full_precision = false;           // --full-precision
    bool no_table = false;                 // --no-table: no evlres rows
};

// The switches and numeric settings of the analysis that a request asks
// for (the grid itself is fixed by prepare()).
analysis::Settings settings_of(const Request& req);

// The checks of the settings as a whole, which no single value can make: a
// warning for each option of the peak table without --peaks (or --dips),
// for --skim-ratio without --split skim (or --shoulders), for the extras
// without --peaks or --dips and for --merit's options without --merit, a
// refusal of a Fourier table that would never end.  Returns 0, or 2 when refused.  prepare() makes them
// first; the command line makes them at the end of its scan.
int check_settings(const Request& req, Diagnostics& diag);

// A request made ready to run.
struct Prepared {
    pp::Store st;                  // the spline in pp form: only read by the run
    analysis::Settings set;        // with the grid
    analysis::Plan plan;
    output::SummaryInput what;     // what the summary says of the input and the grid
    analysis::Progress stopped{};  // after run(): where a signal stopped the analysis
    bool ran = false;              // run() began the passes
};

// The inputs of the request read and checked (the spline, the abscissae),
// the grid fixed, the spline converted and the run planned, with the
// warnings of a grid that is coarse or reaches beyond the breakpoints.
// Returns 0; 1 when an input cannot be opened or read or memory runs out;
// 2 when an input is refused.  read_inputs() is the same without the
// checks of check_settings().
int prepare(Request& req, Diagnostics& diag, Prepared& p);
int read_inputs(Request& req, Diagnostics& diag, Prepared& p);

// The spline of a source alone, for a client that evaluates it without a
// run (the Python module's Spline): read or taken by the rule of
// driver/bform.h, converted to pp form, and refused when it has no piece.
// Returns 0, 1 or 2 as prepare() does.
int load_spline(SplineSource& src, Diagnostics& diag, pp::Store& st);

// Runs the plan, handing every record to the sink.  Returns 0, or 1 when
// memory ran out (said through diag; the sink has what was found before).
// A signal (analysis::stop_signal) stops it where it is: p.stopped says
// where.  The sink's number form and what it keeps are the client's to set.
int run(Prepared& p, analysis::Sink& sink, Diagnostics& diag);

}  // namespace driver
