// The report lines: the number forms, the event lines and their thread, the
// delay, and the lines of the records.
#include "output/report.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "numfmt/numfmt.h"

namespace output {

char* format_g(char* first, double v) {
    static_assert(numfmt::kG6Room <= kNumberText);
    return numfmt::g6(first, v);
}

char* format_shortest(char* first, double v) {
    static_assert(numfmt::kShortestText <= kNumberText);
    return numfmt::shortest(first, v);
}

namespace {

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The literal parts of each kind's format around its %s slots, each in 16
// bytes so that a part is copied with one 16-byte move (every part is
// shorter; the move may store past it, into the line's room).
struct LineParts {
    char text[4][16] = {};
    unsigned char size[4] = {};
    int slots = 0;
};
constexpr int kPartRoom = 16;

const std::array<LineParts, analysis::kKinds> kLineParts = [] {
    std::array<LineParts, analysis::kKinds> all{};
    for (int kind = 0; kind < analysis::kKinds; ++kind) {
        LineParts& parts = all[static_cast<std::size_t>(kind)];
        int size = 0;
        for (const char* f = analysis::kKindInfo[kind].format;; ++f) {
            if (*f == '\0' || (f[0] == '%' && f[1] == 's')) {
                parts.size[parts.slots] = static_cast<unsigned char>(size);
                if (*f == '\0') break;
                ++parts.slots;
                size = 0;
                ++f;
            } else {
                if (size + 1 >= kPartRoom || parts.slots > 3) std::abort();  // a format this table cannot hold
                parts.text[parts.slots][size++] = *f;
            }
        }
    }
    return all;
}();

inline char* copy_part(char* p, const LineParts& parts, int n) {
    std::memcpy(p, parts.text[n], kPartRoom);
    return p + parts.size[n];
}

}  // namespace

char* event_line(char* first, const analysis::Event& e, NumberFormat number) {
    const LineParts& parts = kLineParts[static_cast<std::size_t>(e.kind)];
    const double values[3] = {e.x, e.S, e.dS};
    char* p = first;
    for (int s = 0; s < parts.slots; ++s) {
        p = copy_part(p, parts, s);
        // The six-digit form, the usual one, called directly.
        p = number == format_g ? numfmt::g6(p, values[s]) : number(p, values[s]);
    }
    return copy_part(p, parts, parts.slots);
}

bool EventLines::start() {
    if (threaded_) return true;
    write_text(false);  // the lines made before
    try {
        filling_.reserve(kBatch);
        writing_.reserve(kBatch);
        text_.resize(kBatch * kEventLineRoom);
        closing_ = false;
        thread_ = std::thread([this] { serve(); });
    } catch (const std::system_error&) {  // no thread to be had: the caller makes the lines
        return false;
    } catch (const std::bad_alloc&) {  // no room for the batches: the same
        return false;
    }
    threaded_ = true;
    return true;
}

void EventLines::stop() {
    // The end of the run drained the lines and threw what failed on the
    // thread; here only a run that already ends by an exception can have
    // one left.
    try {
        drain();
    } catch (...) {
    }
    if (!threaded_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    given_.notify_one();
    thread_.join();
    threaded_ = false;
    failed_ = nullptr;
}

void EventLines::hand_over(bool flush) {
    if (!threaded_) return write_text(flush);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return !busy_; });
        if (failed_) std::rethrow_exception(std::exchange(failed_, nullptr));
        if (filling_.empty() && !flush) return;
        std::swap(filling_, writing_);
        filling_.clear();
        busy_ = true;
        flush_ = flush;
    }
    given_.notify_one();
}

void EventLines::drain() {
    hand_over(false);
    if (!threaded_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return !busy_; });
    if (failed_) std::rethrow_exception(std::exchange(failed_, nullptr));
}

