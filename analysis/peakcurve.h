// analysis/peakcurve.h -- what the peak table asks of the curve: the sign
// change of a function of S nearest to a point, the integrals of S and of
// S - line over the pieces, whether S dips below a line, the rounding bound
// of a value.  Every one is computed on the pieces with the routines of pp/
// (the exact zeros of each piece, the integral of each piece), and this is
// the only part of the peak table that calls them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "pp/pp.h"

namespace analysis::peakcurve {

// A straight line S0 + slope * (x - x0).
struct Line {
    double x0 = 0.0, S0 = 0.0, slope = 0.0;
    double at(double x) const { return S0 + slope * (x - x0); }
};

// The function whose sign changes a search looks for, piece by piece:
//   S(x) - line(x) - level                 (tangent false)
//   S(u) - S'(u) (u - v) - S(v) - level    (tangent true)
// The second is zero where the straight line from (v, S(v)) to (u, S(u)) has
// the slope S'(u): where it touches the curve.  On piece i, with h = u -
// brek[i], d = brek[i] - v and c_m = coef(m, i), it is the polynomial of
// Taylor coefficients (2 - m) c_m - d c_{m+1} (c_{k+1} = 0), less S(v) in
// the first: the same form as S, so the zeros of each piece come from the
// same exact root finder.
struct Target {
    bool tangent = false;
    Line line;
    double v = 0.0, Sv = 0.0;
    double level = 0.0;
};

// The searches, integrals and tests of one thread.  A search over many
// pieces is kept (the piece boundaries it passed with no zero waiting, the
// sign there, and what it found) for the searches with the same function,
// limit and direction that come after it: on a curve of equal peaks every
// peak's widths and bases reach the same far points, and each search then
// takes the pieces up to a boundary an earlier one passed, no more.  What a
// search finds is the same with or without what is kept: beyond its first
// piece a search depends only on the pieces and on its state at the
// boundary, and it takes the earlier result only where that state is the
// same.  The last few integrals and tests are kept likewise.  The pieces a
// search starts from are looked up from those found last.  Not to be
// shared between threads.
class Curve {
public:
    explicit Curve(const pp::Store& st) : st_(st) {}

    // The sign change of the target nearest to x0 towards limit (below x0
    // for dir < 0, above for dir > 0), searched piece by piece from x0
    // outwards; false when there is none before limit, or when a signal came
    // (stop_signal, looked at every 4096 pieces).  A zero is a sign change
    // when the signs on either side of it differ; where it sits on a
    // breakpoint, the pieces on either side decide (a zero at x0, or at
    // limit, when it is odd).  On a piece where the function is 0 within
    // rounding throughout, the piece's end nearest x0.
    bool nearest(const Target& t, double x0, double limit, int dir, double& where);

    // The integral of S from a to b over the pieces, as the definite integral
    // of the pp form sums it ((whole pieces + the part of the last) - the
    // part of the first), with the pieces found without the saved bracket.
    // The last few integrals are kept (a curve of equal peaks asks the same
    // one again and again).
    double integral(double a, double b);

    // The integral of S - line from a to b, summed the same way, each
    // piece's polynomial less the line: no cancellation with a background
    // far above the peak.
    double integral_above(const Line& line, double a, double b);

    // The moments of S - line from a to b about origin: M[j] = the integral
    // of (x - origin)^j (S - line), j = 0..4.  Summed over the pieces as
    // integral_above sums them, M[0] its value bit for bit: on each piece the
    // integrals of h^l (S - line), h = x - brek[i], in closed form, and
    // (x - origin)^j = (h + brek[i] - origin)^j by the binomial theorem, so
    // that the powers stay those of the distances from the origin.
    void moments(const Line& line, double a, double b, double origin, double M[5]);

    // The integral of (S - num) / den from a to b, den a line that is
    // positive there (false when it is not, or the integral is not finite):
    // on each piece the Taylor polynomial of S - num at the piece's lower
    // end in [a, b] divided by the line, a polynomial and a logarithm,
    // integrated in closed form (a constant den: a polynomial).
    bool ratio_integral(const Line& num, const Line& den, double a, double b, double& value);

    // Whether S - line is negative somewhere in (a, b): a gap between the
    // exact zeros of a piece where its sign is -1 (a touch of the line from
    // above is not).  The last few answers are kept.
    bool dips_below(const Line& line, double a, double b);

    // The bound on the rounding of S^(j)(x) as value_at computes it.
    double value_bound(double x, int j = 0) const;

private:
    // The piece boundaries that earlier searches passed with no zero waiting
    // and the sign `sign` (bit i % 64 of words[i / 64]: the boundary before
    // piece i, in the direction of the search), all of them searches that
    // found `where` (or nothing): from any of them a search finds the same.
    struct Passed {
        bool found = false;
        double where = 0.0;
        int sign = 0;
        unsigned long long used = 0;
        std::unordered_map<int, std::uint64_t> words;
    };
    // What the searches of one function, limit and direction passed.
    struct Memo {
        Target t;
        double limit = 0.0;
        int dir = 0;
        unsigned long long used = 0;
        std::vector<Passed> passed;
    };
    Memo* memo_of(const Target& t, double limit, int dir, bool create);
    int piece_near(double x, bool up);
    int piece_after(int i, double x);
    void keep(Memo& m, bool found, double where, int sign, const std::vector<int>& boundaries);

    struct KeptIntegral {
        double a, b, value;
    };
    struct KeptDip {
        Line line;
        double a, b;
        bool below;
    };

    const pp::Store& st_;
    pp::PieceZeros z_;
    std::vector<Memo> memos_;
    static constexpr int kHints = 4;
    int hints_[kHints] = {1, 1, 1, 1};  // pieces found last
    int next_hint_ = 0;
    std::vector<int> boundaries_;  // of the search under way: those passed with its current sign and no zero waiting
    unsigned long long clock_ = 0;
    std::vector<KeptIntegral> integrals_;
    std::vector<KeptDip> dips_;
};

}  // namespace analysis::peakcurve
