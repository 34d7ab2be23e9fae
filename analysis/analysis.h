// analysis/analysis.h -- the curve analysis of splinescan: the pass over the
// grid with its evlres table, the event detectors, the area and Fourier table,
// and the background and half-height step that arms the half-width pass.
//
// The run is a plan (make_plan), built once from the switches and the order:
// the first pass with its detectors, then the after-pass steps (area, Fourier
// table, count of extrema, half-height step), and, when the half-height step
// finds a half height, the second pass with the half-width crossings only.
// The settings are only read.
//
// A pass visits grid point m = 1..len at x = xtab[m] (abscissa file) or
// x = (m-1)*dx + xmin, evaluates val[j] = S^(j)(x) for j = 0..k-1, writes them
// as one evlres row during the first pass and, from the second point on, runs
// the pass's detectors in table order: crossings, extrema, inflection points.
// An event is a sign change of S - level, S' or S'' between the previous and
// the current point, refined with zbrent unless the current value is exactly
// zero.  Nothing is stored per grid point; memory does not grow with the grid.
//
// Every report line goes first to standard output and then, with the same
// text, to evlsum.  A stream that was not created drops what is meant for it;
// a write that fails is remembered and reported when the stream is closed.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "numfmt/numfmt.h"
#include "pp/pp.h"

namespace analysis {

// An output stream that remembers its first failure.
class Sink {
public:
    // Creates (or empties) the file for writing; false when it cannot.
    bool create(const char* path);
    // Writes to a stream opened elsewhere (standard output); not closed here.
    void attach(std::FILE* fp, const char* name);
    bool is_open() const { return fp_ != nullptr; }
    void write(const char* data, std::size_t size);
    void write(const std::string& text) { write(text.data(), text.size()); }
    // Hands what is buffered to the file now (report lines go out as they are made).
    void flush();
    // Flushes and closes; false when any write to the stream failed.
    bool close();
    const std::string& name() const { return name_; }
    int error() const { return errno_; }  // errno of the first failure, 0 if none

private:
    std::FILE* fp_ = nullptr;
    bool owned_ = false;
    bool failed_ = false;
    int errno_ = 0;
    std::string name_;
};

// The evlres table: numbers formatted as " %.16g" into one large buffer that
// goes to its sink when it fills and when the table is closed.
class Table {
public:
    explicit Table(Sink& sink);
    // One whole row: x, then val[0..k-1], each as " %.16g", and the newline.
    void row(double x, const double* val, int k) {
        if (end_ - pos_ < row_room(k)) make_room();
        pos_ = format_row(pos_, x, val, k);
    }
    // Rows formatted elsewhere, written after what the buffer holds.
    void text(const char* data, std::size_t size);
    void flush();

    // Writes v as printf("%.16g") would, without the blank; returns the end.
    // The writer (numfmt/numfmt.h) stores whole words and may write up to
    // numfmt::kG16Room bytes from first, past `last` and past the text; the
    // rows leave that room.  Inline: it runs for every number of every row.
    static char* format_g16(char* first, char* /*last*/, double v) { return numfmt::g16(first, v); }

    // The room one row of k derivatives needs: its most characters, and the
    // stores of its last number past them.
    static constexpr std::ptrdiff_t row_room(int k) { return (k + 1) * kNumberText + 1 + kStorePast; }
    // Writes one row into first[0 .. row_room(k)); returns its end.
    static char* format_row(char* first, double x, const double* val, int k) {
        char* p = first;
        *p++ = ' ';
        p = format_g16(p, p + kNumberText, x);
        for (int j = 0; j < k; ++j) {
            *p++ = ' ';
            p = format_g16(p, p + kNumberText, val[j]);
        }
        *p++ = '\n';
        return p;
    }

private:
    // "%.16g" needs at most 23: a sign, 16 digits, the point and "e-308".
    static constexpr std::ptrdiff_t kNumberText = 24;
    // Bytes past a row's most characters that its last number's stores may
    // reach: that number starts at most k * kNumberText + 1 into the row.
    static constexpr std::ptrdiff_t kStorePast = numfmt::kG16Room - kNumberText;
    Sink& sink_;
    std::vector<char> buffer_;
    // Flushes, or takes the buffer at the first row.
    void make_room();
    char* pos_;
    char* end_;
};

// The console and the three output files.
struct Outputs {
    Sink console;  // standard output
    Sink evlres;   // the table of values and derivatives
    Sink evlsum;   // the copy of every report line
    Sink evlfour;  // the Fourier table
    Sink evlpeaks;  // the peak table (--peaks)

