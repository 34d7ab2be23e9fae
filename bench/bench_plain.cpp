// Reference "plain": the evlres pass done the straightforward way, one
// ppvalu call per derivative and one fprintf(" %.16g") per number through the
// default buffering of stdio.  Its evlres is the tool's, byte for byte.
//   bench_plain SPLINE X1 X2 D OUT
#include "bench/reference.h"

int main(int argc, char** argv) {
    reference::Run r = reference::setup(argc, argv);
    for (long long m = 1; m <= r.len; ++m) {
        const double x = static_cast<double>(m - 1) * r.dx + r.xmin;
        std::fprintf(r.out, " %.16g", x);
        for (int j = 0; j <= r.st.km1; ++j) std::fprintf(r.out, " %.16g", pp::ppvalu(r.st, r.br, x, j));
        std::fputc('\n', r.out);
    }
    return std::fclose(r.out) == 0 ? 0 : 1;
}
