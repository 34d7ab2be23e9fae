// Output streams, the evlres number format and report lines.
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <exception>
#include <utility>

#include "analysis/analysis.h"

namespace analysis {

// The result must be checked here: with a null stream, write and flush do nothing, and close only
// reports whether an earlier write had failed.
bool Sink::create(const char* path) {
    name_ = path;
    fp_ = std::fopen(path, "w");
    owned_ = true;
    return fp_ != nullptr;
}

// A borrowed stream: close flushes it but leaves it open for its owner.
void Sink::attach(std::FILE* fp, const char* name) {
    name_ = name;
    fp_ = fp;
    owned_ = false;
}

void Sink::write(const char* data, std::size_t size) {
    // A stream that failed once drops the rest: it is reported at its close.
    if (fp_ == nullptr || failed_) return;
    // Cleared first, so that a stale code from an earlier call is not recorded as the cause of
    // this failure.
    errno = 0;
    if (std::fwrite(data, 1, size, fp_) != size) {
        failed_ = true;
        errno_ = errno;
    }
}

void Sink::flush() {
    if (fp_ == nullptr || failed_) return;
    errno = 0;
    if (std::fflush(fp_) != 0) {
        failed_ = true;
        errno_ = errno;
    }
}

bool Sink::close() {
    if (fp_ == nullptr) return !failed_;
    if (!failed_ && std::ferror(fp_)) failed_ = true;
    errno = 0;
    // Buffered data may reach the file only now, so a write error can show up here first.
    const int rc = owned_ ? std::fclose(fp_) : std::fflush(fp_);
    if (rc != 0 && !failed_) {
        failed_ = true;
        errno_ = errno;
    }
    // Only a borrowed stream can still be asked: fclose has ended the life of an owned one.
    if (!owned_ && !failed_ && std::ferror(fp_)) failed_ = true;
    fp_ = nullptr;
    return !failed_;
}

// The buffer is taken at the first row: a run that writes no row (no
// evlres, the rows kept as doubles, or blocks formatted on the workers)
// allocates none.
Table::Table(Sink& sink) : sink_(sink), pos_(nullptr), end_(nullptr) {}

// The first call allocates 1 MiB (1 << 20 bytes); later ones write out what is there and start
// again at the front of the same buffer.
void Table::make_room() {
    if (!buffer_.empty()) {
        flush();
        return;
    }
    buffer_.resize(std::size_t{1} << 20);
    pos_ = buffer_.data();
    end_ = buffer_.data() + buffer_.size();
}

void Table::flush() {
    if (buffer_.empty()) return;
    sink_.write(buffer_.data(), static_cast<std::size_t>(pos_ - buffer_.data()));
    pos_ = buffer_.data();
}

void Table::text(const char* data, std::size_t size) {
    // The buffered rows go first, so that the text lands after them in the stream.
    flush();
    sink_.write(data, size);
}

char* Outputs::format_g(char* first, double v) {
    static_assert(numfmt::kG6Room <= Outputs::kNumberText);
    return numfmt::g6(first, v);
}

char* Outputs::format_shortest(char* first, double v) {
    static_assert(numfmt::kShortestText <= Outputs::kNumberText);
    return numfmt::shortest(first, v);
}

namespace {

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

EventLines::EventLines(Outputs& out, std::vector<Event>* keep) : out_(out), keep_(keep) {
    filling_.reserve(kBatch);
    writing_.reserve(kBatch);
    // Sized for a full batch at the greatest line length, since write formats into it without
    // checking bounds.
    text_.resize(kBatch * kEventLineRoom);
    // Started last, because serve works on the buffers set up above.
    thread_ = std::thread([this] { serve(); });
}

EventLines::~EventLines() {
    // The end of the passes drained the lines and threw what failed on the
    // thread; here only a run that already ends by an exception can have
    // one left.
    try {
        drain();
    } catch (...) {
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so that serve cannot miss it between testing its condition and
        // going to sleep.
        closing_ = true;
    }
    given_.notify_one();
    thread_.join();
}

// Two buffers alternate: the walk fills one while the thread writes the other, so this blocks only
// while the previous batch is still being written.
void EventLines::hand_over(bool flush) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return !busy_; });
        // The exchange clears the failure, so it is thrown once; the events in filling_ stay for
        // the next call.
        if (failed_) std::rethrow_exception(std::exchange(failed_, nullptr));
        // An empty batch is still handed over when a flush is asked for, as the thread does the
        // flushing.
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
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return !busy_; });
    // hand_over checked the batches before; this catches a failure in the one it just gave.
    if (failed_) std::rethrow_exception(std::exchange(failed_, nullptr));
}

