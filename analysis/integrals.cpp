// Area over the range and the closed-form Fourier table.
//
// The row at frequency f is  F(f) = integral_{xmin}^{xmax} S(x) e^(-i w x) dx,
// w = 2 pi f.  Integrating by parts k times (S^(k) = 0 on every piece) gives,
// with a = xmin and b = xmax,
//   Re = sum_m w^-m [S^(m-1)(a) cos(wa + m pi/2) - S^(m-1)(b) cos(wb + m pi/2)]
//        + sum_c sum_m w^-m J_{m-1}(c) cos(wc + m pi/2)
//   Im = sum_m w^-m [S^(m-1)(b) sin(wb + m pi/2) - S^(m-1)(a) sin(wa + m pi/2)]
//        - sum_c sum_m w^-m J_{m-1}(c) sin(wc + m pi/2)
// where c runs over the breakpoints strictly inside the range and J_j(c) is the
// jump S^(j)(c+) - S^(j)(c-).  At a breakpoint the input gave once only
// S^(k-1) jumps (m = k); at one given r times S^(j) may jump for j >= k - r.
// The end values are those of the pieces inside the range.
#include <algorithm>
#include <cmath>

#include "analysis/analysis.h"
#include "analysis/pipeline.h"

namespace analysis {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;

// The pieces of the end values of S^(m-1) at xmin and at xmax, m = 1..k:
// ia[m] and ib[m].
struct EndPieces {
    int ia[pp::kMaxOrder + 1];
    int ib[pp::kMaxOrder + 1];
};

// The pieces for the values at xmin and at xmax (0: the piece the search
// finds, for ends that are not numbers).  They depend on the range alone.
void range_pieces(const pp::Store& st, double xmin, double xmax, int& pa, int& pb) {
    const bool reversed = xmin > xmax;
    const double lo = reversed ? xmax : xmin;
    const double hi = reversed ? xmin : xmax;
    pa = pb = 0;
    if (lo == hi) {
        pa = pb = piece_from(st, lo);  // one piece, so the two ends cancel
    } else if (lo < hi) {
        // The piece to the right of a lower end, to the left of an upper one.
        pa = reversed ? piece_to(st, xmin) : piece_from(st, xmin);
        pb = reversed ? piece_from(st, xmax) : piece_to(st, xmax);
    }
}

// The searches of one row: for m = 1..k, xmin and then xmax, as the
// evaluations of the end values make them, so the bracket br moves as they
// move it; the piece each value is taken on goes to e.
void end_searches(const pp::Store& st, pp::Bracket& br, double xmin, double xmax, int pa, int pb, EndPieces& e) {
    for (int m = 1; m <= st.k; ++m) {
        int i, side;
        pp::interv(br, st.brek.data(), st.l, xmin, i, side);
        e.ia[m] = pa != 0 ? pa : i;
        pp::interv(br, st.brek.data(), st.l, xmax, i, side);
        e.ib[m] = pb != 0 ? pb : i;
    }
}

// The arithmetic of one row with the pieces of its end values given: reads
// the store only.
void row_terms(const pp::Store& st, double xmin, double xmax, double f, const EndPieces& e, double& re, double& im) {
    const int k = st.k;
    const bool reversed = xmin > xmax;
    const double lo = reversed ? xmax : xmin;
    const double hi = reversed ? xmin : xmax;

    // Boundary terms; factor = w^-m by repeated division.
    const double omega = f * kTwoPi;
    double factors[pp::kMaxOrder + 1];
    double factor = 1.0;
    re = 0.0;
    im = 0.0;
    for (int m = 1; m <= k; ++m) {
        factor = factor / omega;
        factors[m] = factor;
        const double a = pp::pieceval(st, e.ia[m], xmin, m - 1);
        const double b = pp::pieceval(st, e.ib[m], xmax, m - 1);
        const double phia = omega * xmin + static_cast<double>(m) * kHalfPi;
        const double phib = static_cast<double>(m) * kHalfPi + omega * xmax;
        re = (std::cos(phia) * a - std::cos(phib) * b) * factor + re;
        im = im + factor * (b * std::sin(phib) - a * std::sin(phia));
    }

    // Jump terms of the breakpoints strictly inside the range; from xmin down
    // to a lower xmax they enter with the opposite sign.
    auto add_jump = [&](double c, double J, double w_m, double phase) {
        double t = J * w_m;
        if (reversed) t = -t;
        const double phi = omega * c + phase;
        re = std::cos(phi) * t + re;
        im = im - t * std::sin(phi);
    };
    const double phik = static_cast<double>(k) * kHalfPi;
    for (int i = 2; i <= st.l; ++i) {
        const double c = st.brek[i];
        if (!(lo < c && c < hi)) continue;
        // A repeated breakpoint: the lower derivatives jump too.
        for (int m = std::max(1, k - st.mult[i] + 1); m <= k - 1; ++m)
            add_jump(c, st.coef(m, i) - pp::pieceval(st, i - 1, c, m - 1), factors[m], static_cast<double>(m) * kHalfPi);
        // S^(k-1) is constant on each piece.
        add_jump(c, st.coef(k, i) - st.coef(k, i - 1), factor, phik);
    }
}

// A block of Fourier rows as the analysis fills it: the rows the sink
// takes, and for each row either its value at frequency zero (computed in
// order) or the pieces of its end values.
struct FourierWork {
    FourierBlock rows;
    std::vector<char> zero;  // 1: the row took the zero-frequency branch, rows.re[n] holds the area
    std::vector<EndPieces> ends;
};

constexpr int kFourierRows = 64;  // rows per block

void size_block(FourierBlock& b, int slot) {
    b.slot = slot;
    b.count = 0;
    b.f.resize(kFourierRows);
    b.re.resize(kFourierRows);
    b.im.resize(kFourierRows);
}

// The table on `threads` threads: the frequencies, the zero-frequency
// integrals and the searches of every row are made here in row order; the
// rest of each row, and the sink's preparation of the block, on the
// workers; the blocks are committed in order.  False when a signal stopped
// it; rows says how many rows were made.
bool fourier_on_threads(Analysis& an, int threads, long long& rows) {
    const pp::Store& st = an.st;
    const Settings& set = an.set;
    int pa, pb;
    range_pieces(st, set.xmin, set.xmax, pa, pb);
    // Three blocks a thread keep every thread busy; a short table needs fewer,
    // and no more workers than blocks after the first.
    const long long most = static_cast<long long>(std::max(4, 3 * threads)) * kFourierRows;
    long long count = 0;
    for (double f = set.fmin; set.fmax >= f && count < most; f = f + set.fstep) ++count;
    const long long blocks = (count + kFourierRows - 1) / kFourierRows;
    const int workers = static_cast<int>(std::clamp<long long>(blocks - 1, 0, threads - 1));
    std::vector<FourierWork> ring(static_cast<std::size_t>(std::max<long long>(blocks, 1)));
    for (std::size_t slot = 0; slot < ring.size(); ++slot) {
        FourierWork& w = ring[slot];
        size_block(w.rows, static_cast<int>(slot));
        w.zero.resize(kFourierRows);
        w.ends.resize(kFourierRows);
    }
    an.sink.begin_fourier(static_cast<int>(ring.size()));
    const double xmin = set.xmin, xmax = set.xmax;
    const Sink& sink = an.sink;
    auto work = [&st, &sink, xmin, xmax](FourierWork& w) {
        FourierBlock& b = w.rows;
        for (int n = 0; n < b.count; ++n) {
            double re = b.re[n], im = 0.0;
            if (!w.zero[n]) row_terms(st, xmin, xmax, b.f[n], w.ends[n], re, im);
            b.re[n] = re;
            b.im[n] = im;
        }
        sink.prepare_fourier(b);
    };
    auto commit = [&an](FourierWork& w) { an.sink.commit_fourier(w.rows); };
    Pipeline<FourierWork, decltype(work)> pipe(ring, workers, work);
    FourierWork* w = &pipe.next(commit);
    w->rows.count = 0;
    rows = 0;
    bool whole = true;
    for (double f = set.fmin; set.fmax >= f; f = f + set.fstep) {
        // Interrupted: the rows handed over so far are written, whole and in order.
        if (stop_signal.load(std::memory_order_relaxed) != 0) {
            whole = false;
            break;
        }
        ++rows;
        FourierBlock& b = w->rows;
        const int n = b.count;
        b.f[n] = f;
        w->zero[n] = std::fabs(f) < set.fzero;
        if (w->zero[n]) b.re[n] = pp::ppigr(st, an.br, set.xmin, set.xmax);  // at frequency zero the transform is the area
        else end_searches(st, an.br, set.xmin, set.xmax, pa, pb, w->ends[n]);
        if (++b.count == kFourierRows) {
            pipe.submit();
            w = &pipe.next(commit);
            w->rows.count = 0;
        }
    }
    if (w->rows.count > 0) pipe.submit();
    pipe.finish(commit);
    return whole;
}

}  // namespace

