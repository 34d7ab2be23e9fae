// What the two reference programs share: the spline read and converted with
// the tool's own routines, and the grid of -x X1 X2 D.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pp/pp.h"

namespace reference {

struct Run {
    pp::Store st;
    pp::Bracket br;  // the saved bracket of every search
    double xmin = 0.0, dx = 0.0;
    int len = 0;
    std::FILE* out = nullptr;
};

// argv: SPLINE X1 X2 D OUT.  The spline as the tool reads it (order, piece
// count, breakpoints, B-coefficients; well-formed input only), the grid
// (X2 - X1) / D + 1 points at (m - 1) * D + X1, and OUT created for writing.
inline Run setup(int argc, char** argv) {
    Run r;
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s SPLINE X1 X2 D OUT\n", argv[0]);
        std::exit(2);
    }
    std::FILE* in = std::fopen(argv[1], "r");
    if (in == nullptr || std::fscanf(in, "%d %d", &r.st.k, &r.st.l) != 2) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        std::exit(1);
    }
    pp::Store& st = r.st;
    st.km1 = st.k - 1;
    st.brek.assign(static_cast<std::size_t>(st.l) + 2, 0.0);
    for (int i = 1; i <= st.l + 1; ++i) std::fscanf(in, "%lf", &st.brek[i]);
    st.bcoef.assign(static_cast<std::size_t>(st.l) + st.k, 0.0);
    for (int i = 1; i <= st.l + st.k - 1; ++i) std::fscanf(in, "%lf", &st.bcoef[i]);
    std::fclose(in);
    std::vector<double> knots;
    static pp::WorkTable worktab = {};
    pp::l2knts(st, knots);
    pp::bsplpp(st, knots, worktab);
    r.xmin = std::strtod(argv[2], nullptr);
    const double xmax = std::strtod(argv[3], nullptr);
    r.dx = std::strtod(argv[4], nullptr);
    const double q = (xmax - r.xmin) / r.dx + 1.0;
    r.len = (q >= 1.0 && q < 2147483648.0) ? static_cast<int>(q) : 0;
    r.out = std::fopen(argv[5], "w");
    if (r.out == nullptr) {
        std::fprintf(stderr, "%s: cannot create %s\n", argv[0], argv[5]);
        std::exit(1);
    }
    return r;
}

}  // namespace reference
