// output/outputs.h -- the sink of a command-line run: the console and the
// output files, with the renderers that write them.
//
// The report lines go to standard output and evlsum (ReportLines), the
// rows to evlres, evlfour, evlpeaks and evldips (the tables), and, when the run
// writes a summary, every record is also kept for it (Collector).  The
// warnings the analysis finds go to `warn`, to be said on standard error.
// (A run inside another program has a sink of its own: output/memory.h.)
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "analysis/sink.h"
#include "output/report.h"
#include "output/stream.h"
#include "output/summary.h"
#include "output/tables.h"

namespace output {

class Outputs final : public analysis::Sink {
public:
    Stream console;   // standard output
    Stream evlres;    // the table of values and derivatives
    Stream evlsum;    // the copy of every report line
    Stream evlfour;   // the Fourier table
    Stream evlpeaks;  // the peak table (--peaks)
    Stream evldips;   // the dip table (--dips)

    // Said of what the analysis found (the text of a warning).
    std::function<void(const std::string&)> warn;

    Outputs() = default;
    Outputs(const Outputs&) = delete;
    Outputs& operator=(const Outputs&) = delete;

    // "%g" or, with --full-precision, the shortest form (report lines and Fourier rows).
    void set_number(NumberFormat number) { report_.set_number(number); }
    // What the peak and dip tables hold beyond the fields of --peaks.
    void set_table_fields(const TableFields& fields) {
        report_.set_fields(fields);
        peaks_.set_fields(fields);
        dips_.set_fields(fields);
    }
    // Keep every record for the summary (before the run).
    void keep_findings();
    // The findings kept; null when none are.
    const Findings* findings() const { return keep_ ? &collector_.found : nullptr; }

    // Writes the report lines that wait; what fails is dropped (for the close
    // of a run that failed).
    void settle();

    void begin(const analysis::RunOutline& run) override { report_.begin(run); }
    void end() override { report_.end(); }

    RowUse row_use() const override { return evlres.is_open() ? RowUse::text : RowUse::none; }
    void begin_rows(const analysis::RowShape& shape) override;
    void prepare_rows(const analysis::RowBlock& b) const override {
        if (rows_text_) table_.prepare(b);
    }
    void commit_rows(const analysis::RowBlock& b) override;
    void end_rows() override {
        if (rows_text_) table_.end();
    }

    void event(const analysis::Event& e) override { report_.event(e); }
    void extrema(int count) override;
    void area(const analysis::Area& a) override;

    void begin_fourier(int slots) override;
    void prepare_fourier(const analysis::FourierBlock& b) const override { fourier_.prepare(b); }
    void commit_fourier(const analysis::FourierBlock& b) override;

    void halfheight(const analysis::HalfHeightResult& r) override;
    void fwhm(const analysis::FwhmFinding& f) override;

    void begin_peaks(std::size_t parts) override;
    void prepare_peaks(const std::vector<analysis::Peak>& peaks, std::size_t part, std::size_t from, std::size_t to) const override;
    void write_peaks(std::size_t parts) override;
    void commit_peaks(std::vector<analysis::Peak>& peaks, std::size_t left_out, std::size_t parts) override;

    void begin_dips(std::size_t parts) override;
    void prepare_dips(const std::vector<analysis::Peak>& dips, std::size_t part, std::size_t from, std::size_t to) const override;
    void write_dips(std::size_t parts) override;
    void commit_dips(std::vector<analysis::Peak>& dips, std::size_t left_out, std::size_t parts) override;

    void warning(const analysis::Warning& w) override;
    void stopped(const analysis::Progress& p) override;
    void tick() override { report_.tick(); }
    void flush() override { report_.flush(); }

private:
    ReportLines report_{console, evlsum};
    Table table_{evlres};
    FourierTable fourier_{evlfour};
    PeakTable peaks_{evlpeaks, analysis::Table::peaks};
    PeakTable dips_{evldips, analysis::Table::dips};
    bool rows_text_ = false;  // the rows go to evlres
    bool keep_ = false;
    Collector collector_;
};

}  // namespace output
