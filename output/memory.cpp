/*
 * Passes the records of a run on to the report lines, the vectors of doubles and the collector for
 * the summary. The constructor joins these before a record comes: the console stream collects into
 * the public report string, and the report lines get the collector's event list, since events are
 * handed to them alone. Peaks and dips share the report's peak calls, and the collector's commit
 * ends each series.
 */
#include "output/memory.h"

#include "output/messages.h"
#include "output/tables.h"

namespace output {

Memory::Memory() {
    console_.collect(report, "standard output");
    report_.keep_events(&collector_.found.events);
}

void Memory::settle() {
    try {
        report_.end();
    } catch (...) {
    }
}

void Memory::begin_rows(const analysis::RowShape& shape) { reserve_rows(table, shape); }

// The output:: is needed: inside the class the bool member keep_rows hides the free function of
// that name.
void Memory::commit_rows(const analysis::RowBlock& b) { output::keep_rows(table, b); }

void Memory::extrema(int count) {
    report_.extrema(count);
    collector_.extrema(count);
}

void Memory::area(const analysis::Area& a) {
    report_.area(a);
    collector_.area(a);
}

void Memory::commit_fourier(const analysis::FourierBlock& b) {
    keep_fourier_rows(fourier, b);
    collector_.commit_fourier(b);
}

void Memory::halfheight(const analysis::HalfHeightResult& r) {
    report_.halfheight(r);
    collector_.halfheight(r);
}

void Memory::begin_peaks(std::size_t parts) {
    report_.begin_peaks(parts);
    collector_.begin_peaks(parts);
}

void Memory::commit_peaks(std::vector<analysis::Peak>& peaks, std::size_t left_out, std::size_t parts) {
    report_.commit_peaks(parts);
    collector_.commit_peaks(peaks, left_out, parts);  // last: it takes the peaks
}

void Memory::begin_dips(std::size_t parts) {
    report_.begin_peaks(parts);
    collector_.begin_dips(parts);
}

void Memory::commit_dips(std::vector<analysis::Peak>& dips, std::size_t left_out, std::size_t parts) {
    report_.commit_peaks(parts);
    collector_.commit_dips(dips, left_out, parts);  // last: it takes the dips
}

void Memory::warning(const analysis::Warning& w) {
    if (warn) warn(warning_text(w));
    collector_.warning(w);
}

}  // namespace output
