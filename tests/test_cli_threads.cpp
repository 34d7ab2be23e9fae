// Whole runs with --threads N: every output byte for byte that of one thread,
// and memory bounded on a long grid.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tool.h"

namespace {

// A peak over a background with a double breakpoint at 4, so S' jumps there.
const char* const kSpline = "4 9\n0 1 2 3 4 4 5 6 7 8\n1.0 1.0 1.2 2.0 6.0 9.0 6.5 6.0 2.0 1.2 1.0 1.0\n";

}  // namespace

TEST(Threads, EveryCountGivesTheOutputsOfOne) {
    const std::vector<std::vector<std::string>> runs = {
        {"-e", "-i", "-a", "-h", "-v", "3", "-F", "-1", "1", "0.001", "s"},  // default grid, both passes, 2001 rows of Fourier
        {"-x", "-0.5", "8.5", "0.0007", "-e", "-i", "-v", "2", "s"},        // 12858 points: ends inside a block
        {"-f", "xs", "-e", "-i", "-h", "s"},                                // on and beside breakpoints, back and forth
        {"-x", "-0.5", "8.5", "0.0007", "-e", "-i", "s"},                   // no crossings: S is left to the rows
        {"-f", "xs", "-e", "s"},                                            // the same, extrema alone
    };
    std::string xs;
    for (int rep = 0; rep < 300; ++rep)
        for (int i = 0; i <= 8; ++i) {
            char line[64];
            std::snprintf(line, sizeof line, "%d %.17g nan -1 9.5\n", i, 8 - i + 0.001 * rep);
            xs += line;
        }
    for (const auto& args : runs) {
        auto with = [&](const std::string& threads) {
            tool::Options options;
            options.files = {{"s", kSpline}, {"xs", xs}};
            std::vector<std::string> a = {"--threads", threads};
            a.insert(a.end(), args.begin(), args.end());
            return tool::run(a, options);
        };
        // The files are read before the next run removes the scratch directory.
        const tool::Result one = with("1");
        ASSERT_EQ(one.status, 0) << one.err;
        const std::string files[] = {one.file("evlres"), one.file("evlsum"), one.file("evlfour")};
        ASSERT_FALSE(files[0].empty());
        for (const char* n : {"2", "3", "8"}) {
            const tool::Result many = with(n);
            EXPECT_EQ(many.status, 0) << n;
            EXPECT_EQ(many.out, one.out) << n << " threads, " << args[0];
            EXPECT_EQ(many.err, one.err) << n;
            EXPECT_EQ(many.file("evlres"), files[0]) << n << " threads, " << args[0];
            EXPECT_EQ(many.file("evlsum"), files[1]) << n << " threads, " << args[0];
            EXPECT_EQ(many.file("evlfour"), files[2]) << n << " threads, " << args[0];
        }
    }
}

// The blocks of rows in flight are a bounded ring: ten million points take no
// more memory than ten thousand, within 64 MiB, on any thread count.
TEST(Threads, MemoryDoesNotGrowWithTheGrid) {
    auto peak_kb = [](const char* threads, const char* step) {
        tool::Options options;
        options.stdin_text = kSpline;
        options.links["evlres"] = "/dev/null";
        const tool::Result r = tool::run({"--threads", threads, "-x", "0", "8", step, "-e"}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.max_rss_kb;
    };
    for (const char* threads : {"2", "15"}) {
        const long small = peak_kb(threads, "8e-4");  // 10 001 points
        const long large = peak_kb(threads, "8e-7");  // 10 000 001 points
        EXPECT_LT(large - small, 64 * 1024) << threads << " threads: " << small << " kB for 1e4 points, " << large << " kB for 1e7";
    }
}
