// The scanner follows glibc's __vfscanf_internal (stdio-common/vfscanf-internal.c)
// for %d and %lf with no width: the characters a conversion collects, the one
// it pushes back, and strtod or strtol on what it collected.
#include "driver/reader.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace driver {

namespace {

enum Class : unsigned char { kSpace = 1, kXDigit = 2 };

// Character classes of the C locale.
struct Classes {
    unsigned char of[256] = {};
    Classes() {
        for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'}) of[static_cast<unsigned char>(c)] = kSpace;
        for (int c = '0'; c <= '9'; ++c) of[c] = kXDigit;
        for (int c = 'a'; c <= 'f'; ++c) of[c] = of[c - 'a' + 'A'] = kXDigit;
    }
};
const Classes classes;

bool is(char c, Class k) { return (classes.of[static_cast<unsigned char>(c)] & k) != 0; }
bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// What one %lf conversion does with the text at p: the characters it
// consumes, and what they are.  The scan may look at the sentinel at e (the
// end of the buffered bytes); at_end then says the result may change once
// more bytes are buffered, and the scan goes on from where it stopped (so a
// long number is scanned once, not once per block).
struct Scan {
    enum Kind { kFail, kDecimal, kHex, kInf, kNan };
    std::size_t used;
    Kind kind;
    bool negative;
    bool at_end;
};

// Where the scan of digits, point and exponent stopped at the end of the
// buffered bytes, to go on from there once more are buffered.
struct Resume {
    bool valid = false;
    std::size_t at = 0;  // characters of the number scanned
    bool hex = false, digit = false, point = false, exponent = false, after_exponent = false;
};

Scan scan_double(const char* p, const char* e, Resume& resume) {
    const char* q = p;
    const bool negative = *q == '-';
    if (*q == '+' || *q == '-') ++q;
    const std::size_t sign = static_cast<std::size_t>(q - p);
    auto used = [&](const char* to) { return static_cast<std::size_t>(to - p); };
    Resume r = resume;
    if (r.valid) {
        q = p + r.at;
    } else {
        if (q == e) return {used(q), Scan::kFail, negative, true};  // a sign, then the end of the input

        // inf, infinity, nan: a wrong character ends the read and is consumed
        // with the rest, except the one after "inf", which is pushed back.
        const char first = lower(*q);
        if (first == 'i' || first == 'n') {
            enum Spelt { kWhole, kWrong, kShort };
            auto spell = [&](const char* word) {
                for (; *word != '\0'; ++word, ++q) {
                    if (q == e) return kShort;  // the input ends within the word
                    if (lower(*q) != *word) {
                        ++q;
                        return kWrong;
                    }
                }
                return kWhole;
            };
            if (first == 'n') {
                const Spelt s = spell("nan");
                return {used(q), s == kWhole ? Scan::kNan : Scan::kFail, negative, s == kShort};
            }
            Spelt s = spell("inf");
            if (s != kWhole) return {used(q), Scan::kFail, negative, s == kShort};
            if (q == e) return {used(q), Scan::kInf, negative, true};
            if (lower(*q) != 'i') return {used(q), Scan::kInf, negative, false};
            s = spell("inity");  // the rest of "infinity"
            return {used(q), s == kWhole ? Scan::kInf : Scan::kFail, negative, s == kShort};
        }

        // "0x" makes it hex; a 0 alone is a digit.
        if (*q == '0') {
            ++q;
            if (q == e) return {used(q), Scan::kDecimal, negative, true};  // "0" so far: rescan, to see whether "x" comes
            if (lower(*q) == 'x') {
                r.hex = true;
                ++q;
            } else {
                r.digit = true;
            }
        }
        if (!r.hex) {  // the usual case first: decimal digits, a point, digits
            while (is_digit(*q)) {
                ++q;
                r.digit = true;
            }
            if (*q == '.') {
                r.point = true;
                for (++q; is_digit(*q); ++q) r.digit = true;
            }
        }
    }

    // Digits with at most one point, then an exponent (e, or p after 0x) with
    // an optional sign right after it; the exponent needs a digit before it.
    const char exponent_char = r.hex ? 'p' : 'e';
    for (;; ++q) {
        const char c = *q;
        if (is_digit(c) || (r.hex && !r.exponent && is(c, kXDigit))) {
            r.digit = true;
            r.after_exponent = false;
        } else if (r.after_exponent && (c == '+' || c == '-')) {
            r.after_exponent = false;
        } else if (r.digit && !r.exponent && lower(c) == exponent_char) {
            r.exponent = r.point = r.after_exponent = true;
        } else if (!r.point && c == '.') {
            r.point = true;
        } else {
            break;  // pushed back
        }
    }
    const bool at_end = q == e;
    r.valid = at_end;
    r.at = used(q);
    resume = r;
    // Only a sign, or only "0x" after it: no number.
    if (used(q) == sign || (r.hex && used(q) == sign + 2)) return {used(q), Scan::kFail, negative, at_end};
    return {used(q), r.hex ? Scan::kHex : Scan::kDecimal, negative, at_end};
}

// The decimal numbers of up to 19 digits whose digits make an integer m below
// 2^53 and whose exponent e (after the point is moved) is at most 22 in size:
// m and 10^|e| are exact doubles, so one IEEE multiplication or division
// rounds m * 10^e correctly, as strtod does (Clinger, "How to read floating
// point numbers accurately", 1990).  Returns the end of the number when it is
// such a number followed by white space before e, nullptr otherwise.
const char* exact_short_decimal(const char* p, const char* end, double& value) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* q = p;
    const bool negative = *q == '-';
    q += negative;
    std::uint64_t m = 0;
    int digits = 0, exponent = 0;
    // Each count stops at its limit, so a digit string of any length is left
    // to the general reader without overflowing it.
    for (; is_digit(*q); ++q) {
        if (++digits > 19) return nullptr;
        m = m * 10 + static_cast<unsigned>(*q - '0');
    }
    if (*q == '.') {
        for (++q; is_digit(*q); ++q, --exponent) {
            if (++digits > 19) return nullptr;
            m = m * 10 + static_cast<unsigned>(*q - '0');
        }
    }
    if (digits == 0) return nullptr;
    if (*q == 'e' || *q == 'E') {
        ++q;
        const bool down = *q == '-';
        if (*q == '-' || *q == '+') ++q;
        if (!is_digit(*q)) return nullptr;  // "1e" and "1e+" are read another way
        int e = 0, exponent_digits = 0;
        for (; is_digit(*q); ++q) {
            if (++exponent_digits > 4) return nullptr;
            e = e * 10 + (*q - '0');
        }
        exponent += down ? -e : e;
    }
    if (q >= end || !is(*q, kSpace)) return nullptr;
    if (m > (std::uint64_t{1} << 53) || exponent < -22 || exponent > 22) {
        if (m != 0) return nullptr;
        exponent = 0;  // zero, whatever its exponent
    }
    const double v = exponent < 0 ? static_cast<double>(m) / kPowers[-exponent] : static_cast<double>(m) * kPowers[exponent];
    value = negative ? -v : v;
    return q;
}