void EventLines::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        given_.wait(lock, [this] { return busy_ || closing_; });
        // busy_ decides, not closing_: a batch given before the close is still written.
        if (!busy_) return;
        const bool flush = flush_;
        // Unlocked while writing, so the walk can go on; writing_ belongs to this thread as long
        // as busy_ is set.
        lock.unlock();
        std::exception_ptr failed;
        try {
            write(flush);
        } catch (...) {  // bad_alloc keeping the events: thrown to the walk at its next hand-over
            failed = std::current_exception();
        }
        lock.lock();
        if (failed && !failed_) failed_ = failed;
        // Cleared after a failure too, or hand_over and drain would wait forever.
        busy_ = false;
        done_.notify_all();
    }
}

void EventLines::write(bool flush) {
    char* const text = text_.data();
    char* p = text;
    for (const Event& e : writing_) p = event_line(p, e, out_.number);
    const std::size_t size = static_cast<std::size_t>(p - text);
    out_.console.write(text, size);
    out_.evlsum.write(text, size);
    // Comes after the text is written: if keeping the events throws, their lines are already out,
    // but the flush below is skipped.
    if (keep_ != nullptr) keep_->insert(keep_->end(), writing_.begin(), writing_.end());
    if (flush) {
        out_.console.flush();
        out_.evlsum.flush();
    }
}

GatheredLines::GatheredLines(Outputs& out) : out_(out) {
    // Registers only when no event thread and no other gatherer is set; the destructor likewise
    // clears only its own registration.
    if (out.event_lines == nullptr && out.gathered == nullptr) out.gathered = this;
}

GatheredLines::~GatheredLines() {
    write();
    if (out_.gathered == this) out_.gathered = nullptr;
}

void GatheredLines::write() {
    const std::size_t size = used_;
    if (size == 0) return;
    used_ = 0;  // report_text writes what is gathered first: nothing now
    report_text(out_, text_.data(), size);
}

void flush_reports(Outputs& out) {
    // Once drained, the event thread is idle, so the streams can be written from here without a
    // lock.
    if (out.event_lines != nullptr) out.event_lines->drain();
    if (out.gathered != nullptr) out.gathered->write();
    out.console.flush();
    out.evlsum.flush();
    out.reports_pending = false;
    out.reports_flushed_ns = now_ns();
}

void flush_reports_if_due(Outputs& out) {
    if (!out.reports_pending) return;
    const long long now = now_ns();
    if (now - out.reports_flushed_ns < kReportDelay) return;
    if (out.event_lines == nullptr) {
        flush_reports(out);
        return;
    }
    out.event_lines->hand_over(true);  // written and flushed on the lines' thread; the walk goes on
    out.reports_pending = false;
    out.reports_flushed_ns = now;
}

void report(Outputs& out, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    int size = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (size < 0) return;
    std::string text;
    // The size excludes the terminator: 511 characters fit in line, 512 do not.
    if (static_cast<std::size_t>(size) < sizeof line) {
        text.assign(line, static_cast<std::size_t>(size));
    } else {
        text.resize(static_cast<std::size_t>(size) + 1);
        // The first vsnprintf used up the arguments, so they are started again. A 600-character
        // line gets 601 bytes, then is cut back to 600.
        va_start(args, format);
        std::vsnprintf(text.data(), text.size(), format, args);
        va_end(args);
        text.resize(static_cast<std::size_t>(size));
    }
    report_text(out, text);
}

void report_text(Outputs& out, const char* text, std::size_t size) {
    if (out.event_lines != nullptr) out.event_lines->drain();  // the event lines before go first
    if (out.gathered != nullptr) out.gathered->write();
    out.console.write(text, size);
    out.evlsum.write(text, size);
    // Set before the call below, which returns at once when nothing is pending.
    out.reports_pending = true;
    flush_reports_if_due(out);
}

}  // namespace analysis
