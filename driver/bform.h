// driver/bform.h -- a spline in B-form given as values, and the rule by
// which splinescan takes a B-form, whether it read it from its input text
// (read_spline) or was given it as values (a request of driver/api.h, the
// Python module):
// - the order k from 1 to pp::kMaxOrder, the piece count l from 1 to
//   kMaxPieces;
// - l + k - 1 coefficients (values only: the text gives the counts first);
// - breakpoints that begin or end with k equal values or more: a knot vector
//   given where the breakpoints belong, warned of (refused under --strict);
// - every breakpoint and coefficient a finite number;
// - the breakpoints nondecreasing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "driver/input.h"
#include "pp/pp.h"

namespace driver {

// The highest piece count accepted: the pp form then takes (k + 1) * l doubles,
// 384 MB at the highest order; a larger count is refused before anything is
// allocated for it.
constexpr int kMaxPieces = 2000000;

// The B-form of a spline as values: the order k (degree + 1), the l + 1
// breakpoints (one given r times is a knot of multiplicity r) and the
// l + k - 1 B-spline coefficients.
struct BForm {
    int order = 0;
    std::vector<double> breakpoints, coefficients;
};

// What is wrong with the counts of a B-form given as values ("" when
// nothing): the order not from 1 to kMaxOrder (order_text: the order as
// written), fewer than two breakpoints, or not l + k - 1 coefficients.
std::string count_problem(long long order, const std::string& order_text, std::size_t breakpoints,
                          std::size_t coefficients);

// "NAME: order k = TEXT is outside ..." for a count outside lowest..highest;
// unread: it could not be read; bom: the input starts with a UTF-8
// byte-order mark.  Returns 2.
int refuse_count(Diagnostics& diag, const std::string& name, const char* what, const std::string& text,
                 long long lowest, long long highest, bool unread, bool bom);

// The warning of breakpoints, all of them read, that begin or end with k
// equal values or more.  Returns 0, or 2 when --strict refuses.
int warn_knot_vector(const std::string& name, const pp::Store& st, Diagnostics& diag);

// The refusal of a breakpoint or coefficient that is not finite, and of
// breakpoints that decrease, in st (k, l, brek[1..l+1], bcoef[1..l+k-1]).
// Returns 0, or 2 when refused.
int refuse_values(const std::string& name, const pp::Store& st, Diagnostics& diag);

// The B-form b into st (k, km1, l, brek, bcoef, as read_spline leaves
// them), checked by the rule above in the order read_spline checks a B-form
// it read whole.  Returns 0; 1 when memory runs out; 2 when refused.
int take_bform(const BForm& b, const std::string& name, pp::Store& st, Diagnostics& diag);

// The B-form of S' and of the antiderivative of S that is 0 at the first
// breakpoint, by the B-spline's rules on the knots t (the first and the last
// breakpoint k times, the others as given), on the same breakpoints: S' of
// order k - 1 has the coefficients ((k - 1) (c[i+1] - c[i])) / (t[i+k] - t[i+1])
// (0 where those knots coincide), and of order 1 it is the zero spline of
// order 1 on the distinct breakpoints; the antiderivative of order k + 1 has
// 0 and then the running sums of (c[i] (t[i+k] - t[i])) / k, added in turn.
// The order of the antiderivative is not checked against kMaxOrder here.
BForm bform_derivative(const BForm& b);
BForm bform_antiderivative(const BForm& b);

}  // namespace driver