// strtod on the collected text: the longest leading part that is a number.
bool strtod_text(const char* p, std::size_t n, double& value) {
    const std::string text(p, n);
    char* stop = nullptr;
    const double v = std::strtod(text.c_str(), &stop);
    if (stop == text.c_str()) return false;
    value = v;
    return true;
}

// The collected text of a decimal or hex number to its double, as strtod
// converts it: from_chars when it gives a value; strtod itself for the rest
// (values beyond the double range, and texts such as ".", "-." or "0x.").
bool convert(const char* p, const Scan& s, double& value) {
    const char* e = p + s.used;
    const char* digits = p + (*p == '+' || *p == '-');
    double v;
    std::from_chars_result r;
    if (s.kind == Scan::kHex) {
        r = std::from_chars(digits + 2, e, v, std::chars_format::hex);
        if (s.negative) v = -v;
    } else {
        r = std::from_chars(*p == '+' ? p + 1 : p, e, v, std::chars_format::general);
    }
    if (r.ec != std::errc()) return strtod_text(p, s.used, value);
    value = v;
    return true;
}

// The usual number, decimal digits with an optional '-' and white space
// after it: exact_short_decimal and from_chars read exactly what the scan of
// read_double would collect, since every decimal number they take is a text
// the scan takes whole, and the scan ends at white space too.  Returns the
// end of the number at p, or nullptr when it is not such a number.
// long_numbers: the last number was too long for exact_short_decimal.
inline const char* plain_number(const char* p, const char* e, double& value, bool& long_numbers) {
    if (!(is_digit(*p) || (*p == '-' && is_digit(p[1])))) return nullptr;
    if (!long_numbers) {
        if (const char* q = exact_short_decimal(p, e, value)) return q;
    }
    double v;
    const std::from_chars_result r = std::from_chars(p, e, v);
    if (r.ec != std::errc() || r.ptr >= e || !is(*r.ptr, kSpace)) return nullptr;
    // Numbers of 17 digits and more pass exact_short_decimal by; after one of
    // them the next is tried by from_chars alone.
    long_numbers = r.ptr - p > 16;
    value = v;
    return r.ptr;
}

}  // namespace

