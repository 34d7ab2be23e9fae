// The peak table's operations on the curve (analysis/peakcurve.h).
#include "analysis/peakcurve.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "analysis/analysis.h"

namespace analysis::peakcurve {

namespace {

// The target on piece i as a one-piece store of its Taylor coefficients at
// brek[i]: S less the line (its value and slope at brek[i] taken off the
// first two), or the tangent function of a skim.  The store is the thread's
// own, filled again for each piece (a search takes its pieces one at a
// time), so that a piece costs no allocation.
struct OnePiece {
    const pp::Store& view;

    OnePiece(const pp::Store& st, int i, const Target& t) : view(filled(st, i, t)) {}

private:
    static const pp::Store& filled(const pp::Store& st, int i, const Target& t) {
        thread_local pp::Store one;
        const int k = st.k;
        one.k = k;
        one.km1 = k - 1;
        one.l = 1;
        one.brek.assign({0.0, st.brek[i], st.brek[i + 1]});
        one.coefs.assign(2 * static_cast<std::size_t>(k + 1), 0.0);
        double* c = &one.coefs[static_cast<std::size_t>(k + 1)];
        if (!t.tangent) {
            for (int m = 1; m <= k; ++m) c[m] = st.coef(m, i);
            c[1] = c[1] - t.line.at(st.brek[i]);
            if (k >= 2) c[2] = c[2] - t.line.slope;
        } else {
            const double d = st.brek[i] - t.v;
            for (int m = 1; m <= k; ++m) c[m] = static_cast<double>(2 - m) * st.coef(m, i) - d * (m < k ? st.coef(m + 1, i) : 0.0);
            c[1] = c[1] - t.Sv;
        }
        return one;
    }
};

// The Taylor coefficients c[1..k] of S - line on piece i at brek[i], as
// OnePiece has them, without a store.
void less_line(const pp::Store& st, int i, const Line& line, double* c) {
    const int k = st.k;
    for (int m = 1; m <= k; ++m) c[m] = st.coef(m, i);
    c[1] = c[1] - line.at(st.brek[i]);
    if (k >= 2) c[2] = c[2] - line.slope;
}

// The integral of the Taylor polynomial c[1..k] from its origin to h, by
// the nested scheme of the pp form's piece integral.
double taylor_integral(const double* c, int k, double h) {
    double s = 0.0;
    for (int m = k; m >= 1; --m) s = ((s + c[m]) * h) / static_cast<double>(m);
    return s;
}

// kWeight[l][m] = 1 / (m! (m + l + 1)): the integral of t^l t^m / m! from 0
// to 1.
constexpr auto kWeight = [] {
    std::array<std::array<double, pp::kMaxOrder>, 5> w{};
    for (int l = 0; l <= 4; ++l) {
        double factorial = 1.0;
        for (int m = 0; m < pp::kMaxOrder; ++m) {
            w[l][m] = 1.0 / (factorial * static_cast<double>(m + l + 1));
            factorial = factorial * static_cast<double>(m + 1);
        }
    }
    return w;
}();

// F[l] = the integral of t^l p(t) from 0 to h, l = 0..4, for the Taylor
// polynomial p(t) = sum c[m] t^(m-1) / (m-1)!, m = 1..k: F[0] by the nested
// scheme of taylor_integral (so that M0 is the area bit for bit), the others
// as h^(l+1) sum c[m+1] h^m / (m! (m + l + 1)) by Horner's scheme.
void local_moments(const double* c, int k, double h, double F[5]) {
    F[0] = taylor_integral(c, k, h);
    double power = h;  // h^(l+1)
    for (int l = 1; l <= 4; ++l) {
        power = power * h;
        const std::array<double, pp::kMaxOrder>& w = kWeight[static_cast<std::size_t>(l)];
        double s = 0.0;
        for (int m = k - 1; m >= 0; --m) s = s * h + c[m + 1] * w[static_cast<std::size_t>(m)];
        F[l] = s * power;
    }
}

// G[j] = the integral of (t + d)^j p(t) from 0 to h, j = 0..4, from the F of
// local_moments: sum over l of C(j, l) d^(j-l) F[l] (G[0] = F[0]).
void shifted_moments(const double F[5], double d, double G[5]) {
    static constexpr double kBinomial[5][5] = {{1, 0, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 2, 1, 0, 0}, {1, 3, 3, 1, 0}, {1, 4, 6, 4, 1}};
    double power[5] = {1.0, d, d * d, d * d * d, d * d * d * d};
    G[0] = F[0];
    for (int j = 1; j <= 4; ++j) {
        double s = 0.0;
        for (int l = 0; l <= j; ++l) s = s + kBinomial[j][l] * power[j - l] * F[l];
        G[j] = s;
    }
}

// J[j] = the integral of t^j / (1 + g t) from 0 to 1, j = 0..n-1, g > -1.
// The closed form is J[0] = log(1 + g) / g and J[j] = (1/j - J[j-1]) / g,
// the remainders of the logarithm's series: taken so where |g| > 1/2
// (rounding errors grow at most twofold a step).  Below, where the
// remainders cancel, J[n-1] is summed from its series sum (-g)^m / (n + m)
// (terms falling at least twofold) and the others come down from it by
// J[j-1] = 1/j - g J[j], which damps the errors.  g = 0: 1 / (j + 1).
void reciprocal_moments(double g, int n, double* J) {
    if (g == 0) {
        for (int j = 0; j < n; ++j) J[j] = 1.0 / static_cast<double>(j + 1);
        return;
    }
    if (std::fabs(g) <= 0.5) {
        double term = 1.0, sum = 0.0;
        for (int m = 0; m < 128; ++m) {
            const double t = term / static_cast<double>(n + m);
            sum = sum + t;
            if (std::fabs(t) <= 0x1p-60 * std::fabs(sum)) break;
            term = term * -g;
        }
        J[n - 1] = sum;
        for (int j = n - 1; j >= 1; --j) J[j - 1] = 1.0 / static_cast<double>(j) - g * J[j];
        return;
    }
    J[0] = std::log1p(g) / g;
    for (int j = 1; j < n; ++j) J[j] = (1.0 / static_cast<double>(j) - J[j - 1]) / g;
}

bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same(const Line& a, const Line& b) { return same(a.x0, b.x0) && same(a.S0, b.S0) && same(a.slope, b.slope); }

bool same(const Target& a, const Target& b) {
    return a.tangent == b.tangent && same(a.line, b.line) && same(a.v, b.v) && same(a.Sv, b.Sv) && same(a.level, b.level);
}

// A search that passes this many piece boundaries is kept for the ones after it.
constexpr int kKeepFrom = 16;
constexpr std::size_t kMemos = 16, kPassedPerMemo = 8, kKept = 4;

}  // namespace

// piece_from(x) (up: false) and piece_to(x) (up: true), tried first on
// the pieces found last and their right neighbours: the pieces a peak asks
// for lie near each other.
int Curve::piece_near(double x, bool up) {
    const pp::Store& st = st_;
    const int l = st.l;
    // piece_from: the last piece whose left breakpoint is at or below x;
    // piece_to: the last whose left breakpoint is below x; piece 1 below them all.
    auto holds = [&](int i) {
        if (i < 1 || i > l) return false;
        if (up) return (i == 1 || st.brek[i] < x) && (i == l || x <= st.brek[i + 1]);
        return (i == 1 || st.brek[i] <= x) && (i == l || x < st.brek[i + 1]);
    };
    for (int& h : hints_) {
        if (holds(h)) return h;
        if (holds(h + 1)) return ++h;
    }
    const int i = up ? piece_to(st, x) : piece_from(st, x);
    hints_[next_hint_] = i;
    next_hint_ = (next_hint_ + 1) % kHints;
    return i;
}

Curve::Memo* Curve::memo_of(const Target& t, double limit, int dir, bool create) {
    ++clock_;
    for (Memo& m : memos_) {
        if (m.dir == dir && same(m.limit, limit) && same(m.t, t)) {
            m.used = clock_;
            return &m;
        }
    }
    if (!create) return nullptr;
    Memo* slot = nullptr;
    if (memos_.size() < kMemos) {
        slot = &memos_.emplace_back();
    } else {
        slot = &*std::min_element(memos_.begin(), memos_.end(), [](const Memo& a, const Memo& b) { return a.used < b.used; });
        *slot = Memo{};
    }
    slot->t = t;
    slot->limit = limit;
    slot->dir = dir;
    slot->used = clock_;
    return slot;
}

void Curve::keep(Memo& m, bool found, double where, int sign, const std::vector<int>& boundaries) {
    Passed* p = nullptr;
    for (Passed& q : m.passed)
        if (q.found == found && q.sign == sign && (!found || same(q.where, where))) p = &q;
    if (p == nullptr) {
        if (m.passed.size() < kPassedPerMemo) {
            p = &m.passed.emplace_back();
        } else {
            p = &*std::min_element(m.passed.begin(), m.passed.end(), [](const Passed& a, const Passed& b) { return a.used < b.used; });
            *p = Passed{};
        }
        p->found = found;
        p->where = where;
        p->sign = sign;
    }
    p->used = clock_;
    for (const int i : boundaries) p->words[i >> 6] |= std::uint64_t{1} << (i & 63);
}

bool Curve::nearest(const Target& t, double x0, double limit, int dir, double& where) {
    if (dir < 0 ? !(limit < x0) : !(x0 < limit)) return false;
    if (!std::isfinite(t.level)) return false;  // the function has no zero
    const pp::Store& st = st_;
    pp::PieceZeros& z = z_;
    const double lo = dir < 0 ? limit : x0, hi = dir < 0 ? x0 : limit;
    // The pieces from x0's outwards; the walk ends on the piece that holds
    // the limit (piece_to(hi) going up, piece_from(lo) going down).
    const int start = piece_near(x0, dir < 0);
    Memo* memo = memo_of(t, limit, dir, false);
    int inner = 0;          // the sign on the side of x0 of the walk's position (0 before any)
    bool pending = false;   // a zero waiting for the sign beyond it
    double pending_x = 0.0;
    int pending_mult = 0;
    bool found = false, ended = false;
    double at = 0.0;
    int passed = 0;  // piece boundaries passed
    std::vector<int>& boundaries = boundaries_;
    boundaries.clear();
    int boundaries_sign = 0;
    const int l = st.l;
    for (int n = 0; !ended; ++n) {
        // A signal: the peak whose width this is will not be kept.
        if ((n & 4095) == 4095 && stop_signal.load(std::memory_order_relaxed) != 0) return false;
        const int i = dir < 0 ? start - n : start + n;
        const bool is_first = dir < 0 ? i == 1 || st.brek[i] <= lo : n == 0;   // piece_from(lo)
        const bool is_last = dir < 0 ? n == 0 : i == l || st.brek[i + 1] >= hi;  // piece_to(hi)
        if (n > 0) {
            ++passed;
            // Beyond the first piece the search depends on its state and the
            // pieces alone: from a boundary an earlier search passed in the
            // same state it finds what that one found.
            if (!pending && inner != 0) {
                if (inner != boundaries_sign) boundaries.clear();
                boundaries_sign = inner;
                boundaries.push_back(i);
                if (memo != nullptr) {
                    const Passed* hit = nullptr;
                    for (const Passed& p : memo->passed) {
                        if (p.sign != inner) continue;
                        const auto w = p.words.find(i >> 6);
                        if (w != p.words.end() && (w->second >> (i & 63) & 1u) != 0) hit = &p;
                    }
                    if (hit != nullptr) {
                        found = hit->found;
                        at = hit->where;
                        ended = true;
                        break;
                    }
                }
            }
        }
        const double a = is_first ? lo : st.brek[i];
        const double b = is_last ? hi : st.brek[i + 1];
        const bool final = dir < 0 ? is_first : is_last;
        if (!(a < b)) {
            if (final) break;
            continue;
        }
        const OnePiece piece(st, i, t);
        pp::piecezeros(piece.view, 1, 0, t.level, a, b, z);
        if (z.identically_zero) {  // on the level along the whole piece: its end nearest x0
            found = ended = true;
            at = dir < 0 ? b : a;
            break;
        }
        // The gaps and zeros of the piece from x0 outwards.
        const std::size_t count = z.zeros.size();
        for (std::size_t m = 0; m <= count; ++m) {
            const std::size_t g = dir < 0 ? count - m : m;  // the gap, in increasing x
            const double from = g == 0 ? a : z.zeros[g - 1].x, to = g == count ? b : z.zeros[g].x;
            const int s = z.signs[g];
            if (from < to && s != 0) {
                if (pending) {
                    if (inner != 0 ? s != inner : pending_mult % 2 == 1) {
                        found = ended = true;
                        at = pending_x;
                        break;
                    }
                    pending = false;  // the same sign on both sides: a touch, no crossing
                }
                inner = s;
            }
            if (m < count && !pending) {  // one already waiting: the same zero seen from the next piece
                const pp::Zero& zero = z.zeros[dir < 0 ? count - 1 - m : m];
                pending = true;
                pending_x = zero.x;
                pending_mult = zero.multiplicity;
            }
        }
        if (final) break;
    }
    if (!ended && pending && pending_mult % 2 == 1) {  // a zero at limit, seen from one side only
        found = true;
        at = pending_x;
    }
    if (!boundaries.empty() && (memo != nullptr || passed >= kKeepFrom)) {
        if (memo == nullptr) memo = memo_of(t, limit, dir, true);
        keep(*memo, found, at, boundaries_sign, boundaries);
    }
    if (found) where = at;
    return found;
}

int Curve::piece_after(int i, double x) {
    // piece_from(x) for x at or above the left breakpoint of piece i: the
    // pieces after i up to the one that holds x.
    const pp::Store& st = st_;
    if (x != x || (i > 1 && !(st.brek[i] <= x))) return piece_near(x, false);
    while (i < st.l && st.brek[i + 1] <= x) ++i;
    return i;
}

double Curve::integral(double a, double b) {
    for (const KeptIntegral& k : integrals_)
        if (same(k.a, a) && same(k.b, b)) return k.value;
    const pp::Store& st = st_;
    const int ia = piece_near(a, false), ib = piece_after(ia, b);
    const double s1 = pp::pieceintegral(st, ia, a - st.brek[ia]);
    double sum = 0.0;
    for (int p = ia; p <= ib - 1; ++p) sum = sum + pp::pieceintegral(st, p, st.brek[p + 1] - st.brek[p]);
    const double s2 = pp::pieceintegral(st, ib, b - st.brek[ib]);
    const double value = (sum + s2) - s1;
    if (integrals_.size() == kKept) integrals_.erase(integrals_.begin());
    integrals_.push_back({a, b, value});
    return value;
}

double Curve::integral_above(const Line& line, double a, double b) {
    const pp::Store& st = st_;
    const Target t{false, line};
    const int ia = piece_near(a, false), ib = piece_after(ia, b);
    const double s1 = taylor_integral(&OnePiece(st, ia, t).view.coefs[static_cast<std::size_t>(st.k + 1)], st.k, a - st.brek[ia]);
    double sum = 0.0;
    for (int p = ia; p <= ib - 1; ++p) sum = sum + taylor_integral(&OnePiece(st, p, t).view.coefs[static_cast<std::size_t>(st.k + 1)], st.k, st.brek[p + 1] - st.brek[p]);
    const double s2 = taylor_integral(&OnePiece(st, ib, t).view.coefs[static_cast<std::size_t>(st.k + 1)], st.k, b - st.brek[ib]);
    return (sum + s2) - s1;
}

void Curve::moments(const Line& line, double a, double b, double origin, double M[5]) {
    const pp::Store& st = st_;
    const int ia = piece_near(a, false), ib = piece_after(ia, b);
    double c[pp::kMaxOrder + 1];
    double F[5], first[5], sum[5] = {0, 0, 0, 0, 0}, last[5];
    less_line(st, ia, line, c);
    local_moments(c, st.k, a - st.brek[ia], F);
    shifted_moments(F, st.brek[ia] - origin, first);
    for (int p = ia; p <= ib - 1; ++p) {
        double G[5];
        less_line(st, p, line, c);
        local_moments(c, st.k, st.brek[p + 1] - st.brek[p], F);
        shifted_moments(F, st.brek[p] - origin, G);
        for (int j = 0; j < 5; ++j) sum[j] = sum[j] + G[j];
    }
    less_line(st, ib, line, c);
    local_moments(c, st.k, b - st.brek[ib], F);
    shifted_moments(F, st.brek[ib] - origin, last);
    for (int j = 0; j < 5; ++j) M[j] = (sum[j] + last[j]) - first[j];
}

bool Curve::ratio_integral(const Line& num, const Line& den, double a, double b, double& value) {
    const pp::Store& st = st_;
    const int k = st.k;
    if (!(den.at(a) > 0) || !(den.at(b) > 0) || !(a <= b)) return false;
    const int ia = piece_near(a, false), ib = piece_after(ia, b);
    double total = 0.0;
    for (int i = ia; i <= ib; ++i) {
        const double lo = i == ia ? a : st.brek[i], hi = i == ib ? b : st.brek[i + 1];
        if (!(lo < hi)) continue;
        // p[j]: the Taylor coefficients of S - num at lo.
        double p[pp::kMaxOrder], c[pp::kMaxOrder + 1];
        less_line(st, i, num, c);
        const double shift = lo - st.brek[i];
        double factorial = 1.0;
        for (int j = 0; j < k; ++j) {
            double v = c[j + 1];
            if (shift != 0) {  // the derivative j of the piece at lo, by Horner's scheme
                v = 0.0;
                for (int m = k; m >= j + 1; --m) v = (v / static_cast<double>(m - j)) * shift + c[m];
            }
            p[j] = v / factorial;
            factorial = factorial * static_cast<double>(j + 1);
        }
        const double D = den.at(lo), H = hi - lo;
        if (!(D > 0)) return false;
        double J[pp::kMaxOrder];
        reciprocal_moments(den.slope * H / D, k, J);
        double s = 0.0, power = H;
        for (int j = 0; j < k; ++j) {
            s = s + p[j] * power * J[j];
            power = power * H;
        }
        total = total + s / D;
    }
    if (!std::isfinite(total)) return false;
    value = total;
    return true;
}

bool Curve::dips_below(const Line& line, double a, double b) {
    for (const KeptDip& k : dips_)
        if (same(k.line, line) && same(k.a, a) && same(k.b, b)) return k.below;
    const pp::Store& st = st_;
    const Target t{false, line};
    bool below = false;
    const int first = piece_near(a, false), last = piece_near(b, true);
    for (int i = first; i <= last && !below; ++i) {
        if (((i - first) & 4095) == 4095 && stop_signal.load(std::memory_order_relaxed) != 0) return false;
        const double lo = i == first ? a : st.brek[i], hi = i == last ? b : st.brek[i + 1];
        if (!(lo < hi)) continue;
        const OnePiece piece(st, i, t);
        pp::piecezeros(piece.view, 1, 0, 0.0, lo, hi, z_);
        if (z_.identically_zero) continue;  // on the line
        const std::size_t count = z_.zeros.size();
        for (std::size_t g = 0; g <= count && !below; ++g) {
            const double from = g == 0 ? lo : z_.zeros[g - 1].x, to = g == count ? hi : z_.zeros[g].x;
            below = from < to && z_.signs[g] < 0;
        }
    }
    if (dips_.size() == kKept) dips_.erase(dips_.begin());
    dips_.push_back({line, a, b, below});
    return below;
}

double Curve::value_bound(double x, int j) const {
    return pp::roundingbound(st_, piece_from(st_, x), x, j, 0.0);
}

}  // namespace analysis::peakcurve
