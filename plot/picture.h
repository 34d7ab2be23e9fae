// The picture of a run: the curve from evlres, the events and levels from the
// summary, and |F(f)| from evlfour in a second panel when it has rows.
#pragma once

#include <cstdio>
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

enum class TableKind { Evlres, Evlfour };

// Reads the whole table once, checking every row (same count of numbers on
// each, numbers only).  Throws Failure: 2 for a table that is wrong (or a
// missing one when `required`), 1 for one that cannot be read.
TableSurvey survey_table(const std::string& path, TableKind kind, bool required);

struct PictureInput {
    Summary summary;
    std::string summary_path;
    TableSurvey evlres;
    TableSurvey evlfour;
};

// Writes the SVG document to fp, reading the tables a second time for the
// curves.  Throws Failure when a table changed in between.
void write_picture(std::FILE* fp, const PictureInput& in);

}  // namespace plot
