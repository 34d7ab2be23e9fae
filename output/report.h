// output/report.h -- the report lines: every line goes first to standard
// output and then, with the same text, to evlsum.
//
// Numbers of the lines are written "%g" (six significant digits) or, with
// --full-precision, in the shortest form that reads back to the same double.
// Lines go out as they are made, but not one write each when they come
// thick and fast: a line is handed to the files at once unless the last
// hand-over was less than kReportDelay ago; then it waits for the next line,
// for the analysis's next tick (every few thousand points or pieces) or for
// the end of the step.  The event lines, which come in the largest numbers,
// are made in batches, on a thread of their own in a large run with threads
// to spare.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/records.h"
#include "analysis/sink.h"
#include "output/stream.h"

namespace output {

// How the numbers of report lines and Fourier rows are written, chosen once
// for the run: format_g ("%g", six significant digits) or, with
// --full-precision, format_shortest.  Either writes into
// [first, first + kNumberText) (and may store past the text within it) and
// returns the end of the text.
using NumberFormat = char* (*)(char* first, double v);
char* format_g(char* first, double v);
char* format_shortest(char* first, double v);
constexpr int kNumberText = 32;  // either form of any double fits, with its terminator

// A number of a report line as text, in the form the run chose, for a %s
// slot of the line's format.
class Number {
public:
    Number(NumberFormat number, double v) { *number(text_, v) = '\0'; }
    const char* c_str() const { return text_; }

private:
    char text_[kNumberText];
};

// The report line of event e, its kind's format with the numbers written by
// `number` for its %s slots, into first[0 .. kEventLineRoom); returns the end.
char* event_line(char* first, const analysis::Event& e, NumberFormat number);
constexpr int kEventLineRoom = 64 + 3 * kNumberText;  // a kind's format holds at most 64 characters besides its slots

constexpr long long kReportDelay = 50'000'000;  // nanoseconds a report line may wait, at most about

// The event lines, written a batch at a time.  The caller adds the events
// in the order it finds them; a batch is written when it is full, when its
// lines have waited long enough (hand_over(true)) and before any other
// report line (drain).  Writing a batch writes its lines to the console,
// then to evlsum, and flushes both streams when the batch ended a wait.
// Without a thread the lines are made as the events come, into one text,
// and the events kept at once when asked.  While a thread of their own runs
// (start .. stop), the events are gathered into a batch instead, which the
// thread makes into lines and keeps; one batch fills while the thread
// writes the other, and a batch that is full while the thread is still busy
// waits for it.  So the streams get the bytes, in the order, that one write
// per event would give them.
class EventLines {
public:
    EventLines(Stream& console, Stream& evlsum, const NumberFormat& number) : console_(console), evlsum_(evlsum), number_(number) {}
    EventLines(const EventLines&) = delete;
    EventLines& operator=(const EventLines&) = delete;
    ~EventLines() { stop(); }

    // Events are also appended to *keep when keep is not null.
    void keep(std::vector<analysis::Event>* keep) { keep_ = keep; }
    // Starts the thread; false when none can be had (the caller then writes).
    bool start();
    // Writes what waits and ends the thread; what fails then is dropped (the
    // caller drained before, and got it).
    void stop();
    bool threaded() const { return threaded_; }

    void add(const analysis::Event& e) {
        if (threaded_) {
            filling_.push_back(e);
            if (filling_.size() == kBatch) hand_over(false);
            return;
        }
        if (text_.size() - used_ < static_cast<std::size_t>(kEventLineRoom)) make_room();
        used_ = static_cast<std::size_t>(event_line(text_.data() + used_, e, number_) - text_.data());
        if (keep_ != nullptr) keep_->push_back(e);
    }
    // Writes the batch filled so far and, with flush, flushes the streams:
    // on the thread (waiting only while it writes the batch before), or here.
    void hand_over(bool flush);
    // Hands over the batch, then waits until it is written.  Both throw what
    // writing an earlier batch threw on the thread.
    void drain();

private:
    static constexpr std::size_t kBatch = 4096;  // events a batch
    void serve();
    void write(const std::vector<analysis::Event>& batch, bool flush);  // on the thread
    void write_text(bool flush);  // the lines made here
    void make_room();

