// The long run of the %.16g writer (numfmt::g16) or, built with
// LONG_G6 as g6_long, of the %g writer (numfmt::g6): COUNT doubles
// (default 1.2 * 10^8) written by it and by snprintf with its format,
// compared byte for byte, on THREADS threads (default 6).  The values cycle
// through ten kinds: bit patterns, doubles of the common decades, exact
// halves of the last digit and their neighbours, written-out near-halves,
// neighbours of powers of ten and of two, subnormals, integers, short
// decimals, and grid abscissae (m - 1) * dx + xmin.  Prints the count
// compared and the differences found (the first few in full); exits 1 when
// any differ.
//   g16_long [COUNT [THREADS]]
//   g6_long [COUNT [THREADS]]
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "analysis/pipeline.h"
#include "numfmt/numfmt.h"

namespace {

#ifdef LONG_G6
constexpr int kDigits = 6;
constexpr int kRoom = numfmt::kG6Room;
char* write(char* first, double v) { return numfmt::g6(first, v); }
const char* const kName = "g6_long";
const char* const kFormat = "%g";
#else
constexpr int kDigits = 16;
constexpr int kRoom = numfmt::kG16Room;
char* write(char* first, double v) { return numfmt::g16(first, v); }
const char* const kName = "g16_long";
const char* const kFormat = "%.16g";
#endif

constexpr int kKinds = 10;
const char* const kKindName[kKinds] = {"bit patterns", "common decades", "exact halves +-2 ulps", "near halves +-1 ulp",
                                       "powers of ten +-16 ulps", "powers of two +-16 ulps", "subnormals",
                                       "integers", "short decimals", "grid abscissae"};

double from_bits(std::uint64_t bits) {
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

double step(double v, long long ulps) {
    for (; ulps > 0; --ulps) v = std::nextafter(v, INFINITY);
    for (; ulps < 0; ++ulps) v = std::nextafter(v, -INFINITY);
    return v;
}

// Value number i of kind i % kKinds, drawn from rng.
double value(long long i, std::mt19937_64& rng) {
    const std::uint64_t r = rng();
    const double sign = (r >> 63) ? -1.0 : 1.0;
    switch (i % kKinds) {
    case 0:
        return from_bits(r);
    case 1:
        return from_bits((r & 0x800FFFFFFFFFFFFFull) | (963 + (rng() % 121)) << 52);
    case 2: {
        if (kDigits == 6 && r % 2 == 0) {
            // An integer half way: |v| = (2N + 1) * 5^j * 2^(j-1), N in [10^5, 10^6),
            // j in [1, 15] (the odd part stays below 2^53).
            const int j = 1 + static_cast<int>(rng() % 15);
            const double p5 = std::pow(5.0, j);
            const std::uint64_t most = static_cast<std::uint64_t>(std::min(2e6, 0x1p53 / p5));
            if (most <= 200001) return sign * 2500005.0;
            const std::uint64_t a = (200001 + rng() % (most - 200001)) | 1;
            return sign * step(std::ldexp(static_cast<double>(a) * p5, j - 1), static_cast<long long>(r % 5) - 2);
        }
        // |v| = a / 2^(s+1), a odd, a * 5^s / 2 in [10^(D-1), 10^D): s <= 23 for
        // 16 digits (a * 5^s below 2^53), s <= 9 for six (a >= 1).
        const int s = static_cast<int>(rng() % (kDigits == 6 ? 10 : 24));
        const double p5 = std::pow(5.0, s);
        const double low = kDigits == 6 ? 2e5 : 2e15, high = kDigits == 6 ? 1.9999999e6 : 1.9999999e16;
        const std::uint64_t lo = static_cast<std::uint64_t>(std::ceil(low / p5));
        const std::uint64_t hi = std::max(lo, static_cast<std::uint64_t>(std::floor(high / p5)));
        const std::uint64_t a = (lo + rng() % (hi - lo + 1)) | 1;
        return sign * step(std::ldexp(static_cast<double>(a), -(s + 1)), static_cast<long long>(r % 5) - 2);
    }
    case 3: {
        char text[40];
        if (kDigits == 6)
            std::snprintf(text, sizeof text, "1.%05llu5e%d", static_cast<unsigned long long>(rng() % 100000ull),
                          static_cast<int>(rng() % 621) - 320);
        else
            std::snprintf(text, sizeof text, "1.%015llu5e%d", static_cast<unsigned long long>(rng() % 1000000000000000ull),
                          static_cast<int>(rng() % 621) - 320);
        return sign * step(std::strtod(text, nullptr), static_cast<long long>(r % 3) - 1);
    }
    case 4: {
        char text[16];
        std::snprintf(text, sizeof text, "1e%d", static_cast<int>(rng() % 633) - 324);
        return sign * step(std::strtod(text, nullptr), static_cast<long long>(r % 33) - 16);
    }
    case 5:
        return sign * step(std::ldexp(1.0, static_cast<int>(rng() % 2098) - 1074), static_cast<long long>(r % 33) - 16);
    case 6:
        return from_bits((r & 0x800FFFFFFFFFFFFFull) >> (rng() % 52));
    case 7:
        return sign * static_cast<double>(rng() >> (rng() % 64));
    case 8: {
        const long long k = static_cast<long long>(rng() % 100000000);
        switch (r % 3) {
        case 0: return k * 0.1;
        case 1: return k / 1000.0;
        default: return sign * static_cast<double>(k) * std::pow(10.0, static_cast<int>(rng() % 61) - 30);
        }
    }
    default: {
        static const double kDx[] = {1e-5, 4.99e-4, 0.01, 1e-7, 0.3, 1.0 / 3};
        static const double kXmin[] = {0.0, -3.7, 1e-3, -1e6, 12.5, 100.0};
        const double dx = kDx[r % 6], xmin = kXmin[(r >> 8) % 6];
        return static_cast<double>(rng() % 100000000) * dx + xmin;
    }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const long long count = argc > 1 ? std::atoll(argv[1]) : 120000000LL;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 6;
    if (count <= 0 || threads <= 0) {
        std::fprintf(stderr, "usage: %s [COUNT [THREADS]]\n", argv[0]);
        return 2;
    }
    std::atomic<long long> differ{0};
    std::vector<long long> per_kind(static_cast<std::size_t>(threads) * kKinds, 0);
    std::mutex print;
    // Thread t takes the values t, t + THREADS, t + 2 THREADS, ...: one part
    // a thread (parts of one item each), on the tool's thread machinery.
    analysis::parallel_parts(static_cast<std::size_t>(threads), threads, 1, [&](std::size_t part, std::size_t, std::size_t) {
        const int t = static_cast<int>(part);
        std::mt19937_64 rng(0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(t + 1));
        char mine[kRoom], theirs[64];
        for (long long i = t; i < count; i += threads) {
            const double v = value(i, rng);
            ++per_kind[static_cast<std::size_t>(t) * kKinds + static_cast<std::size_t>(i % kKinds)];
            const std::size_t len = static_cast<std::size_t>(write(mine, v) - mine);
            const int n = std::snprintf(theirs, sizeof theirs, kFormat, v);
            if (static_cast<std::size_t>(n) == len && std::memcmp(mine, theirs, len) == 0) continue;
            if (differ.fetch_add(1) < 20) {
                std::lock_guard<std::mutex> lock(print);
                std::printf("  differs: %a: printf \"%s\", writer \"%.*s\"\n", v, theirs, static_cast<int>(len), mine);
            }
        }
    });
    for (int kind = 0; kind < kKinds; ++kind) {
        long long n = 0;
        for (int t = 0; t < threads; ++t) n += per_kind[static_cast<std::size_t>(t) * kKinds + static_cast<std::size_t>(kind)];
        std::printf("  %-26s %12lld\n", kKindName[kind], n);
    }
    std::printf("%s: %lld values compared with snprintf(\"%s\"), %lld differ\n", kName, count, kFormat, differ.load());
    return differ.load() == 0 ? 0 : 1;
}
