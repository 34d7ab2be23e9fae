// Cost of the two writers of the tables' numbers, per number: shortest (the
// peak and dip tables, the JSON summary) against g16 (evlres), on the same
// doubles.  The values: the numbers of a peak table (abscissae of 10^5
// pieces and values of order 1, random in their last bits), decimals of few
// digits (grid abscissae), and integers.  The counter ns_per_number is the
// time of one call in nanoseconds (the library prints it with an "s": it
// takes it for a time per item); bytes_per_number the text written.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "numfmt/numfmt.h"

namespace {

std::vector<double> values(int kind) {
    std::mt19937_64 rng(33);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> v(1 << 20);
    for (std::size_t n = 0; n < v.size(); ++n) {
        switch (kind) {
        case 0: v[n] = n % 2 ? u(rng) * 100000.0 : u(rng) - 0.5; break;    // a peak table's x and S
        case 1: v[n] = static_cast<double>(n) * 1e-3; break;               // a grid's abscissae
        default: v[n] = static_cast<double>(rng() % 1000000); break;       // integers
        }
    }
    return v;
}

template <char* (*Write)(char*, double)>
void run(benchmark::State& state) {
    const std::vector<double> v = values(static_cast<int>(state.range(0)));
    std::vector<char> text(v.size() * 48);
    std::size_t bytes = 0;
    for (auto _ : state) {
        char* q = text.data();
        for (const double x : v) q = Write(q, x);
        bytes = static_cast<std::size_t>(q - text.data());
        benchmark::DoNotOptimize(text.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_number"] =
        benchmark::Counter(static_cast<double>(v.size()) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["bytes_per_number"] = static_cast<double>(bytes) / static_cast<double>(v.size());
}

char* shortest(char* q, double x) { return numfmt::shortest(q, x); }
char* g16(char* q, double x) { return numfmt::g16(q, x); }

BENCHMARK(run<shortest>)->Name("Shortest")->DenseRange(0, 2);
BENCHMARK(run<g16>)->Name("G16")->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
