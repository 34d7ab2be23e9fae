// The run summary (the JSON that splinescan writes with --json), as far as
// the picture uses it.  Keys it does not know are ignored.
//
// The summary is read with a SAX parser, never built as a whole: the small
// keys (input, grid, area, ...) are kept, the events are counted on a first
// read and handed one by one to the caller on a second read, so that a
// summary of millions of events is drawn in bounded memory.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "plot/chart.h"

namespace plot {

// A refusal or a failure that ends the program: its message and exit status.
struct Failure {
    int status;
    std::string message;
};

struct Event {
    int pass = 1;
    std::string kind;  // "crossing", "maximum", "minimum", "inflection", "half-width", or newer kinds
    double x = 0.0;
    double S = 0.0;
    std::optional<double> dS;  // inflection points only
};

// A width at one reference level: its two crossings and their distance;
// each may be missing (null in the summary: the side is censored).
struct Width {
    std::optional<double> left, right, width;
};

// A shoulder on a flank of a peak or dip (--shoulders).
struct Shoulder {
    double x = 0.0, S = 0.0;
    std::optional<double> dS;
    bool tail = false;  // after the apex; else before it (the front)
};

// One element of the summary's "peaks" array, or of its "dips" (dip: the
// minimum, its depth for the prominence, the baseline above it).
struct Peak {
    bool dip = false;
    double x = 0.0;
    double S = 0.0;
    double prominence = 0.0;  // a dip: its depth
    Width width_prominence;  // at S(apex) - prominence/2
    Width fwhm;              // at half the height above the baseline
    std::optional<double> baseline_at_apex;  // the baseline under the apex, when it can be told

    // The rest of the peak's record, for the page's table and shading; each
    // missing when the summary does not hold it (or holds null).
    struct Line {
        double x0 = 0.0, S0 = 0.0, x1 = 0.0, S1 = 0.0;
    };
    std::optional<double> left_base, right_base;
    std::optional<Line> baseline_line;        // the straight line through the bases
    std::optional<double> baseline_constant;  // the background level of -b
    std::optional<double> height, area, asymmetry, tailing;
    std::optional<double> resolution;         // to the next peak, when the run computed it
    // "integration": the limits and the baseline segment the area is taken
    // over, when the run split the peaks; its share of all the peaks' areas.
    bool has_integration = false;
    std::optional<double> start, end;
    std::optional<Line> integration_baseline;
    std::optional<double> area_percent;
    std::vector<Shoulder> shoulders;  // on its flanks, when the run found them
};

// What the first read learns about the events: counts per kind, their
// ranges and the levels of the crossings of pass 1.
struct EventStats {
    // Distinct kinds kept apart, in order of first appearance; events of
    // kinds beyond this many are only counted in other_events.
    static constexpr std::size_t kMaxKinds = 32;
    // Distinct crossing levels of pass 1 kept as level lines.
    static constexpr std::size_t kMaxLevels = 16;

    std::size_t total = 0;
    std::vector<std::string> kinds;
    std::map<std::string, std::size_t> counts;
    std::size_t other_events = 0;
    Range x, S;
    std::set<double> levels;
};

// What the summary says of one output file of its run ("outputs").
struct OutputRecord {
    bool written = false;                    // false: null, the run wrote no such file
    std::optional<long long> size;           // both missing for a file that is no regular file
    std::optional<std::string> fingerprint;
};

struct Summary {
    // The output files of the run by name (evlres, evlfour, ...); not set for
    // a summary that has none (an earlier version's), whose tables cannot be
    // told apart from another run's.
    std::optional<std::map<std::string, OutputRecord>> outputs;
    std::optional<std::string> input_file;
    std::optional<int> order;
    std::optional<long long> pieces;
    std::optional<double> input_first, input_last;  // input.breakpoints: the first and last as read
    std::optional<long long> input_size;           // input.size and input.fingerprint of the spline file
    std::optional<std::string> input_fingerprint;
    std::optional<long long> grid_points;
    std::optional<std::string> grid_from;
    std::optional<double> grid_xmin, grid_xmax;
    EventStats events;      // of the last "events" array (a repeated key counts once, the last)
    int events_arrays = 0;  // "events" arrays in the file
    std::optional<double> area, area_xmin, area_xmax;
    std::optional<long long> fourier_rows;
    std::optional<double> background;
    std::optional<std::string> background_how;
    std::optional<double> halfheight;
    std::optional<std::string> halfheight_reason;
    std::optional<double> peak_x, peak_S;
    bool has_fwhm = false;
    std::optional<double> fwhm_left, fwhm_right, fwhm_width;
    std::vector<Peak> peaks;      // the "peaks" array, when the run wrote one (its first 65536)
    std::size_t peaks_total = 0;  // the length of that array
    std::vector<Peak> dips;       // the "dips" array likewise
    std::size_t dips_total = 0;
    long long status = 0;
    bool interrupted = false;
    std::size_t warnings = 0;
};

// Called with each event in file order and its 0-based index.
using EventSink = std::function<void(std::size_t index, const Event& e)>;

// Reads the summary at path once (the events only counted).  Throws
// Failure: status 2 when it does not exist, is not JSON or a key the picture
// uses holds the wrong kind of value, 1 when it exists but cannot be read.
// `hint` is what the message of a missing file advises.
Summary read_summary(const std::string& path, const std::string& hint);

// Reads the summary at path again and hands every event to sink.  Throws
// Failure as read_summary does, and status 2 when the events are not those
// the first read counted (the file changed in between).
void stream_events(const std::string& path, const Summary& first, const EventSink& sink);

// The same on a text in memory, for the tests; `name` goes into messages.
Summary parse_summary(std::string_view text, const std::string& name, const EventSink* sink = nullptr);

// Throws Failure (status 2), naming both files, when the table at `path`
// is not the file `name` that the run of the summary at `summary_path`
// wrote: its size or fingerprint (output/fingerprint.h) differ, it is
// missing, or the run wrote no such file while one is there with rows.
// Nothing is checked for a summary without "outputs" or a file the run
// wrote that is no regular file.
void check_table_of_run(const Summary& s, const std::string& summary_path, const std::string& name,
                        const std::string& path);

// A number of the summary: a JSON number or one of the strings "inf",
// "-inf", "nan" (how the tool writes values that JSON cannot hold).
std::optional<double> summary_number_text(std::string_view text);

}  // namespace plot
