// The pass loop over the grid and the after-pass steps.
#include "analysis/analysis.h"

namespace analysis {

volatile std::sig_atomic_t stop_signal = 0;

namespace {

// One pass over the grid.  The first pass writes one evlres row per point:
// the abscissa, then S, S', ..., S^(k-1), each as " %.16g".
void one_pass(Analysis& an, Table& table) {
    pp::Store& st = an.st;
    const Settings& set = an.set;
    PassState& ps = an.ps;
    const bool rows = ps.firsttime != 0 && an.out.evlres.is_open();
    ps.points = 0;
    for (long long m = 1; m <= set.len; ++m) {
        if (stop_signal != 0) break;  // interrupted: the rows so far are whole
        // Each abscissa is computed afresh from m, never by adding dx.
        ps.x = set.xfile ? set.xtab[static_cast<std::size_t>(m)] : static_cast<double>(m - 1) * set.dx + set.xmin;
        if (rows) table.number(ps.x);
        for (int j = 0; j <= st.km1; ++j) {
            ps.val[j] = pp::ppvalu(st, ps.x, j);
            if (rows) table.number(ps.val[j]);
        }
        if (rows) table.end_row();
        if (m >= 2) {
            if (set.rooton) detect_crossing(an);
            if (set.extron) detect_extremum(an);
            if (set.iflon) detect_inflection(an);
        }
        ps.prev0 = ps.val[0];
        ps.prev1 = ps.val[1];
        ps.prev2 = ps.val[2];
        ps.xprev = ps.x;
        ps.points = m;
    }
    if (rows) table.flush();
}

}  // namespace

void passes(Analysis& an) {
    Table table(an.out.evlres);
    for (;;) {
        one_pass(an, table);
        if (stop_signal != 0) return;
        if (an.set.areaon) area_step(an);
        if (an.set.fouron) fourier_step(an);
        if (an.set.extron) count_extrema(an);
        if (an.set.hhon && halfheight_step(an)) continue;  // the half-width pass
        return;
    }
}

}  // namespace analysis
