/*
 * Hands the records of a command-line run to the report lines and the table writers, and to the
 * collector once keep_findings has been called. A peak or dip series runs through begin, prepare,
 * write and commit, with the report and the table of that series called side by side at each
 * stage. The collector's commit comes after both, since it takes the vector.
 */
#include "output/outputs.h"

#include "output/messages.h"

namespace output {

void Outputs::keep_findings() {
    keep_ = true;
    // Events reach the collector through this pointer, as event() calls the report lines alone;
    // records that came before this call are not kept.
    report_.keep_events(&collector_.found.events);
}

void Outputs::settle() {
    try {
        report_.end();
    } catch (...) {
    }
}

void Outputs::begin_rows(const analysis::RowShape& shape) {
    // Asked once and remembered, so that prepare_rows, commit_rows and end_rows agree with
    // begin_rows on whether the table is written.
    rows_text_ = evlres.is_open();
    if (rows_text_) table_.begin(shape);
}

void Outputs::commit_rows(const analysis::RowBlock& b) {
    if (rows_text_) table_.commit(b);
}

void Outputs::extrema(int count) {
    report_.extrema(count);
    if (keep_) collector_.extrema(count);
}

void Outputs::area(const analysis::Area& a) {
    report_.area(a);
    if (keep_) collector_.area(a);
}

void Outputs::begin_fourier(int slots) {
    // The number form is held by the report lines, so set_number has to come before this call to
    // reach the Fourier rows.
    fourier_.begin(slots, report_.number());
    if (keep_) collector_.begin_fourier(slots);
}

void Outputs::commit_fourier(const analysis::FourierBlock& b) {
    fourier_.commit(b);
    if (keep_) collector_.commit_fourier(b);
}

void Outputs::halfheight(const analysis::HalfHeightResult& r) {
    report_.halfheight(r);
    if (keep_) collector_.halfheight(r);
}

void Outputs::fwhm(const analysis::FwhmFinding& f) {
    if (keep_) collector_.fwhm(f);
}

void Outputs::begin_peaks(std::size_t parts) {
    report_.begin_peaks(parts);
    peaks_.begin(parts);
    if (keep_) collector_.begin_peaks(parts);
}

void Outputs::prepare_peaks(const std::vector<analysis::Peak>& peaks, std::size_t part, std::size_t from, std::size_t to) const {
    report_.prepare_peaks(peaks, part, from, to);
    peaks_.prepare(peaks, part, from, to);
}

void Outputs::write_peaks(std::size_t parts) {
    report_.write_peaks(parts);
    peaks_.write(parts);
}

void Outputs::commit_peaks(std::vector<analysis::Peak>& peaks, std::size_t left_out, std::size_t parts) {
    report_.commit_peaks(parts);
    peaks_.commit(parts);
    if (keep_) collector_.commit_peaks(peaks, left_out, parts);  // last: it takes the peaks
}

void Outputs::begin_dips(std::size_t parts) {
    // The report lines have one set of peak calls for both series; prepare_dips tells them that
    // the records are dips.
    report_.begin_peaks(parts);
    dips_.begin(parts);
    if (keep_) collector_.begin_dips(parts);
}

void Outputs::prepare_dips(const std::vector<analysis::Peak>& dips, std::size_t part, std::size_t from, std::size_t to) const {
    report_.prepare_peaks(dips, part, from, to, analysis::Table::dips);
    dips_.prepare(dips, part, from, to);
}

void Outputs::write_dips(std::size_t parts) {
    report_.write_peaks(parts);
    dips_.write(parts);
}

void Outputs::commit_dips(std::vector<analysis::Peak>& dips, std::size_t left_out, std::size_t parts) {
    report_.commit_peaks(parts);
    dips_.commit(parts);
    if (keep_) collector_.commit_dips(dips, left_out, parts);  // last: it takes the dips
}

void Outputs::warning(const analysis::Warning& w) {
    // Calling an empty std::function would throw, so a run without warn set skips the text.
    if (warn) warn(warning_text(w));
    if (keep_) collector_.warning(w);
}

void Outputs::stopped(const analysis::Progress& p) {
    if (keep_) collector_.stopped(p);
}

}  // namespace output
