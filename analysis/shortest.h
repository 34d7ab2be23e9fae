// analysis/shortest.h -- the shortest decimal text that reads back to the
// same double, for the JSON summary, messages that quote a number, the peak
// table and the picture's hover titles.  inf, -inf and nan are written as
// such (to_chars writes them that way).
#pragma once

#include <charconv>
#include <string>

namespace analysis {

// "-2.2250738585072014e-308" is the longest such text: 24 characters.
constexpr int kShortestText = 32;

// Writes v into [first, first + kShortestText); returns the end.
inline char* shortest(char* first, double v) { return std::to_chars(first, first + kShortestText, v).ptr; }

inline std::string shortest(double v) {
    char buf[kShortestText];
    return std::string(buf, shortest(buf, v));
}

}  // namespace analysis