    // Report lines go out as they are found, but not one write each when
    // they come thick and fast: a line is handed to the files at once unless
    // the last hand-over was less than kReportDelay ago; then it waits for
    // the next line or for flush_reports_if_due(), which the pass calls
    // every few thousand points, and for the end of the pass.
    bool reports_pending = false;     // lines written to the buffers since the last hand-over
    long long reports_flushed_ns = 0;  // when the last hand-over was (steady clock)

    // For a run inside another program: when set, every evlres row is also
    // appended here as its doubles x, S, ..., S^(k-1), and every Fourier row
    // as f, Re, Im.  The first pass then runs even with no evlres file.
    std::vector<double>* table_values = nullptr;
    std::vector<double>* fourier_values = nullptr;

    // Set while the event lines of the passes are made and written on a
    // thread of their own (class EventLines); every other report line and
    // flush_reports() first wait for that thread to write what it was given.
    class EventLines* event_lines = nullptr;

    // Set while the event lines are gathered into one text (class
    // GatheredLines) and written together, when no thread writes them.
    class GatheredLines* gathered = nullptr;

    // How the numbers of report lines and Fourier rows are written, chosen
    // once for the run: format_g ("%g", six significant digits) or, with
    // --full-precision, format_shortest.
    using NumberFormat = char* (*)(char* first, double v);
    NumberFormat number = format_g;

