// analysis/analysis.h -- the curve analysis of splinescan: the pass over the
// grid with its evlres rows, the event detectors, the area and Fourier table,
// the background and half-height step that arms the half-width pass, and the
// peak table.
//
// The run is a plan (make_plan), built once from the switches and the order:
// the first pass with its detectors, then the after-pass steps (area, Fourier
// table, count of extrema, half-height step), and, when the half-height step
// finds a half height, the second pass with the half-width crossings only;
// last the peak table.  The settings are only read.
//
// A pass visits grid point m = 1..len at x = xtab[m] (abscissa file) or
// x = (m-1)*dx + xmin, evaluates val[j] = S^(j)(x) for j = 0..k-1, hands them
// on as one evlres row during the first pass and, from the second point on,
// runs the pass's detectors in table order: crossings, extrema, inflection
// points.  An event is a sign change of S - level, S' or S'' between the
// previous and the current point, refined with zbrent unless the current
// value is exactly zero.  Nothing is stored per grid point; memory does not
// grow with the grid.
//
// What the run finds goes, as the records of analysis/records.h, to the
// sink of analysis/sink.h, in report order.  This folder holds no text
// format, no file and no clock: the report lines, the tables, the summary
// and when they go out are the renderers' (output/).  What stays here is the
// per-point state, the switches and the bookkeeping of the steps.  The
// threaded pass and the sink are described in doc/design.md.
#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "analysis/records.h"
#include "analysis/sink.h"
#include "pp/pp.h"

namespace analysis {

// How the resolution of two neighbouring peaks is taken (--resolution):
// 1.18 (x2 - x1) / (fwhm1 + fwhm2), or 2 (x2 - x1) / (tangent width 1 + 2).
enum class Resolution { half, tangent };

// Run switches and numeric settings of the command line, and the grid.  Set
// while the command line is scanned and the grid fixed; only read after.
struct Settings {
    int rooton = 0;  // -v (and the half-width pass): report crossings of level
    int extron = 0;  // -e or -h: report maxima, minima and their count
    int iflon = 0;   // -i: report inflection points
    int areaon = 0;  // -a: report the area over the range
    int fouron = 0;  // -F: write the Fourier table to evlfour
    int xfile = 0;   // -f: the grid is the abscissa table xtab
    int xgiven = 0;  // -x or -f: the range is not the breakpoint range
    int bgiven = 0;  // -b: the background level is given
    int hhon = 0;    // -h: background, half height and the half-width pass
    int exact = 0;   // --exact: crossings, extrema, inflection and half-width points by algebra on each piece
    int peakson = 0;  // --peaks: the table of every peak, in evlpeaks
    int full_precision = 0;  // --full-precision: numbers of report lines and Fourier rows in the shortest exact form, not %g
    double min_prominence = 0.0;  // --min-prominence: peaks of smaller prominence are left out
    Split split = Split::drop;    // --split: how overlapping peaks are split and integrated
    double skim_ratio = 0.1;      // --skim-ratio: a rider's height above its valley below this fraction of its parent's
    double window = HUGE_VAL;     // --window: no limit further than this from its apex (HUGE_VAL: none)
    double min_height = -HUGE_VAL;  // --min-height: peaks of smaller height above their baseline are left out
    double min_distance = 0.0;    // --min-distance: of two apexes closer than this the higher stays
    double min_width = 0.0;       // --min-width: peaks of smaller FWHM are left out
    int dipson = 0;        // --dips: the table of every dip (minimum), in evldips
    int shoulderson = 0;   // --shoulders: the shoulders on the flanks of the peaks and dips, and their kinds
    int momentson = 0;     // --moments: the moments of each peak and dip
    int meriton = 0;       // --merit: the figures of merit of the separation
    Resolution resolution = Resolution::half;  // --resolution: from the FWHMs or the tangent widths
    double t0 = 0.0;       // --t0: the dead time the plates and retention factors count from
    int t0given = 0;

    double xmin = 0.0, xmax = 0.0;  // ends of the range: limits of the area and the Fourier table
    double dx = 0.0;                // grid step
    double level = 0.0;             // -v: crossing level of the first pass
    double bglevel = 0.0;           // -b: background level
    double fmin = 0.0, fmax = 0.0, fstep = 0.0;  // -F: first frequency, bound, increment
    double fzero = 0.0;             // |f| below this is taken as frequency zero: fstep * 1e-6

    int threads = 1;            // --threads: threads that evaluate and format the evlres rows and the Fourier rows (1: all on this one)

