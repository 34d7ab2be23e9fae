// Costs of the per-point work of a pass: evaluating every derivative with the
// saved-bracket search (one call per derivative, all at once, and many points
// at once, two or four a step), the search
// itself, root refinement, and writing the evlres numbers (the table's own
// %.16g writer against to_chars and printf).
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "output/report.h"
#include "output/tables.h"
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
    pp::convert(st);
    return st;
}

// One grid point of a pass: S and its k-1 derivatives, on a grid that moves forward.
void BM_EvaluatePoint(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    const pp::Store st = spline(k, 1000);
    pp::Bracket br;
    const double dx = 1000.0 / 1e6;
    long long m = 0;
    for (auto _ : state) {
        const double x = static_cast<double>(m++ % 1000000) * dx;
        for (int j = 0; j < k; ++j) benchmark::DoNotOptimize(pp::ppvalu(st, br, x, j));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluatePoint)->Arg(2)->Arg(4)->Arg(8);

// Every derivative of a grid point at once: the k searches, then the k chains side by side.
void BM_EvaluatePointAll(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    const pp::Store st = spline(k, 1000);
    pp::Bracket br;
    const double dx = 1000.0 / 1e6;
    double val[pp::kMaxOrder];
    long long m = 0;
    for (auto _ : state) {
        const double x = static_cast<double>(m++ % 1000000) * dx;
        pp::ppvalall(st, br, x, val);
        benchmark::DoNotOptimize(val);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluatePointAll)->Arg(2)->Arg(4)->Arg(8)->Arg(16);

// The values of 256 grid points at once, as the walk makes them: pieceall_many
// with two points a step (SSE2) and four (AVX2, where the processor has it).
// Arguments: the order, the lanes.
void BM_PieceallMany(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    const int lanes = static_cast<int>(state.range(1));
    const pp::Store st = spline(k, 1000);
    constexpr std::size_t n = 256;
    std::vector<double> xs(n), vals(n * static_cast<std::size_t>(k));
    std::vector<int> piece(n);
    long long m = 0;
    for (auto _ : state) {
        for (std::size_t p = 0; p < n; ++p, ++m) {
            xs[p] = static_cast<double>(m % 1000000) * 1e-3;
            piece[p] = static_cast<int>(m % 1000000 / 1000) + 1;
        }
        pp::pieceall_many_lanes(lanes, st, piece.data(), xs.data(), n, vals.data(), static_cast<std::size_t>(k));
        benchmark::DoNotOptimize(vals.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(n));
}
BENCHMARK(BM_PieceallMany)->ArgsProduct({{2, 4, 8, 16}, {2, 4}});

// One ppvalu call on an abscissa that moves forward through the pieces.
void BM_Ppvalu(benchmark::State& state) {
    const pp::Store st = spline(4, 1000);
    pp::Bracket br;
    const double dx = 1000.0 / 1e6;
    long long m = 0;
    for (auto _ : state) benchmark::DoNotOptimize(pp::ppvalu(st, br, static_cast<double>(m++ % 1000000) * dx, 0));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ppvalu);

// The interval search: a step forward (the pass), and a jump to a random piece.
void BM_IntervForward(benchmark::State& state) {
    const pp::Store st = spline(4, 1000);
    pp::Bracket br;
    const double dx = 1000.0 / 1e6;
    long long m = 0;
    int i, side;
    for (auto _ : state) {
        pp::interv(br, st.brek.data(), st.l, static_cast<double>(m++ % 1000000) * dx, i, side);
        benchmark::DoNotOptimize(i);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntervForward);

void BM_IntervRandom(benchmark::State& state) {
    const pp::Store st = spline(4, static_cast<int>(state.range(0)));
    pp::Bracket br;
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(0.0, static_cast<double>(st.l));
    std::vector<double> xs(4096);
    for (double& x : xs) x = u(rng);
    std::size_t n = 0;
    int i, side;
    for (auto _ : state) {
        pp::interv(br, st.brek.data(), st.l, xs[n++ & 4095], i, side);
        benchmark::DoNotOptimize(i);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntervRandom)->Arg(1000)->Arg(1000000);

// zbrent on a sign change of S' between neighbouring grid points, as the extremum detector calls it.
void BM_Zbrent(benchmark::State& state) {
    const pp::Store st = spline(4, 1000);
    pp::Bracket br;
    std::vector<std::pair<double, double>> brackets;
    const double dx = 1e-3;
    double prev = pp::ppvalu(st, br, 0.0, 1);
    for (int m = 1; m <= 1000000 && brackets.size() < 256; ++m) {
        const double x = m * dx, cur = pp::ppvalu(st, br, x, 1);
        if (prev * cur < 0) brackets.emplace_back(x - dx, x);
        prev = cur;
    }
    std::size_t n = 0;
    for (auto _ : state) {
        const auto& b = brackets[n++ % brackets.size()];
        benchmark::DoNotOptimize(pp::zbrent(st, br, b.first, b.second, 1, 0.0));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Zbrent);

std::vector<double> values() {
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<double> u(-100, 100);
    std::vector<double> v(4096);
    for (double& x : v) x = u(rng);
    return v;
}

void BM_FormatG16(benchmark::State& state) {
    const std::vector<double> v = values();
    char buf[64];
    std::size_t i = 0;
    for (auto _ : state) {
        buf[0] = ' ';
        benchmark::DoNotOptimize(output::Table::format_g16(buf + 1, buf + sizeof buf, v[i++ & 4095]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatG16);

void BM_FormatToChars(benchmark::State& state) {
    const std::vector<double> v = values();
    char buf[64];
    std::size_t i = 0;
    for (auto _ : state) {
        buf[0] = ' ';
        benchmark::DoNotOptimize(std::to_chars(buf + 1, buf + sizeof buf, v[i++ & 4095], std::chars_format::general, 16).ptr);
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

// The numbers of the report lines and Fourier rows: the %g writer against printf.
void BM_FormatG6(benchmark::State& state) {
    const std::vector<double> v = values();
    char buf[64];
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(output::format_g(buf, v[i++ & 4095]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatG6);

void BM_FormatPrintfG(benchmark::State& state) {
    const std::vector<double> v = values();
    char buf[64];
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%g", v[i++ & 4095]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatPrintfG);

}  // namespace

BENCHMARK_MAIN();