    // Writes v as printf("%g") would into [first, first + kNumberText) (the
    // writer of numfmt/numfmt.h, which may store past the text); returns the end.
    static char* format_g(char* first, double v);
    // Writes the shortest text that reads back to v; returns the end.
    static char* format_shortest(char* first, double v);
    static constexpr int kNumberText = 32;  // either form of any double fits, with its terminator
};

// A number of a report line as text, in the form the run chose, for a %s
// slot of the line's format:  report(out, "A = %s\n", Number(out, a).c_str()).
class Number {
public:
    Number(const Outputs& out, double v) : Number(out.number, v) {}
    Number(Outputs::NumberFormat number, double v) { *number(text_, v) = '\0'; }
    const char* c_str() const { return text_; }

private:
    char text_[Outputs::kNumberText];
};

constexpr long long kReportDelay = 50'000'000;  // nanoseconds a report line may wait, at most about

// Writes one report line, formatted once, to the console and then to evlsum.
void report(Outputs& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes report lines formatted elsewhere (whole lines), as report does.
void report_text(Outputs& out, const char* text, std::size_t size);
inline void report_text(Outputs& out, const std::string& text) { report_text(out, text.data(), text.size()); }

// Hands the report lines waiting in the buffers to standard output and
// evlsum: now (flush_reports), or when they have waited kReportDelay.
void flush_reports(Outputs& out);
void flush_reports_if_due(Outputs& out);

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
    double prev0 = 0.0, prev1 = 0.0, prev2 = 0.0;   // S, S', S'' at xprev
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

// What the detectors and steps found, as data.  The report lines are one
// rendering of it, the JSON summary another.
enum class Kind { crossing, maximum, minimum, inflection, halfwidth };
constexpr int kKinds = 5;

// Each kind of event: its name in the JSON summary and its report line,
// printf'd with the texts (class Number) of x and S, and of S'(x) where the
// kind carries a slope.
struct KindInfo {
    const char* name;
    const char* format;
    bool slope;  // the event carries S'(x) (dS)
};
extern const KindInfo kKindInfo[kKinds];
inline const KindInfo& kind_info(Kind kind) { return kKindInfo[static_cast<int>(kind)]; }

struct Event {
    int pass = 1;               // 1, or 2 for the half-width pass
    Kind kind = Kind::crossing;
    double x = 0.0;             // abscissa of the event
    double S = 0.0;             // S(x); the level itself for a crossing or a half-width point
    double dS = 0.0;            // S'(x) for an inflection point, else 0
    // Found by algebra (--exact) only:
    int multiplicity = 0;   // of the zero: 1 simple, 2 a touch, ...; 0 in the grid mode
    bool jump = false;      // the sign changes across a jump at a breakpoint
    bool interval = false;  // the function is zero from x to x_end
    double x_end = 0.0;
    bool within_rounding = false;  // a value the zero, its place or multiplicity was decided on was within rounding of 0, not 0
    int piece = 0;          // the piece piece_from(x) gives, when known (else 0)
};

// A point of the curve, for the findings that may be missing.
struct Point {
    bool found = false;
    double x = 0.0, S = 0.0;
};

// A width of a peak at one level: the crossings nearest to the apex on
// either side; a side that has none is censored (found: false).
struct Width {
    bool left_found = false, right_found = false;
    double left = 0.0, right = 0.0;
    bool found() const { return left_found && right_found; }
    double width() const { return right - left; }
};

// One row of the peak table (--peaks); x in the input's units.
struct Peak {
    double x = 0.0, S = 0.0;                   // the apex
    double prominence = 0.0;                   // S(apex) minus the higher of the two base values
    double left_base = 0.0, right_base = 0.0;  // where S is lowest between the apex and the nearest higher point (or range end)
    double left_base_S = 0.0, right_base_S = 0.0;
    Width width_prominence;                    // at S(apex) - prominence/2
    bool constant_baseline = false;            // -b B: the baseline is the constant B
    double x0 = 0.0, S0 = 0.0, x1 = 0.0, S1 = 0.0;  // the baseline through the bases (or B, B)
    double height = 0.0;                       // S(apex) minus the baseline at the apex
    Width fwhm, w10, w5;                       // where S - baseline is 1/2, 1/10, 1/20 of the height
    bool asymmetry_found = false, tailing_found = false;
    double asymmetry = 0.0;                    // (right10 - x) / (x - left10)
    double tailing = 0.0;                      // (right5 - left5) / (2 (x - left5))
    double area = 0.0;                         // integral of S - baseline from left_base to right_base
};

// Where a signal stopped the analysis: the step, and how far it got in that
// step's own units.  The area, the count of extrema and the half-height step
// take no time to speak of: a signal stops them before they start (done 0).
struct Progress {
    // "first_pass", "area", "fourier", "count_extrema", "halfheight",
    // "half_width_pass" or "peaks"; nullptr when every step had run.
    const char* step = nullptr;
    long long done = 0;    // units of the step done
    long long total = -1;  // of them; -1 when not known ahead (the rows of the Fourier table)
    // What done and total count: "grid points" (the walk of a pass), "rows"
    // (the Fourier table), "pieces" (a search over the pieces: the --exact
    // events of a pass, the extrema of the peak table), "events" (the --exact
    // events of a pass as they are reported), "maxima" (the peak table);
    // "" for a step stopped before it began.
    const char* unit = "";
};

// How far a search over the pieces got.  A search given one stops within
// 4096 pieces of a signal, and its lists are then incomplete.
struct PieceScan {
    long long done = 0, total = 0;  // pieces searched; pieces that meet the range
    bool stopped = false;
};

struct Findings {
    Progress stopped;          // where a signal stopped the run (stopped.step nullptr: not stopped in a step)
    bool keep_events = false;  // keep every event in events (the JSON summary needs them)
    std::vector<Event> events;
    bool area = false;         // the area line was reported
    double area_xmin = 0.0, area_xmax = 0.0, A = 0.0;
    long long fourier_rows = -1;  // rows of the Fourier table, -1 when it was not made
    int extrema = -1;             // the count line's N, -1 when it was not reported
    enum { not_run, undetermined, determined } halfheight = not_run;
    std::string halfheight_reason;          // why, when undetermined
    double background = 0.0, half = 0.0;  // background level and half height when determined
    const char* how = "";                  // "specified", "estimated" or "very uncertain"
    // The peak: the first maximum of the first pass whose value is the peak
    // value of the half-height step (found: false when that value came from a
    // minimum), and the half-width points nearest to it on either side.
    Point peak;
    Point left, right;
    bool peaks_run = false;   // the peak table was made
    std::vector<Peak> peaks;  // in increasing x
    std::size_t peaks_left_out = 0;  // maxima examined whose prominence is below --min-prominence
};

struct Analysis;

// One detector of the pass: the derivatives of the current and the previous
// point it reads, the lowest order whose spline can feed it, the switch that
// turns it on in the first pass, and its function, run at every grid point
// from the second on.  The walks evaluate at each point what the pass's
// detectors read and nothing else they need, so a detector's reads are
// declared here and nowhere else.
struct Detector {
    const char* name;        // the events it reports, as the summary names them
    int from, to;            // it reads S^(j), from <= j <= to, at the current point (and S^(from..min(to,2)) at the previous)
    int lowest_order;        // switched off for splines of lower order
    int Settings::*on;       // its switch
    void (*detect)(Analysis& an);
    // --exact: the zeros of S^(from) - level (level 0 but for crossings) over
    // the range, each handed to take in walk order, which keeps and reports
    // those that are events of this detector.
    void (*take)(Analysis& an, const Event& zero, int before, int after);
};

// The detectors in the order they run at a point.
extern const Detector kDetectors[];
extern const int kDetectorCount;

// One pass over the grid.
struct PassPlan {
    int pass = 1;            // 1, or 2 for the half-width pass
    bool rows = false;       // the pass writes the evlres rows (when evlres was created)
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
    bool count_extrema = false;  // the extremum detector ran
    bool halfheight = false;    // -h: background, half height, half-width pass
    bool peaks = false;         // --peaks: the peak table, after everything else
};

// The plan of a run with these switches for a spline of order k.  Detectors
// that need more derivatives than the order gives are left out.
Plan make_plan(const Settings& set, int k);

// The half-width pass: the crossings of the half height, no rows.
PassPlan half_width_pass(int k, double half, bool exact);

// Everything one run of the analysis reads and writes.
struct Analysis {
    pp::Store& st;
    const Settings& set;
    Outputs& out;
    PassState ps{};
    Extrema ex{};
    HalfHeight hh{};
    Findings found{};
    bool peak_candidate = false;  // ex.maxmax was last set by a maximum kept in found.peak
};

// Writes the report line of an event (console, then evlsum) and keeps it.
void report_event(Analysis& an, const Event& e);

// The report lines of events made and written on a thread of their own, so
// that the walk, which finds the events and must move the saved bracket in
// grid order, only hands them over.  The walk adds the events in the order it
// finds them, into a batch; a batch goes to the thread when it is full, when
// its lines have waited kReportDelay (flush_reports_if_due) and before any
// other report line (drain).  The thread writes each batch's lines to the
// console, then to evlsum, appends its events to the kept ones when asked,
// and flushes both streams when the batch ended a wait.  One batch fills
// while the thread writes the other; a batch that is full while the thread
// is still busy waits for it.  So the streams get the bytes, in the order,
// that one report_text() call per event would give them.
class EventLines {
public:
    // Starts the thread (std::system_error when it cannot); events are also
    // appended to *keep when keep is not null.
    EventLines(Outputs& out, std::vector<Event>* keep);
    EventLines(const EventLines&) = delete;
    EventLines& operator=(const EventLines&) = delete;
    ~EventLines();  // drains, then stops the thread

    void add(const Event& e) {
        filling_.push_back(e);
        if (filling_.size() == kBatch) hand_over(false);
    }
    // Gives the batch filled so far to the thread, to be written and, with
    // flush, flushed; waits only while the thread writes the batch before.
    void hand_over(bool flush);
    // Hands over the batch, then waits until the thread has written it.
    // Both throw what writing an earlier batch threw on the thread.
    void drain();

private:
    static constexpr std::size_t kBatch = 4096;  // events a batch
    void serve();
    void write(bool flush);  // on the thread: writing_'s lines

    Outputs& out_;
    std::vector<Event>* keep_;
    std::vector<Event> filling_;  // the walk's batch (only the walking thread)
    std::vector<Event> writing_;  // the thread's batch, while busy_
    std::vector<char> text_;      // the thread's lines
    std::mutex mutex_;
    std::condition_variable given_;  // busy_ or closing_ was set
    std::condition_variable done_;   // busy_ was cleared
    bool busy_ = false;     // writing_ is the thread's (under the mutex)
    bool flush_ = false;    // flush after writing it
    bool closing_ = false;  // the thread is to end
    std::exception_ptr failed_;  // what writing a batch threw on the thread, for the walk to throw
    std::thread thread_;
};

// The report line of event e, its kind's format with the numbers written by
// `number` for its %s slots, into first[0 .. kEventLineRoom); returns the end.
char* event_line(char* first, const Event& e, Outputs::NumberFormat number);
constexpr int kEventLineRoom = 64 + 3 * Outputs::kNumberText;  // a kind's format holds at most 64 characters besides its slots

// While it lives, report_event appends the event lines to one text instead of
// writing each (unless a thread writes them: then it does nothing); write()
// hands that text to the console and evlsum as report_text does, and so does
// the end of its life.  For many lines made in a short time: one write and
// one look at the clock for all of them.
class GatheredLines {
public:
    explicit GatheredLines(Outputs& out);
    GatheredLines(const GatheredLines&) = delete;
    GatheredLines& operator=(const GatheredLines&) = delete;
    ~GatheredLines();
    void write();
    // Room for one more line: where it starts.
    char* room() {
        if (text_.size() - used_ < static_cast<std::size_t>(kEventLineRoom)) text_.resize(2 * text_.size() + kEventLineRoom);
        return text_.data() + used_;
    }
    void added(const char* end) { used_ = static_cast<std::size_t>(end - text_.data()); }

private:
    Outputs& out_;
    std::vector<char> text_;
    std::size_t used_ = 0;
};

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
// found.stopped says where the run was.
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
// reported), and found.stopped says how far it got.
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

// The piece whose interval holds x as a lower end (brek[i] <= x < brek[i+1])
// and as an upper end (brek[i] < x <= brek[i+1]), clamped to 1..l.
int piece_from(const pp::Store& st, double x);
int piece_to(const pp::Store& st, double x);

// S^(j)(x) on the piece piece_from(x): a value that does not depend on the
// saved bracket.
double value_at(const pp::Store& st, double x, int j);

// " xtremes: N = %d" after the first pass.
void count_extrema(Analysis& an);

// The area line " area...[ x = .. \tx = .. ]  \tA = ..".
void area_step(Analysis& an);

// The Fourier table: rows "f Re Im" with Re + i Im = integral of S(x) e^(-2 pi i f x)
// from xmin to xmax, for f = fmin, fmin + fstep, ... while f <= fmax.
void fourier_step(Analysis& an);

// One row of the Fourier table at frequency f (not below fzero in magnitude).
void fourier_row(pp::Store& st, double xmin, double xmax, double f, double& re, double& im);

// Background and half height; true, with the half height in half, when the
// second pass is to run.
bool halfheight_step(Analysis& an, double& half);

// --peaks: every peak of S inside the range by algebra, with its
// prominence, bases, baseline, widths, asymmetry and area; one report line
// each and the table in evlpeaks.
void peaks_step(Analysis& an);

// Whether the Fourier loop for these settings would never end (the frequency
// stops moving while it is not above fmax); why is set when it would.
bool fourier_never_ends(double fmin, double fmax, double fstep, std::string& why);

}  // namespace analysis
