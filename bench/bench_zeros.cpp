// Cost of piecezeros on the spline of the large benchmark runs: order 4,
// 10^6 pieces on the breakpoints 0, 1, ..., random B-coefficients in [-1, 1].
// One iteration calls it once per piece; the counter ns_per_call is the time
// of one call.  j = 0 with a level of 0 (many crossings) and of 0.5 (fewer),
// j = 1 (extrema), j = 2 (inflection points), and the three together.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "pp/pp.h"

namespace {

const pp::Store& spline() {
    static const pp::Store st = [] {
        pp::Store s;
        s.k = 4;
        s.km1 = 3;
        s.l = 1000000;
        s.brek.assign(s.l + 2, 0.0);
        for (int i = 1; i <= s.l + 1; ++i) s.brek[i] = i - 1;
        std::mt19937_64 rng(9);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        s.bcoef.assign(s.l + s.k, 0.0);
        for (int i = 1; i <= s.l + s.k - 1; ++i) s.bcoef[i] = u(rng);
        pp::convert(s);
        return s;
    }();
    return st;
}

// Calls for derivative orders j0..j1 on every piece, f = S^(j) - level for j = 0.
void run(benchmark::State& state, int j0, int j1, double level) {
    const pp::Store& st = spline();
    pp::PieceZeros out;
    long long zeros = 0;
    for (auto _ : state) {
        for (int i = 1; i <= st.l; ++i) {
            for (int j = j0; j <= j1; ++j) {
                pp::piecezeros(st, i, j, j == 0 ? level : 0.0, st.brek[i], st.brek[i + 1], out);
                zeros += static_cast<long long>(out.zeros.size());
            }
        }
        benchmark::ClobberMemory();
    }
    const double calls = static_cast<double>(st.l) * (j1 - j0 + 1);
    state.counters["ns_per_call"] = benchmark::Counter(calls * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["zeros_per_call"] = static_cast<double>(zeros) / (calls * static_cast<double>(state.iterations()));
}

void BM_ZerosValue(benchmark::State& state) { run(state, 0, 0, 0.0); }
void BM_ZerosValueLevelHalf(benchmark::State& state) { run(state, 0, 0, 0.5); }
void BM_ZerosSlope(benchmark::State& state) { run(state, 1, 1, 0.0); }
void BM_ZerosCurvature(benchmark::State& state) { run(state, 2, 2, 0.0); }
void BM_ZerosAllThree(benchmark::State& state) { run(state, 0, 2, 0.5); }

// The three in one call: the cascade of S - 0.5 passes through S'' and S'.
void BM_ZerosAllThreeOneCall(benchmark::State& state) {
    const pp::Store& st = spline();
    pp::PieceZeros out[3];
    long long zeros = 0;
    for (auto _ : state) {
        for (int i = 1; i <= st.l; ++i) {
            pp::piecezeros(st, i, 0, 0.5, st.brek[i], st.brek[i + 1], out, 3);
            zeros += static_cast<long long>(out[0].zeros.size() + out[1].zeros.size() + out[2].zeros.size());
        }
        benchmark::ClobberMemory();
    }
    const double calls = static_cast<double>(st.l) * 3;
    state.counters["ns_per_call"] = benchmark::Counter(calls * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["zeros_per_call"] = static_cast<double>(zeros) / (calls * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ZerosValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZerosValueLevelHalf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZerosSlope)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZerosCurvature)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZerosAllThree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZerosAllThreeOneCall)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
