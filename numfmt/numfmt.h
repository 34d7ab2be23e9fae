// numfmt/numfmt.h -- the exact number writers of splinescan.
//
//   g16(first, v)       v as printf("%.16g") writes it: the numbers of evlres;
//   g6(first, v)        v as printf("%g") writes it: the report lines and the
//                       Fourier rows;
//   shortest(first, v)  the shortest text that reads back to the same double:
//                       the JSON summary, evlpeaks, --full-precision and the
//                       messages that quote a number.
//
// g16 and g6 are one algorithm (numfmt/detail/decimal.h) at 16 and 6
// significant digits, byte for byte printf's text in the default rounding
// mode, without printf.  They store whole words and may write up to
// kG16Room or kG6Room bytes from `first`, past the end of the text, which
// they return; the caller leaves that room.  shortest writes at most
// kShortestText bytes; inf, -inf and nan are written as such.  None keeps
// any state.
#pragma once

#include <charconv>
#include <string>

#include "numfmt/detail/decimal.h"

namespace numfmt {

constexpr int kG16Room = 40;  // the text itself is at most 23: a sign, 16 digits, the point, "e-308"
constexpr int kG6Room = 17;   // the sign, then at most 16 bytes of 8-byte stores ("-1.23457e-308" is 13)
constexpr int kG6Text = 13;   // the longest text of g6

// "-2.2250738585072014e-308" is the longest shortest text: 24 characters.
constexpr int kShortestText = 32;

inline char* g16(char* first, double v) { return detail::write_g<16>(first, v); }
inline char* g6(char* first, double v) { return detail::write_g<6>(first, v); }

inline char* shortest(char* first, double v) { return std::to_chars(first, first + kShortestText, v).ptr; }

inline std::string shortest(double v) {
    char buf[kShortestText];
    return std::string(buf, shortest(buf, v));
}

}  // namespace numfmt