void EventLines::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        given_.wait(lock, [this] { return busy_ || closing_; });
        if (!busy_) return;
        const bool flush = flush_;
        lock.unlock();
        std::exception_ptr failed;
        try {
            write(writing_, flush);
        } catch (...) {  // bad_alloc keeping the events: thrown to the caller at its next hand-over
            failed = std::current_exception();
        }
        lock.lock();
        if (failed && !failed_) failed_ = failed;
        busy_ = false;
        done_.notify_all();
    }
}

void EventLines::write(const std::vector<analysis::Event>& batch, bool flush) {
    char* const text = text_.data();
    char* p = text;
    const NumberFormat number = number_;
    for (const analysis::Event& e : batch) p = event_line(p, e, number);
    const std::size_t size = static_cast<std::size_t>(p - text);
    console_.write(text, size);
    evlsum_.write(text, size);
    if (keep_ != nullptr) keep_->insert(keep_->end(), batch.begin(), batch.end());
    if (flush) {
        console_.flush();
        evlsum_.flush();
    }
}

void EventLines::write_text(bool flush) {
    const std::size_t size = used_;
    used_ = 0;
    if (size > 0) {
        console_.write(text_.data(), size);
        evlsum_.write(text_.data(), size);
    }
    if (flush) {
        console_.flush();
        evlsum_.flush();
    }
}

// Room for one more line: the text grows up to the lines of a batch, then
// what it holds is written.
void EventLines::make_room() {
    constexpr std::size_t most = kBatch * kEventLineRoom;
    if (text_.size() >= most) return write_text(false);
    text_.resize(std::min(most, 2 * text_.size() + 64 * kEventLineRoom));
}

void ReportLines::begin(const analysis::RunOutline& run) {
    const bool large = run.points >= kLinesThread || run.pieces >= kLinesThread;
    if (run.threads <= 1 || !run.events || !large) return;
    lines_.start();
}

void ReportLines::flush() {
    lines_.drain();
    console_.flush();
    evlsum_.flush();
    pending_ = false;
    flushed_ns_ = now_ns();
}

void ReportLines::tick() {
    if (!pending_) return;
    const long long now = now_ns();
    if (now - flushed_ns_ < kReportDelay) return;
    if (!lines_.threaded()) {
        flush();
        return;
    }
    lines_.hand_over(true);  // written and flushed on the lines' thread; the walk goes on
    pending_ = false;
    flushed_ns_ = now;
}

void ReportLines::text(const char* data, std::size_t size) {
    lines_.drain();  // the event lines before go first
    console_.write(data, size);
    evlsum_.write(data, size);
    pending_ = true;
    tick();
}

void ReportLines::printf(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    int size = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (size < 0) return;
    std::string text;
    if (static_cast<std::size_t>(size) < sizeof line) {
        text.assign(line, static_cast<std::size_t>(size));
    } else {
        text.resize(static_cast<std::size_t>(size) + 1);
        va_start(args, format);
        std::vsnprintf(text.data(), text.size(), format, args);
        va_end(args);
        text.resize(static_cast<std::size_t>(size));
    }
    this->text(text);
}

void ReportLines::extrema(int count) { printf(" xtremes: N = %d\n", count); }

void ReportLines::area(const analysis::Area& a) {
    printf(" area...[ x = %s \tx = %s ]  \tA = %s\n", Number(number_, a.xmin).c_str(), Number(number_, a.xmax).c_str(),
           Number(number_, a.A).c_str());
}

void ReportLines::halfheight(const analysis::HalfHeightResult& r) {
    if (!r.determined) {
        printf(" half-height points cannot be determined\n");
        return;
    }
    using How = analysis::HalfHeightResult::How;
    const char* bglabel = r.how == How::specified ? "specified " : "estimated ";
    const char* hhlabel = r.how == How::specified ? "" : "estimated ";
    const char* uncertain = r.how == How::very_uncertain ? "; very uncertain" : "";
    printf(" bckgrnd:\t\tS(x) = %s (%slevel%s)\n", Number(number_, r.background).c_str(), bglabel, uncertain);
    printf(" 1/2hght:\t\tS(x) = %s (%shalf-height%s)\n", Number(number_, r.half).c_str(), hhlabel, uncertain);
}