void area_step(Analysis& an) {
    const double area = pp::ppigr(an.st, an.br, an.set.xmin, an.set.xmax);
    an.sink.area({an.set.xmin, an.set.xmax, area});
}

void fourier_row(const pp::Store& st, pp::Bracket& br, double xmin, double xmax, double f, double& re, double& im) {
    int pa, pb;
    range_pieces(st, xmin, xmax, pa, pb);
    EndPieces e;
    end_searches(st, br, xmin, xmax, pa, pb, e);
    row_terms(st, xmin, xmax, f, e, re, im);
}

namespace {

// The table on this thread, one row after the other, committed to the sink
// a block at a time.  False when a signal stopped it; rows says how many
// rows were made.
bool fourier_rows_here(Analysis& an, long long& rows) {
    const Settings& set = an.set;
    FourierBlock b;
    size_block(b, 0);
    an.sink.begin_fourier(1);
    auto commit = [&an, &b] {
        an.sink.prepare_fourier(b);
        an.sink.commit_fourier(b);
        b.count = 0;
    };
    rows = 0;
    bool whole = true;
    // The frequency is accumulated by repeated addition, never recomputed.
    for (double f = set.fmin; set.fmax >= f; f = f + set.fstep) {
        if (stop_signal.load(std::memory_order_relaxed) != 0) {  // interrupted: the rows so far are whole
            whole = false;
            break;
        }
        ++rows;
        double re, im;
        if (std::fabs(f) < set.fzero) {
            re = pp::ppigr(an.st, an.br, set.xmin, set.xmax);  // at frequency zero the transform is the area
            im = 0.0;
        } else {
            fourier_row(an.st, an.br, set.xmin, set.xmax, f, re, im);
        }
        b.f[b.count] = f;
        b.re[b.count] = re;
        b.im[b.count] = im;
        if (++b.count == kFourierRows) commit();
    }
    if (b.count > 0) commit();
    return whole;
}

}  // namespace

