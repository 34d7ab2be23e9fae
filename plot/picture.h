// The picture of a run: the curve from evlres, the events and levels from the
// summary, and |F(f)| from evlfour in a second panel when it has rows.
#pragma once

#include <cstdio>
#include <set>
#include <string>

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
};

// Writes the SVG document to fp, reading the tables and the summary's events
// a second time.  Throws Failure when one of them changed in between.
void write_picture(std::FILE* fp, const PictureInput& in);

}  // namespace plot