namespace {

// Appends the literal text.
template <std::size_t N>
char* put(char* p, const char (&text)[N]) {
    std::memcpy(p, text, N - 1);
    return p + (N - 1);
}

// The report line of a peak, appended to text, its numbers in the run's
// form: the apex, the prominence, the FWHM, then the area and its limits,
// with how it was taken where that is worth a word.  The bytes of
// printf(" peak...: x = %s \tS(x) = %s \tprominence = %s \tFWHM = %s ...").
// A dip's line: " dip....: ... depth = ..." and its equivalent width after
// the limits.  With --merit the resolution to the next one follows them.
// With --shoulders a line for each shoulder comes after the line.
void peak_line(std::string& text, const analysis::Peak& p, NumberFormat number, analysis::Table table, bool merit,
               bool shoulders) {
    const bool dip = table == analysis::Table::dips;
    char line[20 * kNumberText + 200];
    char* q = dip ? put(line, " dip....: x = ") : put(line, " peak...: x = ");
    q = number(q, p.x);
    q = put(q, " \tS(x) = ");
    q = number(q, p.S);
    q = dip ? put(q, " \tdepth = ") : put(q, " \tprominence = ");
    q = number(q, p.prominence);
    if (p.fwhm.found()) {
        q = put(q, " \tFWHM = ");
        q = number(q, p.fwhm.width());
    } else {
        q = put(q, " \tFWHM censored");
    }
    const analysis::Integration& in = p.integration;
    q = put(q, " \tarea = ");
    q = number(q, p.area);
    q = put(q, " on [");
    q = number(q, in.start);
    q = put(q, ", ");
    q = number(q, in.end);
    q = put(q, "]");
    const analysis::PeakExtras& e = p.extras.get();
    if (dip && e.equivalent_width_found) {
        q = put(q, " \tEW = ");
        q = number(q, e.equivalent_width);
    }
    if (merit && e.merit.resolution_found) {
        q = put(q, " \tRs = ");
        q = number(q, e.merit.resolution);
    }
    const bool skim = in.mode == analysis::Split::skim;
    if (skim && p.below_baseline) q = dip ? put(q, " (skim, above the continuum)") : put(q, " (skim, below the baseline)");
    else if (skim) q = put(q, " (skim)");
    else if (p.below_baseline) q = dip ? put(q, " (above the continuum)") : put(q, " (below the baseline)");
    *q++ = '\n';
    text.append(line, static_cast<std::size_t>(q - line));
    if (!shoulders) return;
    for (const analysis::Shoulder& sh : e.shoulders) {
        q = put(line, " shldr..: x = ");
        q = number(q, sh.x);
        q = put(q, " \tS(x) = ");
        q = number(q, sh.S);
        q = put(q, " \tS'(x) = ");
        q = number(q, sh.dS);
        q = sh.tail ? put(q, " \t(tail of the ") : put(q, " \t(front of the ");
        q = dip ? put(q, "dip at x = ") : put(q, "peak at x = ");
        q = number(q, p.x);
        q = put(q, ")\n");
        text.append(line, static_cast<std::size_t>(q - line));
    }
}

}  // namespace

void ReportLines::prepare_peaks(const std::vector<analysis::Peak>& peaks, std::size_t part, std::size_t from,
                                std::size_t to, analysis::Table table) const {
    std::string& text = peak_lines_[part];
    text.reserve(text.size() + (to - from) * 160);
    for (std::size_t m = from; m < to; ++m) peak_line(text, peaks[m], number_, table, fields_.merit, fields_.shoulders);
}

void ReportLines::write_peaks(std::size_t parts) {
    for (std::size_t part = 0; part < parts; ++part) {
        text(peak_lines_[part]);
        peak_lines_[part].clear();
    }
}

void ReportLines::commit_peaks(std::size_t parts) {
    write_peaks(parts);
    peak_lines_.clear();
}

}  // namespace output