void fourier_step(Analysis& an) {
    const Settings& set = an.set;
    an.sink.flush();  // the lines found so far go out before a table that may take long
    long long rows = 0;
    const bool whole = set.threads > 1 ? fourier_on_threads(an, set.threads, rows) : fourier_rows_here(an, rows);
    if (!whole) an.stopped = {"fourier", rows, -1, "rows"};
}

bool fourier_never_ends(double fmin, double fmax, double fstep, std::string& why) {
    if (!(fmax >= fmin)) return false;  // no row at all
    if (std::isnan(fstep)) return false;  // the first addition gives NaN and ends the table
    if (fstep <= 0) {
        why = "the step is not positive, so the frequency never passes fmax";
        return true;
    }
    // The frequency stops moving where adding the step rounds back to it.  The
    // spacing of doubles is widest at the end of largest magnitude, so the
    // loop stalls somewhere in [fmin, fmax] only if it stalls at one of the
    // two doubles at either end (two, for the parity of a tie).
    const double candidates[] = {fmin, std::nextafter(fmin, INFINITY), fmax, std::nextafter(fmax, -INFINITY)};
    for (const double f : candidates) {
        if (f >= fmin && f <= fmax && f + fstep == f) {
            why = "the step is too small to move the frequency past fmax";
            return true;
        }
    }
    return false;
}

}  // namespace analysis