Reader::Reader(std::FILE* fp, std::size_t block)
    : fp_(fp), fd_(fileno(fp)), block_(block < 1 ? 1 : block), buf_(block_ + 1, '\0') {}

std::size_t Reader::read_plain(double* values, std::size_t max) {
    const char* const e = buf_.data() + end_;
    const char* p = buf_.data() + pos_;
    bool long_numbers = long_numbers_;
    std::size_t n = 0;
    while (n < max) {
        const char* s = p;
        while (is(*s, kSpace)) ++s;  // stops at the sentinel
        if (s == e) {
            p = s;  // white space to the end of the block, as skip_space() would consume it
            break;
        }
        const char* q = plain_number(s, e, values[n], long_numbers);
        if (q == nullptr) break;  // left to read_double(), from before the white space
        ++n;
        p = q;
    }
    long_numbers_ = long_numbers;
    pos_ = static_cast<std::size_t>(p - buf_.data());
    return n;
}

Reader::Result Reader::read_double(double& value) {
    if (!skip_space()) return kEnd;
    const char* p = buf_.data() + pos_;
    if (const char* q = plain_number(p, buf_.data() + end_, value, long_numbers_)) {
        pos_ += static_cast<std::size_t>(q - p);
        return kNumber;
    }
    Resume resume;
    for (;;) {
        const Scan s = scan_double(buf_.data() + pos_, buf_.data() + end_, resume);
        if (s.at_end && !eof_) {
            more();  // the number may go on in the next block: scan it again
            continue;
        }
        const char* p = buf_.data() + pos_;
        pos_ += s.used;
        double v = 0.0;
        bool ok = true;
        switch (s.kind) {
            case Scan::kFail: ok = false; break;
            case Scan::kInf: v = s.negative ? -HUGE_VAL : HUGE_VAL; break;
            case Scan::kNan: v = s.negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN(); break;
            case Scan::kDecimal:
            case Scan::kHex: ok = convert(p, s, v); break;
        }
        if (ok) {
            value = v;
            return kNumber;
        }
        // Nothing consumed: the character here cannot begin a number, and
        // every later read stops at it again.
        if (s.used == 0) stuck_ = true;
        return kNoNumber;
    }
}

