// Inputs of the benchmark runs, written to standard output:
//   make_inputs spline K L SEED   a spline of order K with L pieces on the
//                                 breakpoints 0, 1, ..., L, random B-coefficients
//   make_inputs wave K L          order K, L pieces, B-coefficients +1, -1, +1, ...:
//                                 about one maximum or minimum per coefficient
//   make_inputs comb K L          order K, L pieces, B-coefficients 0, 1, 0, 1, ...: equal
//                                 peaks whose prominence bases are the range ends
//   make_inputs peaks K L SEED    order K, L pieces on 0, 1, ..., L, and in every ten
//                                 coefficients one bump of random height over a
//                                 slowly varying baseline: L / 10 peaks
//   make_inputs noisy K L P SEED  as peaks, with one bump in every P coefficients
//                                 and noise of 1 % on every coefficient: L / P
//                                 peaks and many small extrema and inflections
//   make_inputs grid N X1 D       the N abscissae (m - 1) * D + X1, m = 1..N, of the
//                                 grid -x X1 X2 D, as "%.17g" (which reads back exactly)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "spline") == 0) {
        const int k = std::atoi(argv[2]);
        const long l = std::atol(argv[3]);
        std::mt19937_64 rng(std::strtoull(argv[4], nullptr, 10));
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::printf("%d %ld\n", k, l);
        for (long i = 0; i <= l; ++i) std::printf("%ld\n", i);
        for (long i = 0; i < l + k - 1; ++i) std::printf("%.17g\n", u(rng));
        return 0;
    }
    if (argc >= 4 && std::strcmp(argv[1], "wave") == 0) {
        const int k = std::atoi(argv[2]);
        const long l = std::atol(argv[3]);
        std::printf("%d %ld\n", k, l);
        for (long i = 0; i <= l; ++i) std::printf("%ld\n", i);
        for (long i = 0; i < l + k - 1; ++i) std::printf("%d\n", i % 2 == 0 ? 1 : -1);
        return 0;
    }
    if (argc >= 4 && std::strcmp(argv[1], "comb") == 0) {
        const int k = std::atoi(argv[2]);
        const long l = std::atol(argv[3]);
        std::printf("%d %ld\n", k, l);
        for (long i = 0; i <= l; ++i) std::printf("%ld\n", i);
        for (long i = 0; i < l + k - 1; ++i) std::printf("%d\n", static_cast<int>(i % 2));
        return 0;
    }
    if (argc >= 5 && std::strcmp(argv[1], "peaks") == 0) {
        const int k = std::atoi(argv[2]);
        const long l = std::atol(argv[3]);
        std::mt19937_64 rng(std::strtoull(argv[4], nullptr, 10));
        std::uniform_real_distribution<double> u(1.0, 3.0);
        const double bump[10] = {0, 0.02, 0.1, 0.4, 1, 0.4, 0.1, 0.02, 0, 0};
        std::printf("%d %ld\n", k, l);
        for (long i = 0; i <= l; ++i) std::printf("%ld\n", i);
        double h = u(rng);
        for (long i = 0; i < l + k - 1; ++i) {
            if (i % 10 == 0) h = u(rng);
            const double base = 0.5 + 0.25 * static_cast<double>(i % 1000) / 1000.0;
            std::printf("%.17g\n", base + h * bump[i % 10]);
        }
        return 0;
    }
    if (argc >= 6 && std::strcmp(argv[1], "noisy") == 0) {
        const int k = std::atoi(argv[2]);
        const long l = std::atol(argv[3]);
        const long period = std::max(10L, std::atol(argv[4]));
        std::mt19937_64 rng(std::strtoull(argv[5], nullptr, 10));
        std::uniform_real_distribution<double> u(1.0, 3.0), noise(-0.01, 0.01);
        const double bump[10] = {0, 0.02, 0.1, 0.4, 1, 0.4, 0.1, 0.02, 0, 0};
        std::printf("%d %ld\n", k, l);
        for (long i = 0; i <= l; ++i) std::printf("%ld\n", i);
        double h = u(rng);
        for (long i = 0; i < l + k - 1; ++i) {
            if (i % period == 0) h = u(rng);
            const double base = 0.5 + 0.25 * static_cast<double>(i % 1000) / 1000.0;
            const long j = i % period;
            std::printf("%.17g\n", base + (j < 10 ? h * bump[j] : 0.0) + noise(rng));
        }
        return 0;
    }
    if (argc >= 5 && std::strcmp(argv[1], "grid") == 0) {
        const long n = std::atol(argv[2]);
        const double x1 = std::strtod(argv[3], nullptr), d = std::strtod(argv[4], nullptr);
        for (long m = 1; m <= n; ++m) std::printf("%.17g\n", static_cast<double>(m - 1) * d + x1);
        return 0;
    }
    std::fprintf(stderr, "usage: make_inputs spline K L SEED | wave K L | comb K L | peaks K L SEED | noisy K L P SEED | grid N X1 D\n");
    return 2;
}
