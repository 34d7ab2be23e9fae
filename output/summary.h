// output/summary.h -- the JSON summary of a run (--json FILE), and what it
// is made from.
//
// One object: the version, the exit status, the warnings, what was read, the
// grid, every event in report order and the results of the after-pass steps.
// It is written once, through an abstract document builder: JsonText makes
// the JSON text, whose numbers are in the shortest form that reads back to
// the same double (a negative zero as -0.0), whose strings are UTF-8 (a byte
// that is not part of a valid sequence as U+FFFD), and which writes inf and
// NaN, which JSON lacks, as the strings "inf", "-inf", "nan".  Another
// builder (the Python module's, making its dict) gets the same calls.
// doc/summary.schema.json describes the document.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/records.h"
#include "analysis/sink.h"
#include "output/fingerprint.h"

namespace output {

// A builder of a document of objects, arrays and values, given in order:
// in an object, key() then the member's value; in an array, the values.
class Document {
public:
    virtual ~Document() = default;
    virtual void begin_object() = 0;
    virtual void end_object() = 0;
    virtual void begin_array() = 0;
    virtual void end_array() = 0;
    virtual void key(std::string_view name) = 0;
    virtual void number(double v) = 0;       // a double (the summary's numbers)
    virtual void integer(long long v) = 0;   // a count, an order, a status
    virtual void string(std::string_view s) = 0;  // bytes, meant as UTF-8
    virtual void boolean(bool v) = 0;
    virtual void null() = 0;
};

// The JSON text of the document: members and items separated by ", ",
// names by ": ", no line breaks.
class JsonText final : public Document {
public:
    void begin_object() override { open('{'); }
    void end_object() override { close('}'); }
    void begin_array() override { open('['); }
    void end_array() override { close(']'); }
    void key(std::string_view name) override;
    void number(double v) override;
    void integer(long long v) override;
    void string(std::string_view s) override;
    void boolean(bool v) override;
    void null() override;
    const std::string& text() const { return text_; }
    std::string& text() { return text_; }

private:
    void value();  // the separator before a value
    void open(char bracket);
    void close(char bracket);
    void quoted(std::string_view s);
    std::string text_;
    bool first_ = true;       // nothing in the object or array yet
    bool after_key_ = false;  // the value of a member comes next
};

// The text as the JSON text writes it: each byte that is not part of a
// valid UTF-8 sequence replaced by U+FFFD (for another builder that must
// make of a string what a JSON reader makes of JsonText's).
std::string valid_utf8(std::string_view s);

// What the summary tells of the findings, kept from the records of the
// analysis.
struct Findings {
    std::vector<analysis::Event> events;  // in report order
    int extrema = -1;                     // the count of extrema, -1 when it was not reported
    bool area_found = false;              // the area was reported
    analysis::Area area;
    long long fourier_rows = -1;          // rows of the Fourier table, -1 when it was not made
    bool halfheight_run = false;          // the half-height step ran
    analysis::HalfHeightResult halfheight;
    analysis::FwhmFinding fwhm;
    bool peaks_run = false;               // the peak table was made
    std::vector<analysis::Peak> peaks;    // in increasing x
    std::size_t peaks_left_out = 0;       // maxima examined whose prominence is below --min-prominence
    bool dips_run = false;                // the dip table was made
    std::vector<analysis::Peak> dips;     // in increasing x, with the signs of S
    std::size_t dips_left_out = 0;        // minima examined whose depth is below --min-prominence
    analysis::Progress stopped;           // where a signal stopped the run (step nullptr: not in a step)
    std::vector<analysis::Warning> warnings;
};

// A sink that keeps every record in findings, and writes nothing.
class Collector : public analysis::Sink {
public:
    Findings found;

    void event(const analysis::Event& e) override { found.events.push_back(e); }
    void extrema(int count) override { found.extrema = count; }
    void area(const analysis::Area& a) override {
        found.area_found = true;
        found.area = a;
    }
    void begin_fourier(int) override { found.fourier_rows = 0; }
    void commit_fourier(const analysis::FourierBlock& b) override { found.fourier_rows += b.count; }
    void halfheight(const analysis::HalfHeightResult& r) override {
        found.halfheight_run = true;
        found.halfheight = r;
    }
    void fwhm(const analysis::FwhmFinding& f) override { found.fwhm = f; }
    void begin_peaks(std::size_t) override { found.peaks_run = true; }
    void commit_peaks(std::vector<analysis::Peak>& peaks, std::size_t left_out, std::size_t) override {
        found.peaks = std::move(peaks);
        found.peaks_left_out = left_out;
    }
    void begin_dips(std::size_t) override { found.dips_run = true; }
    void commit_dips(std::vector<analysis::Peak>& dips, std::size_t left_out, std::size_t) override {
        found.dips = std::move(dips);
        found.dips_left_out = left_out;
    }
    void warning(const analysis::Warning& w) override { found.warnings.push_back(w); }
    void stopped(const analysis::Progress& p) override { found.stopped = p; }
};

// What the summary says of the input, the grid and the files, gathered by
// the run.
struct SummaryInput {
    std::string version;       // of the tool
    std::string file;          // the spline file as named ("" with from_stdin)
    bool from_stdin = true;
    int order = 0, pieces = 0;  // k and l as read
    double first = 0.0, last = 0.0;  // first and last breakpoint as read
    int repeated = 0;          // interior breakpoints given more than once
    const char* grid_from = "default";  // "default", "x" or "file"
    int interrupted = 0;       // the signal that stopped the run, 0 none
    long long points_done = 0;  // grid points finished in the pass that was stopped (all, when a later step was)
    std::optional<Fingerprint> input_print;  // of the spline file, when it is a regular file

    // An output file of the run's folder: whether this run wrote it (an
    // output it does not write, left by an earlier run, is emptied and
    // counts as not written), and its fingerprint when it is a regular file.
    struct Output {
        const char* name = "";
        bool written = false;
        std::optional<Fingerprint> print;
    };
    std::vector<Output> outputs;  // evlres, evlsum, evlfour, evlpeaks (and evldips with --dips); empty for a run inside another program
};

// The summary, through the builder; found is null when the run ended before
// its passes.
void build_summary(Document& d, const SummaryInput& what, const analysis::Settings& set, const Findings* found,
                   const std::vector<std::string>& warnings, int status);

// The summary's JSON text, with a newline at its end.
std::string summary_text(const SummaryInput& what, const analysis::Settings& set, const Findings* found,
                         const std::vector<std::string>& warnings, int status);

// Writes the text to fp and flushes it, in blocks of kSummaryBlock bytes:
// a signal is then taken between two writes, and two signals a few
// milliseconds apart are two, where one write(2) of a large summary would
// hold them until it ends and the kernel would keep only one.  stop, when
// given, is asked before every block; when it answers true the write ends
// there, unfinished.
enum class Written { whole, failed, stopped };
constexpr std::size_t kSummaryBlock = 1 << 20;
Written write_summary(std::FILE* fp, const std::string& text, bool (*stop)(void*) = nullptr, void* context = nullptr);

}  // namespace output
