// Costs of reading the inputs: the block reader (driver/reader.h) against a
// loop of one fscanf per entry on the same bytes, for a spline of order 4 and
// for an abscissa file.  The fscanf loop is the reader splinescan had before,
// with its shortcut for inputs that hold no more numbers.
//
//   build-bench/bench/bench_reader --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "driver/input.h"
#include "pp/pp.h"

namespace {

std::string spline_path(long l) { return "/tmp/splinescan-bench-spline-" + std::to_string(getpid()) + "-" + std::to_string(l); }
std::string abscissa_path() { return "/tmp/splinescan-bench-xs-" + std::to_string(getpid()); }

// A file of the spline "4 l", l+1 breakpoints, l+3 coefficients, written once per l.
std::string spline_file(long l) {
    const std::string path = spline_path(l);
    if (access(path.c_str(), F_OK) == 0) return path;
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(-10, 10);
    std::fprintf(f, "4 %ld\n", l);
    for (long i = 0; i <= l; ++i) std::fprintf(f, "%.17g%c", i * 0.001, i % 8 == 7 ? '\n' : ' ');
    std::fputc('\n', f);
    for (long i = 0; i < l + 3; ++i) std::fprintf(f, "%.17g%c", u(rng), i % 8 == 7 ? '\n' : ' ');
    std::fputc('\n', f);
    std::fclose(f);
    return path;
}

// The reader before this one: fscanf per entry, stopping once no read can succeed.
struct FscanfReader {
    std::FILE* fp;
    bool dead = false;

    template <class T>
    bool read(const char* format, T* value) {
        if (dead) return false;
        const int rc = std::fscanf(fp, format, value);
        if (rc == 1) return true;
        if (rc == EOF) {
            dead = true;
        } else {
            const int c = std::getc(fp);
            if (c == EOF) dead = true;
            else if (std::ungetc(c, fp) == EOF || std::strchr("0123456789+-.iInN", c) == nullptr || c == '\0') dead = true;
        }
        return false;
    }
};

void fscanf_spline(std::FILE* fp, pp::Store& st) {
    FscanfReader in{fp};
    in.read("%d", &st.k);
    in.read("%d", &st.l);
    st.brek.assign(static_cast<std::size_t>(st.l) + 2, 0.0);
    for (int i = 1; i <= st.l + 1; ++i) in.read("%lf", &st.brek[i]);
    st.km1 = st.k - 1;
    const int n = st.l + st.km1;
    st.bcoef.assign(static_cast<std::size_t>(n) + 1, 0.0);
    for (int i = 1; i <= n; ++i) in.read("%lf", &st.bcoef[i]);
}

void BM_ReadSpline_Fscanf(benchmark::State& state) {
    const std::string path = spline_file(state.range(0));
    for (auto _ : state) {
        std::FILE* fp = std::fopen(path.c_str(), "r");
        pp::Store st;
        fscanf_spline(fp, st);
        benchmark::DoNotOptimize(st.bcoef.data());
        std::fclose(fp);
    }
    state.SetItemsProcessed(state.iterations() * (2 * state.range(0) + 4));
}
BENCHMARK(BM_ReadSpline_Fscanf)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_ReadSpline_Reader(benchmark::State& state) {
    const std::string path = spline_file(state.range(0));
    std::FILE* devnull = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        driver::Input in;
        in.open(path.c_str());
        pp::Store st;
        analysis::Settings set;
        driver::Diagnostics diag;
        diag.err = devnull;
        if (driver::read_spline(in, st, diag) != 0) state.SkipWithError("refused");
        benchmark::DoNotOptimize(st.bcoef.data());
        in.close();
    }
    std::fclose(devnull);
    state.SetItemsProcessed(state.iterations() * (2 * state.range(0) + 4));
    state.SetComplexityN(state.range(0));
}
// Linear in the piece count up to the accepted maximum.
BENCHMARK(BM_ReadSpline_Reader)->Arg(250000)->Arg(500000)->Arg(1000000)->Arg(2000000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// An abscissa file of a million numbers of 8 to 20 characters.
std::string abscissa_file() {
    const std::string path = abscissa_path();
    if (access(path.c_str(), F_OK) == 0) return path;
    std::FILE* f = std::fopen(path.c_str(), "w");
    for (int i = 0; i < 1000000; ++i) std::fprintf(f, "%.*g\n", 6 + i % 12, i * 1e-6);
    std::fclose(f);
    return path;
}

void BM_ReadAbscissae_Fscanf(benchmark::State& state) {
    const std::string path = abscissa_file();
    for (auto _ : state) {
        std::FILE* fp = std::fopen(path.c_str(), "r");
        std::vector<double> xtab(1, 0.0);
        double v;
        while (std::fscanf(fp, "%lf", &v) == 1) xtab.push_back(v);
        benchmark::DoNotOptimize(xtab.data());
        std::fclose(fp);
    }
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_ReadAbscissae_Fscanf)->Unit(benchmark::kMillisecond);

void BM_ReadAbscissae_Reader(benchmark::State& state) {
    const std::string path = abscissa_file();
    std::FILE* devnull = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        driver::Input in;
        in.open(path.c_str());
        analysis::Settings set;
        driver::Diagnostics diag;
        diag.err = devnull;
        driver::read_abscissae(in, set, diag);
        benchmark::DoNotOptimize(set.xtab.data());
        in.close();
    }
    std::fclose(devnull);
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_ReadAbscissae_Reader)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (long l : {250000L, 500000L, 1000000L, 2000000L}) std::remove(spline_path(l).c_str());
    std::remove(abscissa_path().c_str());
    return 0;
}
