// The rule by which a B-form is taken (driver/bform.h).
#include "driver/bform.h"

#include <cmath>
#include <new>

namespace driver {

namespace {

// A count as written, its first 40 characters when it is longer.
std::string as_written(const std::string& text) {
    // A text of exactly 40 characters is quoted whole. One of 45 gives its first 40 characters and
    // then "... (45 characters)", so a runaway token cannot flood the message.
    if (text.size() <= 40) return text;
    return text.substr(0, 40) + "... (" + std::to_string(text.size()) + " characters)";
}

}  // namespace

// The result is empty when the three counts fit together, otherwise it is the first problem found,
// without the spline's name. The order of the tests matters: the order is known to be at least 1
// and the breakpoints at least 2 before the unsigned subtractions below, which would otherwise
// wrap round to huge counts.
std::string count_problem(long long order, const std::string& order_text, std::size_t breakpoints,
                          std::size_t coefficients) {
    if (order < 1 || order > pp::kMaxOrder)
        return "order " + order_text + " is not an integer from 1 to " + std::to_string(pp::kMaxOrder);
    if (breakpoints < 2) return "a spline needs at least 2 breakpoints, got " + std::to_string(breakpoints);
    const std::size_t pieces = breakpoints - 1;
    // With order 4 and 6 breakpoints there are 5 pieces, so 5 + 4 - 1 = 8 coefficients are needed.
    // Repeated breakpoints count as pieces here, though of zero length.
    const std::size_t needed = pieces + static_cast<std::size_t>(order) - 1;
    if (coefficients != needed)
        return std::to_string(coefficients) + " coefficients for order " + std::to_string(order) + " and " +
               std::to_string(pieces) + " pieces: " + std::to_string(needed) + " are needed";
    return "";
}

// A byte-order mark takes precedence over unread, since it is the more precise reason. With
// neither flag set the message gives the range alone.
int refuse_count(Diagnostics& diag, const std::string& name, const char* what, const std::string& text,
                 long long lowest, long long highest, bool unread, bool bom) {
    return diag.fail(2, "%s: %s = %s is outside the accepted range %lld..%lld%s; give the order k and the piece count l first",
                     name.c_str(), what, as_written(text).c_str(), lowest, highest,
                     bom      ? " (it could not be read: the input starts with a UTF-8 byte-order mark; save the file as plain text without one)"
                     : unread ? " (it could not be read: the input is empty or does not start with two integers)"
                              : "");
}

// Breakpoints that start or end with k equal values or more are the knot
// vector of the B-form (the first and the last breakpoint repeated k
// times), given where the breakpoints belong.
int warn_knot_vector(const std::string& name, const pp::Store& st, Diagnostics& diag) {
    const int count = st.l + 1;
    // With order 1 a single end value would already count as k equal ones, so every such spline
    // would be warned of.
    if (st.k < 2 || st.brek[1] == st.brek[static_cast<std::size_t>(count)]) return 0;  // all equal: no piece, said later
    // Each end value counts itself, so both runs start at 1. They stop inside the array because
    // the ends are known to differ.
    int first = 1, last = 1;
    while (first < count && st.brek[first + 1] == st.brek[1]) ++first;
    while (last < count && st.brek[count - last] == st.brek[count]) ++last;
    if (first < st.k && last < st.k) return 0;
    const bool at_start = first >= st.k;
    // For k = 4 and the nine values 0 1 2 3 4 5 5 5 5, first is 1 and last is 4, so the message
    // names breakpoints 6 to 9. When both ends qualify only the start is named.
    const int from = at_start ? 1 : count - last + 1, to = at_start ? first : count;
    return diag.input_warning("%s: breakpoints %d to %d are all %s; this looks like a full knot vector (SciPy's t): give each breakpoint once, or convert with to_bform from the Python module",
                              name.c_str(), from, to, shortest(st.brek[static_cast<std::size_t>(from)]).c_str());
}

// Returns 0 when the values are usable, 2 at the first one that is not. It reads slots 1 to l + 1
// of brek and 1 to l + k - 1 of bcoef, so the counts must already agree with the vectors.
int refuse_values(const std::string& name, const pp::Store& st, Diagnostics& diag) {
    const int l = st.l, n = st.l + st.km1;
    auto nonfinite = [&](const char* what, int i, double v) {
        return diag.fail(2, "%s: %s %d is %g; every breakpoint and coefficient must be a finite number", name.c_str(),
                         what, i, v);
    };
    for (int i = 1; i <= l + 1; ++i)
        if (!std::isfinite(st.brek[i])) return nonfinite("breakpoint", i, st.brek[i]);
    for (int i = 1; i <= n; ++i)
        if (!std::isfinite(st.bcoef[i])) return nonfinite("coefficient", i, st.bcoef[i]);
    // This test needs the finiteness test before it: a comparison with a NaN is false, so a NaN
    // would pass as in order. Equal neighbours are accepted, as repeated breakpoints are.
    for (int i = 2; i <= l + 1; ++i)
        if (st.brek[i] < st.brek[i - 1])
            return diag.fail(2, "%s: breakpoint %d (%.17g) is below breakpoint %d (%.17g); breakpoints must not decrease",
                             name.c_str(), i, st.brek[i], i - 1, st.brek[i - 1]);
    return 0;
}

// Counts are checked before anything is copied and values after, so a refusal by value leaves st
// filled. Any nonzero result means st is not to be used.
int take_bform(const BForm& b, const std::string& name, pp::Store& st, Diagnostics& diag) {
    const std::string problem =
        count_problem(b.order, std::to_string(b.order), b.breakpoints.size(), b.coefficients.size());
    if (!problem.empty()) return diag.fail(2, "%s: %s", name.c_str(), problem.c_str());
    const long long l = static_cast<long long>(b.breakpoints.size()) - 1;
    // The limit is tested while l is still a long long, ahead of its narrowing to int below.
    if (l > kMaxPieces) return refuse_count(diag, name, "piece count l", std::to_string(l), 1, kMaxPieces, false, false);
    try {
        st.k = b.order;
        st.km1 = st.k - 1;
        st.l = static_cast<int>(l);
        // Slot 0 unused, as read_spline leaves them.
        st.brek.assign(1, 0.0);
        st.brek.insert(st.brek.end(), b.breakpoints.begin(), b.breakpoints.end());
        st.bcoef.assign(1, 0.0);
        st.bcoef.insert(st.bcoef.end(), b.coefficients.begin(), b.coefficients.end());
    } catch (const std::bad_alloc&) {
        // Swapping with an empty vector gives the memory back, which clear() need not do, before
        // the message is made.
        std::vector<double>().swap(st.brek);
        std::vector<double>().swap(st.bcoef);
        return diag.fail(1, "out of memory taking the spline (%zu numbers)", b.breakpoints.size() + b.coefficients.size());
    }
    // A nonzero result here is a warning turned into a refusal, and it ends the call before the
    // values are looked at.
    if (const int refused = warn_knot_vector(name, st, diag); refused != 0) return refused;
    return refuse_values(name, st, diag);
}

namespace {

// The knot vector of a B-form: the first and the last breakpoint k times.
std::vector<double> knots_of(const BForm& b) {
    // The breakpoints already hold each end once, so k - 1 more copies make k. Order 3 on 0 1 3
    // gives 0 0 0 1 3 3 3, which is n + k knots for n = 4 coefficients. The breakpoints must not
    // be empty.
    const std::size_t repeat = static_cast<std::size_t>(b.order - 1);
    std::vector<double> t(repeat, b.breakpoints.front());
    t.insert(t.end(), b.breakpoints.begin(), b.breakpoints.end());
    t.insert(t.end(), repeat, b.breakpoints.back());
    return t;
}

}  // namespace

// Nothing is checked here: b must have counts that count_problem() accepts and breakpoints that do
// not decrease. The result keeps to the same count rule, one order lower.
BForm bform_derivative(const BForm& b) {
    BForm d;
    // A piecewise constant has slope zero and the order cannot fall below 1, so the result is
    // zeros of order 1. Repeats are dropped: 0 1 1 2 becomes 0 1 2 with two coefficients.
    if (b.order == 1) {
        d.order = 1;
        for (const double x : b.breakpoints)
            if (d.breakpoints.empty() || x != d.breakpoints.back()) d.breakpoints.push_back(x);
        d.coefficients.assign(d.breakpoints.size() - 1, 0.0);
        return d;
    }
    const std::vector<double> t = knots_of(b);
    const std::vector<double>& c = b.coefficients;
    const std::size_t k = static_cast<std::size_t>(b.order), n = c.size();
    const double factor = static_cast<double>(b.order - 1);
    d.order = b.order - 1;
    d.breakpoints = b.breakpoints;
    d.coefficients.resize(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double span = t[k + i] - t[1 + i];
        // Order 2 on breakpoints 0 2 with coefficients 1 5 has knots 0 0 2 2, so the one result is
        // 1 * (5 - 1) / 2 = 2, the slope of the line. The span is zero where k knots coincide; the
        // coefficient is then set to 0 instead of dividing by zero.
        d.coefficients[i] = span > 0 ? factor * (c[i + 1] - c[i]) / span : 0.0;
    }
    return d;
}

// The antiderivative that is zero at the first breakpoint, one order higher on the same
// breakpoints. The same preconditions hold as for bform_derivative(), and an order of
// pp::kMaxOrder yields one that count_problem() refuses.
BForm bform_antiderivative(const BForm& b) {
    const std::vector<double> t = knots_of(b);
    const std::vector<double>& c = b.coefficients;
    const std::size_t k = static_cast<std::size_t>(b.order), n = c.size();
    const double order = static_cast<double>(b.order);
    BForm a;
    a.order = b.order + 1;
    a.breakpoints = b.breakpoints;
    a.coefficients.resize(n + 1);
    // The first sum is the first term itself (a -0 stays -0), each later
    // one the sum before plus its term.
    a.coefficients[0] = 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // Each term is the integral of one basis function times its coefficient. For knots 0 0 2 2
        // and coefficients 1 5 the terms are 1 and 5, giving 0 1 6; the last, 6, is the integral
        // over the whole range.
        const double term = c[i] * (t[k + i] - t[i]) / order;
        sum = i == 0 ? term : sum + term;
        a.coefficients[i + 1] = sum;
    }
    return a;
}

}  // namespace driver
