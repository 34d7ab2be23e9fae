// analysis/records.h -- what the analysis finds, as plain records, and the
// registry of the kinds of event and of the detectors that find them.
//
// The analysis hands these to its sink (analysis/sink.h) in report order;
// the renderers of output/ make the report lines, the tables and the JSON
// summary of them.  A record holds numbers and names only: no text that a
// renderer writes, except the report format of each kind, which is data of
// the registry that the report renderer reads.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace analysis {

struct Analysis;
struct Settings;

// The kinds of event, in the order of the registry below.
enum class Kind { crossing, maximum, minimum, inflection, halfwidth };
constexpr int kKinds = 5;

// Each kind of event: its name in the JSON summary, and its report line,
// printf'd with the texts of x and S, and of S'(x) where the kind carries a
// slope, for its %s slots.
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

// One detector of the pass: the derivatives of the current and the previous
// point it reads, the lowest order whose spline can feed it, the switch that
// turns it on in the first pass, what the steps after it need to know of it,
// and its functions, run at every grid point from the second on (detect) or
// on every zero found by algebra (take, --exact).  The walks evaluate at
// each point what the pass's detectors read and nothing else they need, so
// a detector's reads are declared here and nowhere else.
struct Detector {
    const char* name;        // the events it reports, as the summary names them
    int from, to;            // it reads S^(j), from <= j <= to, at the current point (and S^(from..min(to,2)) at the previous)
    int lowest_order;        // switched off for splines of lower order
    int Settings::*on;       // its switch
    bool counts_extrema;     // its events are the maxima and minima the count after the first pass counts
    bool crosses_level;      // it reports the crossings of the pass's level: the half-width pass runs it alone
    void (*detect)(Analysis& an);
    // --exact: the zeros of S^(from) - level (level 0 but for crossings) over
    // the range, each handed to take in walk order, which keeps and reports
    // those that are events of this detector.
    void (*take)(Analysis& an, const Event& zero, int before, int after);
};

// The detectors in the order they run at a point.
extern const Detector kDetectors[];
extern const int kDetectorCount;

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

// How the peaks are split from each other and integrated (--split): a
// perpendicular drop at each valley over the cluster's baseline, valley to
// valley, drop with tangent skims of the riders, or between the prominence
// bases.  A peak's own mode says how it was integrated: skim for a rider
// cut off by a tangent (its parent and the other peaks of a skim run: drop).
enum class Split { drop, valley, skim, bases };
constexpr int kSplits = 4;
extern const char* const kSplitNames[kSplits];  // "drop", "valley", "skim", "bases"
inline const char* split_name(Split s) { return kSplitNames[static_cast<int>(s)]; }

// What a peak's area and fields are measured over: its limits, the segment
// of its baseline under them, its cluster and the figures that compare it
// with the other peaks.
struct Integration {
    double start = 0.0, end = 0.0;  // the limits, start < end
    double S0 = 0.0, S1 = 0.0;      // the baseline at start and at end
    double area_percent = 0.0;      // 100 area / (sum of the areas of every peak in the table)
    double valley_ratio = 0.0;      // lowest, over its valleys, of the lower neighbour's height over the valley's
    std::size_t cluster = 0;        // its cluster, numbered from 1 in increasing x
    Split mode = Split::drop;
    bool area_percent_found = false;  // false when the areas of the table add up to 0
    bool valley_ratio_found = false;  // false for a peak alone in its cluster
};

// A point of the curve with its slope: an inflection point.
struct SlopePoint {
    bool found = false;
    double x = 0.0, S = 0.0, dS = 0.0;
};

// A shoulder (--shoulders): on a monotone flank of a peak, where S' comes
// back towards zero and leaves it again, a local extremum of S' that is no
// zero of S': a zero of S'' at which it changes sign, S' having a local
// minimum there on the front (S' > 0) and a local maximum on the tail
// (S' < 0).  It lies between two more inflection points of the flank, the
// nearest sign changes of S'' on either side of it (missing where the flank
// ends first).
struct Shoulder {
    double x = 0.0, S = 0.0, dS = 0.0;
    bool tail = false;               // on the flank after the apex; else before it (the front)
    SlopePoint left, right;          // the inflection points that bound it
};

