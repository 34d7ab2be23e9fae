// output/memory.h -- the sink of a run inside another program (the Python
// module): the report lines into a string, the evlres rows and the Fourier
// rows as their doubles, appended to vectors whose memory the caller then
// takes (the arrays it makes of them), and every record kept for the
// summary, which the caller builds through a Document of its own
// (output/summary.h).  No file is written.  The warnings the analysis finds
// go to `warn`, to be said with the run's diagnostics.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "analysis/sink.h"
#include "output/report.h"
#include "output/stream.h"
#include "output/summary.h"

namespace output {

class Memory final : public analysis::Sink {
public:
    std::string report;            // the report lines, as standard output gets them
    std::vector<double> table;     // the evlres rows: x, S, ..., S^(k-1) a row
    std::vector<double> fourier;   // the Fourier rows: f, Re, Im a row
    bool keep_rows = true;         // false: the first pass walks without rows (--no-table)
    std::function<void(const std::string&)> warn;

    Memory();
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;

    // "%g" or, with --full-precision, the shortest form (the report lines).
    void set_number(NumberFormat number) { report_.set_number(number); }
    // What the report lines of the peaks and dips say beyond those of --peaks.
    void set_table_fields(const TableFields& fields) { report_.set_fields(fields); }
    // The records kept, for the summary.
    const Findings& findings() const { return collector_.found; }
    // Writes the report lines that wait; what fails is dropped (after a run
    // that failed).
    void settle();

    void begin(const analysis::RunOutline& run) override { report_.begin(run); }
    void end() override { report_.end(); }

    RowUse row_use() const override { return keep_rows ? RowUse::values : RowUse::none; }
    void begin_rows(const analysis::RowShape& shape) override;
    void commit_rows(const analysis::RowBlock& b) override;

    void event(const analysis::Event& e) override { report_.event(e); }
    void extrema(int count) override;
    void area(const analysis::Area& a) override;

    void begin_fourier(int slots) override { collector_.begin_fourier(slots); }
    void commit_fourier(const analysis::FourierBlock& b) override;

    void halfheight(const analysis::HalfHeightResult& r) override;
    void fwhm(const analysis::FwhmFinding& f) override { collector_.fwhm(f); }

    void begin_peaks(std::size_t parts) override;
    void prepare_peaks(const std::vector<analysis::Peak>& peaks, std::size_t part, std::size_t from, std::size_t to) const override {
        report_.prepare_peaks(peaks, part, from, to);
    }
    void write_peaks(std::size_t parts) override { report_.write_peaks(parts); }
    void commit_peaks(std::vector<analysis::Peak>& peaks, std::size_t left_out, std::size_t parts) override;

    void begin_dips(std::size_t parts) override;
    void prepare_dips(const std::vector<analysis::Peak>& dips, std::size_t part, std::size_t from, std::size_t to) const override {
        report_.prepare_peaks(dips, part, from, to, analysis::Table::dips);
    }
    void write_dips(std::size_t parts) override { report_.write_peaks(parts); }
    void commit_dips(std::vector<analysis::Peak>& dips, std::size_t left_out, std::size_t parts) override;

    void warning(const analysis::Warning& w) override;
    void stopped(const analysis::Progress& p) override { collector_.stopped(p); }
    void tick() override { report_.tick(); }
    void flush() override { report_.flush(); }

private:
    Stream console_;  // collects into report
    Stream evlsum_;   // never open: its copy of the lines is dropped
    ReportLines report_{console_, evlsum_};
    Collector collector_;
};

}  // namespace output
