// Helpers of the tests of the number writers (numfmt/numfmt.h): a
// comparison with the C library's snprintf on many values that keeps the
// first differences for the message.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>


namespace testing_support {

// v in decimal and as a hex float, so that a last-bit difference can be read.
inline std::string show(double v) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%.17g (%a)", v, v);
    return buf;
}

// Fewer values where every access is checked: the cases stay, the random
// counts shrink.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kScale = 8;
#else
constexpr int kScale = 1;
#endif

// Compares the writer with snprintf on many values and keeps the first few
// differences for the message.
// Writer: a struct with `static char* write(char*, double)`, the room it
// stores into (`room`) and printf's format of the same text (`format`).
template <class Writer>
class WriterCheck {
public:
    WriterCheck() : room_(new char[Writer::room]) {}
    void operator()(double v) {
        ++count_;
        // The text goes into a heap block of exactly the writer's room, so a
        // store beyond it shows under AddressSanitizer.
        char* const end = Writer::write(room_.get(), v);
        const std::size_t len = static_cast<std::size_t>(end - room_.get());
        char theirs[64];
        const int n = std::snprintf(theirs, sizeof theirs, Writer::format, v);
        if (static_cast<std::size_t>(n) == len && std::memcmp(theirs, room_.get(), len) == 0) return;
        if (++differ_ <= 10) {
            report_ += "\n  " + show(v) + ": printf \"" + theirs + "\", writer \"" +
                       std::string(room_.get(), len < 64 ? len : 64) + "\"";
        }
    }
    // Both signs.
    void both(double v) {
        (*this)(v);
        (*this)(-v);
    }
    // v and its `ulps` neighbours on each side, both signs.
    void around(double v, int ulps) {
        double up = v, down = v;
        both(v);
        for (int i = 0; i < ulps; ++i) {
            up = std::nextafter(up, INFINITY);
            down = std::nextafter(down, 0.0);
            both(up);
            both(down);
        }
    }
    ::testing::AssertionResult verdict() const {
        if (differ_ == 0) return ::testing::AssertionSuccess() << count_ << " values";
        return ::testing::AssertionFailure() << differ_ << " of " << count_ << " values differ:" << report_;
    }
    long long count() const { return count_; }

private:
    std::unique_ptr<char[]> room_;
    long long count_ = 0, differ_ = 0;
    std::string report_;
};

inline double from_bits(std::uint64_t bits) {
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

}  // namespace testing_support