    Stream& console_;
    Stream& evlsum_;
    const NumberFormat& number_;
    std::vector<analysis::Event>* keep_ = nullptr;
    std::vector<analysis::Event> filling_;  // the caller's batch
    std::vector<analysis::Event> writing_;  // the thread's batch, while busy_
    std::vector<char> text_;                // the lines of the batch written
    std::size_t used_ = 0;                  // characters of text_ in use (without the thread)
    bool threaded_ = false;                 // the thread runs
    std::mutex mutex_;
    std::condition_variable given_;  // busy_ or closing_ was set
    std::condition_variable done_;   // busy_ was cleared
    bool busy_ = false;     // writing_ is the thread's (under the mutex)
    bool flush_ = false;    // flush after writing it
    bool closing_ = false;  // the thread is to end
    std::exception_ptr failed_;  // what writing a batch threw on the thread, for the caller to throw
    std::thread thread_;
};

// What the peak and dip tables hold beyond the fields of --peaks, by the
// run's options: the groups of columns after the others, the resolution on
// the report lines, the lines of the shoulders.
struct TableFields {
    bool shoulders = false;  // --shoulders: kind, shoulders (the count)
    bool moments = false;    // --moments: m0, centroid, variance, skewness, excess
    bool merit = false;      // --merit: resolution, plates, retention_factor, selectivity, tangent_*, w4_4_*
};

// The report lines of a run, rendered from the records.
class ReportLines {
public:
    ReportLines(Stream& console, Stream& evlsum) : console_(console), evlsum_(evlsum), lines_(console, evlsum, number_) {}

    void set_number(NumberFormat number) { number_ = number; }
    NumberFormat number() const { return number_; }
    // The events of the lines are also appended to *keep (for the summary).
    void keep_events(std::vector<analysis::Event>* keep) { lines_.keep(keep); }

    // The event lines on a thread of their own while the run lasts, when it
    // has threads to spare, reports events and is large enough for a thread
    // to pay (a grid or a spline of kLinesThread points or pieces: a small
    // run would spend more on starting it than on its lines).
    void begin(const analysis::RunOutline& run);
    void end() { lines_.stop(); }

    void event(const analysis::Event& e) {
        lines_.add(e);
        pending_ = true;
    }
    // Whole lines, after the event lines before them.
    void text(const char* data, std::size_t size);
    void text(const std::string& s) { text(s.data(), s.size()); }
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // What has waited kReportDelay goes out now.
    void tick();
    // Everything goes out now.
    void flush();

    void extrema(int count);
    void area(const analysis::Area& a);
    void halfheight(const analysis::HalfHeightResult& r);
    // One line a peak (or dip), and one a shoulder after it with
    // --shoulders, made in parts on the analysis's threads, written in order.
    void set_fields(const TableFields& fields) { fields_ = fields; }
    void begin_peaks(std::size_t parts) { peak_lines_.assign(parts, std::string()); }
    void prepare_peaks(const std::vector<analysis::Peak>& peaks, std::size_t part, std::size_t from, std::size_t to,
                       analysis::Table table = analysis::Table::peaks) const;
    void write_peaks(std::size_t parts);  // the lines of parts 0..parts-1, each part emptied
    void commit_peaks(std::size_t parts);

    static constexpr long long kLinesThread = 65536;

private:
    Stream& console_;
    Stream& evlsum_;
    NumberFormat number_ = format_g;
    EventLines lines_;
    bool pending_ = false;        // lines written to the buffers since the last hand-over
    long long flushed_ns_ = 0;    // when the last hand-over was (steady clock)
    mutable std::vector<std::string> peak_lines_;  // a part each
    TableFields fields_;
};

}  // namespace output
