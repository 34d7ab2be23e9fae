// analysis/sink.h -- where the analysis hands what it finds.
//
// The analysis calls its sink in report order on the thread that walks the
// grid, with the records of analysis/records.h; a renderer (output/) makes
// the report lines, the tables and the summary of them, and decides when
// what it made goes out.  Every hook does nothing here, so this class is
// also the sink that drops everything, and a renderer takes only the
// records it renders.
//
// Blocks (the evlres rows, the Fourier rows, the peak table) come in two
// steps: prepare, which may run on any thread while the walk goes on (it is
// const, and a block's slot is worked on by one thread at a time), and
// commit, on the walking thread in order.  So the rows are formatted on the
// workers while the walk keeps the order, and memory stays that of the
// blocks in flight.  On one thread the blocks are prepared and committed in
// turn: a call a block, not a row.
#pragma once

#include <cstddef>
#include <vector>

#include "analysis/records.h"

namespace analysis {

// What the run is about to do, for a renderer that sets itself up for it
// (the event lines on a thread of their own when the run is large).
struct RunOutline {
    bool events = false;    // a pass reports events
    long long points = 0;   // grid points
    long long pieces = 0;   // pieces of the spline
    int threads = 1;        // threads the run may use
};

class Sink {
public:
    virtual ~Sink() = default;

    // The run begins (before the first pass) and ends (after the last step,
    // also when a step ends by an exception: then it must not throw).
    virtual void begin(const RunOutline&) {}
    virtual void end() {}

    // What the sink does with the evlres rows of the first pass.
    enum class RowUse {
        none,    // nothing: the pass walks without rows
        values,  // commit_rows takes the values; prepare_rows has nothing to do
        text,    // prepare_rows does work worth sharing out among threads
    };
    virtual RowUse row_use() const { return RowUse::none; }
    virtual void begin_rows(const RowShape&) {}
    virtual void prepare_rows(const RowBlock&) const {}
    virtual void commit_rows(const RowBlock&) {}
    virtual void end_rows() {}  // the table is whole: it goes out before the steps after the pass

    virtual void event(const Event&) {}
    virtual void extrema(int /*count*/) {}  // the count of maxima and minima after the first pass
    virtual void area(const Area&) {}

    // The Fourier table: begun (with the slots its blocks use), then its
    // blocks in frequency order.
    virtual void begin_fourier(int /*slots*/) {}
    virtual void prepare_fourier(const FourierBlock&) const {}
    virtual void commit_fourier(const FourierBlock&) {}

    virtual void halfheight(const HalfHeightResult&) {}
    virtual void fwhm(const FwhmFinding&) {}  // after the half-width pass

    // The peak table: begun (at most `parts` parts will be prepared at a
    // time), its parts prepared on threads (peaks[from, to) as part `part`)
    // a window of peaks at a time, each window's parts written in order and
    // emptied (write_peaks) before the next is prepared, then committed in
    // order, with the count of maxima left out below the least prominence
    // (the parts prepared since the last write_peaks written first).  A sink
    // that keeps the peaks may take them (move) at the commit.
    virtual void begin_peaks(std::size_t /*parts*/) {}
    virtual void prepare_peaks(const std::vector<Peak>&, std::size_t /*part*/, std::size_t /*from*/, std::size_t /*to*/) const {}
    virtual void write_peaks(std::size_t /*parts*/) {}
    virtual void commit_peaks(std::vector<Peak>& /*peaks*/, std::size_t /*left_out*/, std::size_t /*parts*/) {}

    // The dip table (--dips), after the peak table, in the same steps: the
    // peaks of -S with the signs of S.
    virtual void begin_dips(std::size_t /*parts*/) {}
    virtual void prepare_dips(const std::vector<Peak>&, std::size_t /*part*/, std::size_t /*from*/, std::size_t /*to*/) const {}
    virtual void write_dips(std::size_t /*parts*/) {}
    virtual void commit_dips(std::vector<Peak>& /*dips*/, std::size_t /*left_out*/, std::size_t /*parts*/) {}

    virtual void warning(const Warning&) {}
    virtual void stopped(const Progress&) {}  // where a signal stopped the run, once, at its end

    // Called every few thousand points or pieces: lines that have waited
    // long enough may go out now.  Cheap.
    virtual void tick() {}
    // A step ended, or one that may take long begins: what waits goes out now.
    virtual void flush() {}
};

}  // namespace analysis
