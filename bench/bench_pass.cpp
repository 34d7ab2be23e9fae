// Costs of the per-point work of a pass: evaluating every derivative with the
// saved-bracket search, and writing the evlres numbers (to_chars against printf).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "analysis/analysis.h"
#include "pp/pp.h"

namespace {

pp::Store spline(int k, int l) {
    pp::Store st;
    st.k = k;
    st.km1 = k - 1;
    st.l = l;
    st.brek.assign(l + 2, 0.0);
    for (int i = 1; i <= l + 1; ++i) st.brek[i] = i - 1;
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1, 1);
    st.bcoef.assign(l + k, 0.0);
    for (int i = 1; i <= l + k - 1; ++i) st.bcoef[i] = u(rng);
    std::vector<double> knots;
    pp::WorkTable worktab = {};
    pp::l2knts(st, knots);
    pp::bsplpp(st, knots, worktab);
    return st;
}

// One grid point of a pass: S and its k-1 derivatives, on a grid that moves forward.
void BM_EvaluatePoint(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    pp::Store st = spline(k, 1000);
    const double dx = 1000.0 / 1e6;
    long long m = 0;
    for (auto _ : state) {
        const double x = static_cast<double>(m++ % 1000000) * dx;
        for (int j = 0; j < k; ++j) benchmark::DoNotOptimize(pp::ppvalu(st, x, j));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluatePoint)->Arg(2)->Arg(4)->Arg(8);

std::vector<double> values() {
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<double> u(-100, 100);
    std::vector<double> v(4096);
    for (double& x : v) x = u(rng);
    return v;
}

void BM_FormatToChars(benchmark::State& state) {
    const std::vector<double> v = values();
    char buf[64];
    std::size_t i = 0;
    for (auto _ : state) {
        buf[0] = ' ';
        benchmark::DoNotOptimize(analysis::Table::format_g16(buf + 1, buf + sizeof buf, v[i++ & 4095]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatToChars);

void BM_FormatPrintf(benchmark::State& state) {
    const std::vector<double> v = values();
    char buf[64];
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, " %.16g", v[i++ & 4095]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatPrintf);

}  // namespace

BENCHMARK_MAIN();
