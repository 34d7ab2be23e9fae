// Output streams, the evlres number format and report lines.
#include <cerrno>
#include <chrono>
#include <cstdarg>

#include "analysis/analysis.h"
#include "analysis/g6.h"
#include "analysis/shortest.h"

namespace analysis {

bool Sink::create(const char* path) {
    name_ = path;
    fp_ = std::fopen(path, "w");
    owned_ = true;
    return fp_ != nullptr;
}

void Sink::attach(std::FILE* fp, const char* name) {
    name_ = name;
    fp_ = fp;
    owned_ = false;
}

void Sink::write(const char* data, std::size_t size) {
    // A stream that failed once drops the rest: it is reported at its close.
    if (fp_ == nullptr || failed_) return;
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
    const int rc = owned_ ? std::fclose(fp_) : std::fflush(fp_);
    if (rc != 0 && !failed_) {
        failed_ = true;
        errno_ = errno;
    }
    if (!owned_ && !failed_ && std::ferror(fp_)) failed_ = true;
    fp_ = nullptr;
    return !failed_;
}

Table::Table(Sink& sink) : sink_(sink), buffer_(std::size_t{1} << 20) {
    pos_ = buffer_.data();
    end_ = buffer_.data() + buffer_.size();
}

void Table::flush() {
    sink_.write(buffer_.data(), static_cast<std::size_t>(pos_ - buffer_.data()));
    pos_ = buffer_.data();
}

void Table::text(const char* data, std::size_t size) {
    flush();
    sink_.write(data, size);
}

char* Outputs::format_g(char* first, double v) {
    static_assert(g6::kStoreRoom <= Outputs::kNumberText);
    return g6::write(first, v);
}

char* Outputs::format_shortest(char* first, double v) {
    static_assert(kShortestText <= Outputs::kNumberText);
    return shortest(first, v);
}

namespace {

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void flush_reports(Outputs& out) {
    out.console.flush();
    out.evlsum.flush();
    out.reports_pending = false;
    out.reports_flushed_ns = now_ns();
}

void flush_reports_if_due(Outputs& out) {
    if (!out.reports_pending) return;
    if (now_ns() - out.reports_flushed_ns >= kReportDelay) flush_reports(out);
}

void report(Outputs& out, const char* format, ...) {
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
    report_text(out, text);
}

void report_text(Outputs& out, const char* text, std::size_t size) {
    out.console.write(text, size);
    out.evlsum.write(text, size);
    out.reports_pending = true;
    flush_reports_if_due(out);
}

}  // namespace analysis
