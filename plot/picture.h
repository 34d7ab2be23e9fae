// The picture of a run: the curve from evlres, the events and levels from the
// summary, and |F(f)| from evlfour in a second panel when it has rows.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "plot/chart.h"
#include "plot/summary.h"

namespace plot {

// What a first read of a table found; the second read draws it.
struct TableSurvey {
    std::string path;
    bool present = false;
    std::size_t rows = 0;
    std::size_t columns = 0;
    Range x, y;  // finite values only
};

// evlres (x, S, derivatives), evlfour (f, Re, Im), or a file of measured
// points given with --data (x and y on each line; blank lines and lines
// starting with '#' are skipped).
enum class TableKind { Evlres, Evlfour, Data };

// Reads the whole table once, checking every row (same count of numbers on
// each, numbers only).  Throws Failure: 2 for a table that is wrong (or a
// missing one when `required`), 1 for one that cannot be read.
TableSurvey survey_table(const std::string& path, TableKind kind, bool required);

// The event kinds the tool writes, in the legend's order.
const std::vector<std::string>& event_kinds();

struct PictureInput {
    Summary summary;
    std::string summary_path;
    TableSurvey evlres;
    TableSurvey evlfour;
    TableSurvey data;               // --data; not present without it
    std::set<std::string> hidden;   // --hide: kinds whose markers are not drawn
    std::optional<std::pair<double, double>> xrange;  // --xrange A B: the x range drawn
};

// Reads the table row by row (the stored fields of each line into `row`),
// each row checked in full when `check` is set; returns the count of
// numbers per row (`columns` when it is not 0).  Throws Failure as
// survey_table does.
std::size_t read_table_rows(const std::string& path, TableKind kind, bool check, std::size_t columns,
                            const std::function<void(const double* row)>& on_row);

// A horizontal line of the main panel: the level of -v, the background, the half height.
struct HLine {
    const char* cls;
    const char* label;
    double value;
    const char* colour;
    const char* dash;
};
std::vector<HLine> level_lines_of(const Summary& s);

// The line of notes under the title: the order and pieces, the grid, the
// area, the background, and how the run ended.
std::string run_notes(const PictureInput& in);

// The x range of the whole picture: the grid, the events, the measured
// points and the peaks (without --xrange).
Range full_x_range(const PictureInput& in);

// Writes the SVG document to fp, reading the tables and the summary's events
// a second time.  Throws Failure when one of them changed in between.
void write_picture(std::FILE* fp, const PictureInput& in);

}  // namespace plot