// The moments of a peak (--moments): of S - baseline over its limits, about
// its centroid; found false where the area is not positive (then only m0),
// shape_found false where the variance is not positive.
struct Moments {
    double m0 = 0.0;                 // the area
    double centroid = 0.0;           // M1 / M0, as an abscissa
    double variance = 0.0;           // M2 / M0 about the centroid
    double skewness = 0.0;           // M3 / M2^1.5
    double excess = 0.0;             // M4 / M2^2 - 3
    bool found = false, shape_found = false;
};

// The figures of merit of a separation (--merit).
struct Merit {
    Width w4_4;                      // where S - baseline is 4.4 % of the height
    // The tangent width: where the tangents at the inflection points on
    // either side of the apex meet the baseline (found: false where an
    // inflection point is missing or its tangent runs parallel to it).
    Width tangent;
    double resolution = 0.0;         // to the next peak of the table
    double plates = 0.0;             // 5.54 ((x - t0) / fwhm)^2, t0 = 0 without --t0
    double retention_factor = 0.0;   // (x - t0) / t0 (--t0)
    double selectivity = 0.0;        // retention factor over that of the previous peak (--t0)
    bool resolution_found = false, plates_found = false, retention_factor_found = false, selectivity_found = false;
};

// What the options after the peak table's own add to a row.
struct PeakExtras {
    Moments moments;                           // --moments
    Merit merit;                               // --merit
    bool rider = false;                        // --shoulders: a rider by the skim's test (its height above the valley
                                               // to a higher neighbour below --skim-ratio times the neighbour's)
    std::vector<Shoulder> shoulders;           // --shoulders: on its flanks, in increasing x
    double equivalent_width = 0.0;             // a dip: the integral of (C - S) / C between the limits, C the baseline
    bool equivalent_width_found = false;       // false where C is not positive at both limits
};

// A part of a record that only some runs fill, held apart so that the
// records of the other runs keep their size: none until made, copied whole
// with its record; read as a part of zeros and falses where there is none.
template <class T>
class Part {
public:
    Part() = default;
    Part(const Part& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    Part(Part&&) noexcept = default;
    Part& operator=(const Part& o) {
        p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
        return *this;
    }
    Part& operator=(Part&&) noexcept = default;
    ~Part() = default;

    explicit operator bool() const { return p_ != nullptr; }
    T& make() {
        if (!p_) p_ = std::make_unique<T>();
        return *p_;
    }
    const T& get() const {
        static const T none{};
        return p_ ? *p_ : none;
    }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return &get(); }

private:
    std::unique_ptr<T> p_;
};

// One row of the peak table (--peaks); x in the input's units.
struct Peak {
    double x = 0.0, S = 0.0;                   // the apex
    double prominence = 0.0;                   // S(apex) minus the higher of the two base values
    double left_base = 0.0, right_base = 0.0;  // where S is lowest between the apex and the nearest higher point (or range end)
    double left_base_S = 0.0, right_base_S = 0.0;
    Width width_prominence;                    // at S(apex) - prominence/2
    // The baseline the fields below are measured against: the straight line
    // through (x0, S0) and (x1, S1), or with -b B the constant B (S0 = S1 = B,
    // x0 and x1 its limits; constant_baseline).  drop and skim: the cluster's
    // baseline through its outer limits; valley: through the peak's limits; a
    // skimmed rider: the tangent from the valley; bases: through the bases.
    double x0 = 0.0, S0 = 0.0, x1 = 0.0, S1 = 0.0;
    double height = 0.0;                       // S(apex) minus the baseline at the apex
    Width fwhm, w10, w5;                       // where S - baseline is 1/2, 1/10, 1/20 of the height, not beyond the limits
    double asymmetry = 0.0;                    // (right10 - x) / (x - left10), when asymmetry_found
    double tailing = 0.0;                      // (right5 - left5) / (2 (x - left5)), when tailing_found
    double area = 0.0;                         // integral of S - baseline between the limits (a skim's parent: less its riders')
    bool constant_baseline = false;
    bool asymmetry_found = false, tailing_found = false;
    bool below_baseline = false;               // S dips below the baseline somewhere between the limits
    Integration integration;
    // What the options after the table's own add (and a dip's equivalent
    // width), made only in the runs that ask for them.  A dip (--dips) is
    // the peak of -S, with the signs of S.
    Part<PeakExtras> extras;
};

// The two tables of extrema: the peaks (maxima) and the dips (minima).
enum class Table { peaks, dips };

