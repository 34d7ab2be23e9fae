// The table of a spline at given abscissae, on the walk of analysis/walk.h.
#include "analysis/walk.h"

#include "analysis/pipeline.h"

namespace analysis {

void table(const pp::Store& st, pp::Bracket start, const double* xs, long long n, double* out, int threads) {
    const std::size_t width = static_cast<std::size_t>(st.k) + 1;
    const std::size_t count = static_cast<std::size_t>(n);
    const std::size_t parts = parts_of(count, threads, kTablePart);
    std::vector<Ahead> ahead(parts);
    std::vector<std::size_t> first(parts + 1, count);
    // Each part is walked ahead on a thread, the first from the run's
    // bracket, the others from brackets of their own.
    parallel_parts(count, threads, kTablePart, [&](std::size_t part, std::size_t from, std::size_t to) {
        first[part] = from;
        double* rows = out + from * width;
        walk_ahead(
            st, part == 0 ? start : pp::Bracket{}, static_cast<long long>(to - from), false,
            [at = xs + from](long long i) { return at[i]; }, rows + 1, width,
            [rows, width](long long i, double x) { rows[static_cast<std::size_t>(i) * width] = x; }, ahead[part]);
    });
    // The first part is the run's walk itself.  The run's walk follows the
    // others in order, from the bracket the part before left.
    pp::Bracket br = ahead[0].end;
    for (std::size_t part = 1; part < parts; ++part) {
        const double* at = xs + first[part];
        double* rows = out + first[part] * width;
        follow(
            st, br, ahead[part], static_cast<long long>(first[part + 1] - first[part]), false, [] { return false; },
            [at](long long i) { return at[i]; },
            [rows, width](long long i) { return rows + static_cast<std::size_t>(i) * width + 1; }, [](long long) {},
            [](long long) {});
    }
}

}  // namespace analysis