Reader::Result Reader::read_count(long long& value, std::string& text) {
    if (!skip_space()) return kEnd;
    std::size_t scanned = 0;  // characters scanned before the last block came
    for (;;) {
        const char* p = buf_.data() + pos_;
        const char* digits = p + (*p == '+' || *p == '-');
        const char* q = std::max(digits, p + scanned);
        while (is_digit(*q)) ++q;
        if (q == buf_.data() + end_ && !eof_) {
            scanned = static_cast<std::size_t>(q - p);
            more();
            continue;
        }
        pos_ += static_cast<std::size_t>(q - p);
        if (q == digits) return kNoNumber;  // nothing, or a sign alone (consumed)
        // strtol's value: beyond the range of long long it saturates.
        unsigned long long magnitude;
        const bool huge = std::from_chars(digits, q, magnitude).ec != std::errc();
        const unsigned long long limit = *p == '-' ? 0ULL - static_cast<unsigned long long>(LLONG_MIN) : LLONG_MAX;
        if (huge || magnitude > limit) value = *p == '-' ? LLONG_MIN : LLONG_MAX;
        else value = *p == '-' ? static_cast<long long>(0ULL - magnitude) : static_cast<long long>(magnitude);
        text.assign(p, q);
        return kNumber;
    }
}

bool Reader::skip_space() {
    for (;;) {
        const char* p = buf_.data() + pos_;
        while (is(*p, kSpace)) ++p;  // stops at the sentinel
        pos_ = static_cast<std::size_t>(p - buf_.data());
        if (pos_ < end_) return true;
        if (!more()) {
            stuck_ = true;
            return false;
        }
    }
}

bool Reader::more() {
    if (eof_) return false;
    if (limited_ && blocks_left_-- <= 0) {
        cut_ = true;
        end_input(0);
        return false;
    }
    // Keep the bytes not yet consumed (the start of a number) at the front.
    if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        base_ += static_cast<long long>(pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    if (buf_.size() - 1 - end_ < block_) buf_.resize(end_ + block_ + 1);  // a number longer than the room left
    const long got = raw_read(buf_.data() + end_, block_);
    if (got <= 0) {
        end_input(got < 0 ? errno : 0);
        return false;
    }
    end_ += static_cast<std::size_t>(got);
    if (limited_ && base_ + static_cast<long long>(end_) > bound_) {
        end_ = static_cast<std::size_t>(bound_ - base_);
        cut_ = true;
        eof_ = true;
    }
    buf_[end_] = '\0';
    return true;
}

long Reader::raw_read(char* to, std::size_t size) {
    if (fd_ < 0) {
        const std::size_t got = std::fread(to, 1, size, fp_);
        if (got == 0 && std::ferror(fp_)) {
            if (errno == 0) errno = EIO;
            return -1;
        }
        return static_cast<long>(got);
    }
    for (;;) {
        const ssize_t got = ::read(fd_, to, size);
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {  // a descriptor left non-blocking: wait for the bytes
            pollfd wait = {fd_, POLLIN, 0};
            if (poll(&wait, 1, -1) >= 0 || errno == EINTR) continue;
        }
        return -1;
    }
}

void Reader::end_input(int error) {
    eof_ = true;
    if (error != 0 && error_ == 0) error_ = error;
    buf_[end_] = '\0';
}

long long Reader::size() const {
    struct stat info;
    if (fd_ < 0 || fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return static_cast<long long>(info.st_size);
}

bool Reader::can_read_without_waiting() const {
    if (fd_ < 0) return true;
    struct stat info;
    if (fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) return true;
    if (isatty(fd_)) return false;
    pollfd ready = {fd_, POLLIN, 0};
    return poll(&ready, 1, 0) > 0;
}

std::string Reader::word_here(std::size_t max) const {
    std::size_t from = pos_, to = pos_;
    while (from > 0 && pos_ - from < max && !is(buf_[from - 1], kSpace)) --from;
    while (to < end_ && to - pos_ < max && !is(buf_[to], kSpace)) ++to;
    return std::string(buf_.data() + from, to - from);
}

void Reader::look_ahead(std::size_t bytes) {
    limited_ = true;
    bound_ = offset() + static_cast<long long>(bytes);
    if (base_ + static_cast<long long>(end_) > bound_) {
        end_ = static_cast<std::size_t>(bound_ - base_);
        cut_ = true;
        eof_ = true;
        buf_[end_] = '\0';
        return;
    }
    blocks_left_ = !eof_ && can_read_without_waiting() ? 1 : 0;
}

}  // namespace driver
