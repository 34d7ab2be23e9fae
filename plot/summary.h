// The run summary (the JSON that splinescan writes with --json), as far as
// the picture uses it.  Keys it does not know are ignored.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "plot/json.h"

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

struct Summary {
    std::optional<std::string> input_file;
    std::optional<int> order;
    std::optional<long long> pieces;
    std::optional<long long> grid_points;
    std::optional<std::string> grid_from;
    std::optional<double> grid_xmin, grid_xmax;
    std::vector<Event> events;
    std::optional<double> area, area_xmin, area_xmax;
    std::optional<long long> fourier_rows;
    std::optional<double> background;
    std::optional<std::string> background_how;
    std::optional<double> halfheight;
    std::optional<std::string> halfheight_reason;
    std::optional<double> peak_x, peak_S;
    bool has_fwhm = false;
    std::optional<double> fwhm_left, fwhm_right, fwhm_width;
    long long status = 0;
    bool interrupted = false;
    std::size_t warnings = 0;
};

// Builds the summary from a parsed document; `name` (the file) goes into
// messages.  Throws Failure (status 2) when a key the picture uses holds the
// wrong kind of value.
Summary summary_from_json(const JsonValue& doc, const std::string& name);

// Reads and parses the file.  Throws Failure: status 2 when it does not
// exist or does not parse, 1 when it exists but cannot be read.
Summary read_summary(const std::string& path);

}  // namespace plot
