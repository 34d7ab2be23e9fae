/*
 * Turns a text table into rows of doubles without holding the table: LineReader cuts lines out of
 * one reused buffer, and scan_fields splits such a line and converts its fields through
 * parse_number. A line is only a view into that buffer, whose bytes the next refill moves, so it
 * must be scanned or copied first. Nothing here throws on bad input; failures come back as return
 * values, with the errno or the bad field kept for the message.
 */
#include "plot/table.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace plot {

namespace {
constexpr std::size_t kChunk = std::size_t{1} << 20;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

LineReader::~LineReader() { close(); }

bool LineReader::open(const std::string& path) {
    close();
    fp_ = std::fopen(path.c_str(), "rb");
    if (fp_ == nullptr) return false;
    // After next() moves a partial line of at most kMaxLine bytes to the front, more than kChunk
    // bytes stay free. So fread is never asked for 0 bytes, and a count of 0 can only mean end of
    // file or an error.
    buf_.resize(kChunk + kMaxLine + 1);
    begin_ = end_ = 0;
    eof_ = false;
    line_no_ = 0;
    errno_ = 0;
    return true;
}

void LineReader::close() {
    if (fp_ != nullptr) std::fclose(fp_);
    fp_ = nullptr;
}

LineReader::Result LineReader::next(std::string_view& line) {
    for (;;) {
        const char* base = buf_.data();
        const void* nl = std::memchr(base + begin_, '\n', end_ - begin_);
        if (nl != nullptr) {
            const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
            if (at - begin_ > kMaxLine) {
                ++line_no_;
                return Result::TooLong;
            }
            line = std::string_view(base + begin_, at - begin_);
            begin_ = at + 1;
            ++line_no_;
            return Result::Line;
        }
        if (end_ - begin_ > kMaxLine) {
            ++line_no_;
            return Result::TooLong;
        }
        if (eof_) {
            if (begin_ == end_) return Result::End;
            // The last line has no newline.
            line = std::string_view(base + begin_, end_ - begin_);
            begin_ = end_;
            ++line_no_;
            return Result::Line;
        }
        // Keep the partial line at the front and fill up behind it.
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        // Cleared so that the errno saved below cannot be left over from an earlier call.
        errno = 0;
        const std::size_t got = std::fread(buf_.data() + end_, 1, buf_.size() - end_, fp_);
        end_ += got;
        if (got == 0) {
            if (std::ferror(fp_)) {
                errno_ = errno;
                return Result::ReadError;
            }
            eof_ = true;
        }
    }
}

bool parse_number(std::string_view text, double& value) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') ++first;  // printf writes none, but a hand-made table may
    if (first == last) return false;
    const auto r = std::from_chars(first, last, value, std::chars_format::general);
    // Trailing characters refuse the field: "0x1p3" stops at the x after reading 0.
    if (r.ptr != last) return false;
    // from_chars leaves value untouched here, so strtod supplies the limit: 1e999 becomes
    // infinity.
    if (r.ec == std::errc::result_out_of_range) {
        const std::string copy(first, last);
        value = std::strtod(copy.c_str(), nullptr);
        return true;
    }
    return r.ec == std::errc{};
}

bool scan_fields(std::string_view line, std::size_t want, double* out, bool check_all, FieldScan& scan) {
    scan = FieldScan{};
    std::size_t i = 0;
    const std::size_t n = line.size();
    for (;;) {
        while (i < n && is_space(line[i])) ++i;
        if (i >= n) return true;
        const std::size_t start = i;
        while (i < n && !is_space(line[i])) ++i;
        const std::string_view field = line.substr(start, i - start);
        ++scan.fields;
        // Fields beyond want are still counted, so the caller can compare row lengths.
        if (check_all || scan.fields <= want) {
            double v = 0.0;
            if (!parse_number(field, v)) {
                scan.bad_field = scan.fields;
                scan.bad_text = std::string(field.substr(0, 40));
                return false;
            }
            if (scan.fields <= want) out[scan.fields - 1] = v;
        }
    }
}

}  // namespace plot
