// The run as one HTML page that a browser opens from disk: the page's
// template, style and script (plot/page.html, page.css, page.js, built into
// the program) and one JSON element of data that the script draws from.
//
// The data holds the curve in pp form (breakpoints and Taylor coefficients,
// as little-endian doubles in base64) so that the page evaluates S itself at
// the resolution of each view; a spline of more than kMaxPpNumbers numbers,
// or a run whose spline file cannot be had, gives a polyline instead
// (thinned per column of kColumns over the whole range) and the page says so.
// The events, the peaks and the measured points are held exactly up to
// kMaxEvents and kMaxPoints; beyond, thinned per column as well, said on the
// page.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "plot/picture.h"
#include "plot/spline.h"

namespace plot {

constexpr std::size_t kMaxPpNumbers = 600000;  // breakpoints and coefficients held as a pp form
constexpr std::size_t kMaxEvents = 200000;     // events held exactly
constexpr std::size_t kMaxPoints = 100000;     // rows of evlres or --data held exactly
constexpr int kColumns = 16384;                // columns of the thinning beyond those

struct PageInput {
    const PictureInput* picture = nullptr;
    const RunSpline* spline = nullptr;
};

// Writes the page to fp.  Throws Failure when a table or the summary
// changed while it was read.
void write_page(std::FILE* fp, const PageInput& in);

// The page's template with its style and script in place, as the program
// holds them; `data` (the JSON text, with '<' written as \u003c) and `title`
// (plain text) still to be put in place of @@DATA@@ and @@TITLE@@.
std::string_view page_template();
std::string_view page_style();
std::string_view page_script();

}  // namespace plot