    int len = 0;                // number of grid points
    std::vector<double> xtab;   // abscissa table xtab[1..len] when xfile is set
};

// Per-point state of the pass loop.
struct PassState {
    double level = 0.0;                             // crossing level of this pass: -v, or the half height
    double x = 0.0;                                 // current abscissa
    std::array<double, pp::kMaxOrder + 1> val{};    // val[j] = S^(j)(x), j = 0..k-1
    double xprev = 0.0;                             // previous abscissa
    std::array<double, 3> prev{};                   // S, S', S'' at xprev (prev0, prev1, prev2)
    int firsttime = 1;                              // 1 during the first pass, 0 during the second
    long long points = 0;                           // grid points finished in the current pass
};

// Set by the SIGHUP, SIGINT and SIGTERM handler to the signal's number: the
// pass loop stops before its next grid point, the Fourier table before its
// next row, the searches over the pieces within 4096 pieces and the peak
// table before its next maximum; no later step starts, and the run closes
// with what it found.
// A lock-free atomic, so that a signal handler may set it and the walk and
// any other thread read it without a race.
extern std::atomic<int> stop_signal;
static_assert(std::atomic<int>::is_always_lock_free);

// Extremum bookkeeping, never reset during a run.
struct Extrema {
    int nextremes = 0;     // maxima and minima reported
    double extrsum = 0.0;  // sum of their values while hhon is set
    double maxmax = 0.0;   // the peak value, by the rule of the extremum detector
    int nomaxmax = 1;      // set until the first maximum is found while hhon is set
};

// Background and half height.
struct HalfHeight {
    double zerolevel = 0.0;   // background level
    double halfheight = 0.0;  // crossing level of the second pass
    int very_uncertain = 0;   // background set to 0 because only one extremum was found
};

// How far a search over the pieces got.  A search given one stops within
// 4096 pieces of a signal, and its lists are then incomplete.
struct PieceScan {
    long long done = 0, total = 0;  // pieces searched; pieces that meet the range
    bool stopped = false;
};

// One pass over the grid.
struct PassPlan {
    int pass = 1;            // 1, or 2 for the half-width pass
    bool rows = false;       // the pass hands on the evlres rows (when the sink takes them)
    double level = 0.0;      // the level of its crossings
    std::vector<const Detector*> detectors;  // in table order
    int reads = 0;           // its detectors read S^(j) for j < reads (at most k)
    bool reads_S = false;    // one of them reads S itself
    bool exact = false;      // --exact: the detectors find their events by algebra, not on the grid
};

// The run: the first pass, the after-pass steps in their order, and whether
// the half-height step may arm the second pass.
struct Plan {
    PassPlan first;
    bool area = false;          // -a
    bool fourier = false;       // -F
    bool count_extrema = false;  // a detector that counts extrema ran
    bool halfheight = false;    // -h: background, half height, half-width pass
    bool peaks = false;         // --peaks: the peak table, after everything else
    bool dips = false;          // --dips: the dip table, after the peak table
};

// The plan of a run with these switches for a spline of order k.  Detectors
// that need more derivatives than the order gives are left out.
Plan make_plan(const Settings& set, int k);

// The half-width pass: the crossings of the half height, no rows.
PassPlan half_width_pass(int k, double half, bool exact);

// Everything one run of the analysis reads and writes.
struct Analysis {
    const pp::Store& st;  // the converted spline: only read
    const Settings& set;
    Sink& sink;
    // The run's saved bracket: every search of the run (the walk, the
    // detectors' refinements, the area, the Fourier table) starts where the
    // one before it ended and moves it, in the order of the run.  Never reset
    // between the steps.
    pp::Bracket br{};
    PassState ps{};
    Extrema ex{};
    HalfHeight hh{};
    // The peak and the half-width points nearest to it: the peak follows
    // the extrema of the first pass, the points the second pass.
    FwhmFinding fwhm{};
    bool peak_candidate = false;  // ex.maxmax was last set by a maximum kept in fwhm.peak
    Progress stopped{};           // where a signal stopped the run (step nullptr: not in a step)
    bool peaks_begun = false;     // the peak (or dip) table step began
    bool dips_begun = false;      // the dip table step began
    std::vector<Warning> warnings{};  // for the sink once every step has run
};

// Hands an event to the sink (its report line, the summary's list).
inline void report_event(Analysis& an, const Event& e) { an.sink.event(e); }

// a*b <= 0 as a test for a sign change between a and b, except that a product
// that underflows to zero from two non-zero factors of one sign is no sign
// change.  NaN, zero and infinite operands give what the product gives.
inline bool signchange(double a, double b) {
    const double p = a * b;
    if (!(p <= 0)) return false;
    if (p == 0 && ((a > 0 && b > 0) || (a < 0 && b < 0))) return false;
    return true;
}

// The run of a plan: the first pass, the after-pass steps and, when the
// half-height step arms it, the second pass.  Returns when the run is to
// close, also as soon as stop_signal is set: the step running then stops
// where it is, keeping what it wrote, no later step starts, and
// an.stopped says where the run was (the sink is told at the end).
void passes(Analysis& an, const Plan& plan);

// The processors this process may run on (its affinity mask), at least 1:
// the thread count when none is given.
int default_threads();

// The three detectors, run at every grid point from the second on.  The
// crossing detector reports crossings of ps.level in the first pass and
// half-width points in the second.
void detect_crossing(Analysis& an);
void detect_extremum(Analysis& an);
void detect_inflection(Analysis& an);

// The same three for --exact: each takes one zero of S - level, S' or S''
// found by algebra, with the signs of the function before and after it in
// increasing x (0 beyond a range end), and reports it when it is an event.
void take_crossing(Analysis& an, const Event& zero, int before, int after);
void take_extremum(Analysis& an, const Event& zero, int before, int after);
void take_inflection(Analysis& an, const Event& zero, int before, int after);

// --exact: every event of the pass's detectors over the range, by algebra on
// each piece, handed to the detectors in walk order.  A signal stops the
// search over the pieces (on an increasing grid the events below the pieces
// searched are reported then, on a decreasing one none) or, on a decreasing
// grid, the reporting of the events within 4096 of them (the first ones are
// reported), and an.stopped says how far it got.
void exact_events(Analysis& an, const PassPlan& pass);

// One zero of f = S^(j) - level over a range, with the signs of f around it
// in increasing x: a zero inside a piece, at a breakpoint (a jump of f
// across zero included), or an interval on which f is identically zero.
struct RangeZero {
    Event e;         // x, and multiplicity, jump, interval, x_end, within_rounding
    int before = 0;  // sign of f just below (0: the zero is at the lower range end)
    int after = 0;   // sign of f just above (0: at the upper range end)
};

// Every zero of S^(j) - level over [lo, hi], in increasing x, each once
// (analysis/exact.cpp says how they are found).  None when !(lo < hi).
// With scan given, the search looks at stop_signal every 4096 pieces and
// stops there, with scan saying how far it got; without, it runs to the end.
void zeros_over_range(const pp::Store& st, int j, double level, double lo, double hi, std::vector<RangeZero>& out,
                      PieceScan* scan = nullptr);

// The same for S^(j0) - level into out[0] and S^(j0+1), ..., S^(j0+n-1)
// (level 0) into out[1..n-1], with one cascade a piece.
void zeros_over_range(const pp::Store& st, int j0, int n, double level, double lo, double hi, std::vector<RangeZero>* out,
                      PieceScan* scan = nullptr);

// The pieces of a lower and an upper end, and the value on the piece of a
// lower end, without a bracket (pp/pp.h).
using pp::piece_from;
using pp::piece_to;
using pp::value_at;

// The count of the maxima and minima of the first pass, to the sink.
void count_extrema(Analysis& an);

// The area over the range (ppigr from xmin to xmax), to the sink.
void area_step(Analysis& an);

// The Fourier table: rows f, Re, Im with Re + i Im = integral of S(x) e^(-2 pi i f x)
// from xmin to xmax, for f = fmin, fmin + fstep, ... while f <= fmax, to
// the sink in blocks; on set.threads threads when there are more than one.
void fourier_step(Analysis& an);

// One row of the Fourier table at frequency f (not below fzero in magnitude),
// its searches from the bracket br.
void fourier_row(const pp::Store& st, pp::Bracket& br, double xmin, double xmax, double f, double& re, double& im);

// Background and half height, to the sink; true, with the half height in
// half, when the second pass is to run.
bool halfheight_step(Analysis& an, double& half);

// --peaks: every peak of S inside the range by algebra, with its
// prominence and bases, its integration (limits, baseline, cluster) by the
// split of set.split, and the widths, asymmetry and area measured against
// that baseline, to the sink as one table (its parts prepared on the
// threads); with --shoulders, --moments and --merit what they add.
// analysis/peaks.cpp says how.
void peaks_step(Analysis& an);

// --dips: the same table for the minima of S, made as the peak table of -S
// (the background of -b B taken as -B) and given the signs of S, with the
// equivalent width of each dip.
void dips_step(Analysis& an);

// Whether the Fourier loop for these settings would never end (the frequency
// stops moving while it is not above fmax); why is set when it would.
bool fourier_never_ends(double fmin, double fmax, double fstep, std::string& why);

}  // namespace analysis