// The area over the range (-a).
struct Area {
    double xmin = 0.0, xmax = 0.0;  // the range as given
    double A = 0.0;
};

// The background and half-height step (-h).
struct HalfHeightResult {
    bool determined = false;
    // Why not, when not determined: the order cannot feed the extremum
    // detector, or the first pass found no extremum, or only minima.
    enum class Why { low_order, no_extremum, only_minima } why = Why::no_extremum;
    int order = 0;  // the spline's order
    // When determined: the background level and the half height, and how
    // the background came: given with -b, estimated from the extrema, or
    // set to 0 because only one extremum was found (very uncertain).
    double background = 0.0, half = 0.0;
    enum class How { specified, estimated, very_uncertain } how = How::estimated;
    // The peak: the first maximum of the first pass whose value is the peak
    // value of the step; found: false when that value came from a minimum.
    Point peak;
};

// The half-width points nearest to the peak on either side, after the
// half-width pass (a side with none: found false).
struct FwhmFinding {
    Point peak;
    Point left, right;
};

// Where a signal stopped the analysis: the step, and how far it got in that
// step's own units.  The area, the count of extrema and the half-height step
// take no time to speak of: a signal stops them before they start (done 0).
struct Progress {
    // "first_pass", "area", "fourier", "count_extrema", "halfheight",
    // "half_width_pass", "peaks" or "dips"; nullptr when every step had run.
    const char* step = nullptr;
    long long done = 0;    // units of the step done
    long long total = -1;  // of them; -1 when not known ahead (the rows of the Fourier table)
    // What done and total count: "grid points" (the walk of a pass), "rows"
    // (the Fourier table), "pieces" (a search over the pieces: the --exact
    // events of a pass, the extrema of the peak table), "events" (the --exact
    // events of a pass as they are reported), "maxima" (the peak table),
    // "minima" (the dip table);
    // "" for a step stopped before it began.
    const char* unit = "";
};

// The steps of a run, in the order they run: the name a Progress and the
// summary's "interrupted" give, and the words the interruption message says.
struct StepInfo {
    const char* name;
    const char* words;
};
extern const StepInfo kSteps[];
extern const int kStepCount;
// The step of that name; nullptr for a name that is none.
const StepInfo* step_info(const char* name);

// What the analysis found that the user is to be warned of, once every
// step has run (a run that a signal stopped gets none).
struct Warning {
    enum class What {
        halfheight_undetermined,  // -h: no background and half height (halfheight says why)
        no_peak,                  // --peaks (or --dips: table) found none in the range
    } what = What::no_peak;
    Table table = Table::peaks;
    HalfHeightResult halfheight;  // halfheight_undetermined: the step's result
    // no_peak: the range [lo, hi], the order, the least prominence asked
    // for and how many maxima fell below it.
    double lo = 0.0, hi = 0.0;
    int order = 0;
    double min_prominence = 0.0;
    std::size_t left_out = 0;
    std::size_t filtered = 0;  // peaks left out by --min-distance, --min-height and --min-width
};

// The evlres rows come in blocks of consecutive grid points.  A block is
// filled by the analysis, prepared by the sink on any thread (formatted,
// say) and committed by it in grid order on the walking thread.
struct RowShape {
    int k = 0;              // derivatives a row: S, S', ..., S^(k-1)
    int capacity = 0;       // points a block holds at most
    int slots = 0;          // blocks that exist at once, numbered 0..slots-1 (RowBlock::slot)
    long long points = 0;   // grid points of the pass
};

struct RowBlock {
    int slot = 0;           // which of the blocks this is; one thread at a time works on a slot
    int k = 0;
    long long first = 0;    // grid index of the first point
    int count = 0;          // points in the block (at commit: the points walked)
    std::vector<double> x;     // abscissae
    std::vector<double> vals;  // S, S', ..., S^(k-1) of each point, k a point
    // Points whose values the walk evaluated again after the block was
    // prepared (their pieces depended on the saved bracket): at commit their
    // values are the run's, and whatever was prepared from the old ones is
    // to be made again.
    std::vector<int> again;
};

// The Fourier rows likewise, in blocks of consecutive frequencies.
struct FourierBlock {
    int slot = 0;
    int count = 0;
    std::vector<double> f, re, im;  // the rows: frequency, Re, Im
};

}  // namespace analysis
