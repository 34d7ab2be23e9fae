// Whole runs whose outputs are too large for golden files: grid counts,
// abscissa files of thousands of numbers, the default grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include "tool.h"

namespace {

int rows(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

std::string last_row(const std::string& text) {
    const std::size_t end = text.rfind('\n');
    const std::size_t begin = text.rfind('\n', end - 1);
    return text.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1));
}

tool::Options input(const std::string& text) {
    tool::Options options;
    options.stdin_text = text;
    return options;
}

tool::Options with_files(std::map<std::string, std::string> files) {
    tool::Options options;
    options.files = std::move(files);
    return options;
}

std::string g16(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, " %.16g", v);
    return buf;
}

}  // namespace

TEST(Grid, DefaultRangeFromZeroToTenHas2001Points) {
    // Order 1, one piece from 0 to 10 with the value 1: rows " x 1".
    const tool::Result r = tool::run({}, input("1 1\n0 10\n1\n"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string table = r.file("evlres");
    std::string expected;
    for (int m = 1; m <= 2001; ++m) expected += g16((m - 1) * (10.0 / 2000.0) + 0.0) + " 1\n";
    EXPECT_EQ(table, expected);
    EXPECT_EQ(last_row(table), " 10 1");
    EXPECT_EQ(r.file("evlsum"), "");
    EXPECT_EQ(r.file("evlfour"), "");
}

TEST(Grid, DefaultRangeFromZeroToSeventeenLosesItsLastPoint) {
    // (17 - 0) / (17 / 2000) + 1 = 2000.9999999999998: 2000 points.
    const tool::Result r = tool::run({}, input("1 1\n0 17\n1\n"));
    const std::string table = r.file("evlres");
    EXPECT_EQ(rows(table), 2000);
    EXPECT_EQ(last_row(table), " 16.9915 1");
}

TEST(Grid, CountsOfSmallGrids) {
    struct Case {
        std::vector<std::string> x;
        int points;
    };
    const Case cases[] = {{{"0", "1", "0.1"}, 11}, {{"0", "0.3", "0.1"}, 3}, {{"0", "1", "0"}, 0},
                          {{"1", "0", "0.1"}, 0},  {{"0", "0", "0.1"}, 1},   {{"0", "1", "nan"}, 0},
                          {{"0", "1e300", "1e-300"}, 0}};
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-x", c.x[0], c.x[1], c.x[2]};
        const tool::Result r = tool::run(args, input("2 1\n0 1\n0 1\n"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(rows(r.file("evlres")), c.points) << c.x[0] << " " << c.x[1] << " " << c.x[2];
    }
}

TEST(Grid, FourthAbscissaOfTenthsIsWrittenAs0point3) {
    const tool::Result r = tool::run({"-x", "0", "1", "0.1"}, input("2 1\n0 1\n0 1\n"));
    std::istringstream in(r.file("evlres"));
    std::string row;
    for (int i = 0; i < 4; ++i) std::getline(in, row);
    EXPECT_EQ(row, " 0.3 0.3 1");
}

TEST(Abscissae, EveryNumberOfTheFileIsAPoint) {
    for (int count : {1999, 2000, 5000}) {
        std::string xs;
        std::string expected;
        for (int i = 0; i < count; ++i) {
            const double x = (i % 7) * 0.125 - 0.25 * (i % 3);  // back and forth, outside [0, 1] too
            xs += std::to_string(x) + (i % 10 == 9 ? "\n" : " ");
            expected += g16(std::stod(std::to_string(x))) + g16(std::stod(std::to_string(x))) + " 1\n";
        }
        const tool::Result r = tool::run({"-f", "xs", "line.spl"}, with_files({{"xs", xs}, {"line.spl", "2 1\n0 1\n0 1\n"}}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.file("evlres"), expected) << count;
    }
}

TEST(Outputs, FileNamesOfAnyLength) {
    const std::string name = std::string(200, 'd') + "/" + std::string(200, 's');  // 401 characters
    tool::Result r = tool::run({name + ".spl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\n cannot open " + name + ".spl\n");
    tool::Options options;
    options.seed = tool::fs::temp_directory_path() / ("splinescan-long-" + std::to_string(getpid()));
    tool::fs::create_directories(options.seed / std::string(200, 'd'));
    tool::write_file(options.seed / name, "2 1\n0 1\n0 1\n");
    r = tool::run({"-x", "0", "1", "0.5", name}, options);
    tool::fs::remove_all(options.seed);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.file("evlres"), " 0 0 1\n 0.5 0.5 1\n 1 1 1\n");
}

// A long report into a pipe: every line arrives as into a file, and the
// pipe is widened to 1 MB where the system allows it (the run then waits on
// its reader every 1 MB instead of every 64 KB).
TEST(Outputs, LongReportThroughAPipe) {
    // S zigzags 0, 1, 0, 1, ... over 5000 pieces: 5000 crossings of 0.5, about 190 KB of lines.
    std::ostringstream spline;
    spline << "2 5000\n";
    for (int i = 0; i <= 5000; ++i) spline << i << (i < 5000 ? ' ' : '\n');
    for (int i = 0; i <= 5000; ++i) spline << (i % 2) << (i < 5000 ? ' ' : '\n');
    tool::Options options = with_files({{"zigzag.spl", spline.str()}});
    const std::vector<std::string> args = {"--exact", "-v", "0.5", "zigzag.spl"};
    const tool::Result to_file = tool::run(args, options);
    options.stdout_pipe = true;
    const tool::Result to_pipe = tool::run(args, options);
    ASSERT_EQ(to_file.status, 0);
    EXPECT_EQ(rows(to_file.out), 5000);
    EXPECT_EQ(to_pipe.status, 0);
    EXPECT_EQ(to_pipe.out, to_file.out);
    // Whether this user may have pipes of 1 MB at all.
    int probe[2];
    ASSERT_EQ(pipe(probe), 0);
    const bool allowed = fcntl(probe[0], F_SETPIPE_SZ, 1 << 20) >= (1 << 20);
    close(probe[0]);
    close(probe[1]);
    if (allowed) {
        EXPECT_GE(to_pipe.stdout_pipe_size, 1 << 20);
    }
}

TEST(Outputs, SecondPassWritesNoRows) {
    // -h on S = 26 - (x-5)^2: the evlres rows are those of the first pass only.
    const tool::Result r = tool::run({"-h", "peak.spl"}, with_files({{"peak.spl", "3 1\n0 10\n1 51 1\n"}}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(rows(r.file("evlres")), 2001);
    EXPECT_EQ(r.file("evlfour"), "");
}

// A failed write is reported when its stream is closed, and the run ends with
// status 1 after going to its end.
TEST(WriteErrors, EveryFailedStreamIsReported) {
    struct Case {
        std::string link;  // output file made a link to /dev/full ("" none)
        bool stdout_full;
        bool stdout_pipe;
        std::vector<std::string> args;
        std::string message;
    };
    const std::string line = "2 1\n0 1\n0 1\n";
    const Case cases[] = {
        {"evlres", false, false, {"-x", "0", "1", "0.5"}, "splinescan: cannot write evlres: No space left on device\n"},
        {"evlsum", false, false, {"-a"}, "splinescan: cannot write evlsum: No space left on device\n"},
        {"evlfour", false, false, {"-F", "0", "1", "0.5"}, "splinescan: cannot write evlfour: No space left on device\n"},
        {"", true, false, {"-a"}, "splinescan: cannot write standard output: No space left on device\n"},
        {"", false, true, {"-a"}, "splinescan: cannot write standard output: Broken pipe\n"},
    };
    for (const Case& c : cases) {
        tool::Options options;
        options.stdin_text = line;
        if (!c.link.empty()) options.links[c.link] = "/dev/full";
        if (c.stdout_full) options.stdout_path = "/dev/full";
        options.stdout_closed_pipe = c.stdout_pipe;
        const tool::Result r = tool::run(c.args, options);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, c.message);
        if (c.link == "evlsum") {
            EXPECT_EQ(r.out, " area...[ x = 0 \tx = 1 ]  \tA = 0.5\n");  // the console still has its line
        }
    }
    // A file that cannot be created is no write error: status 0.
    tool::Options options;
    options.stdin_text = line;
    options.files["evlfour/.keep"] = "";
    const tool::Result r = tool::run({"-F", "0", "1", "0.5"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n....Cannot open writefile....\n");
    EXPECT_EQ(r.err, "splinescan: warning: cannot create evlfour: Is a directory; the run goes on without it\n");
}

// The pass keeps nothing per grid point: a million points need no more
// memory than a thousand (8 bytes a point would be 8 MB more).  On several
// threads the rows wait in a ring of blocks whose size is set by the thread
// count, not by the grid: it is full from a few thousand rows per thread on.
TEST(Memory, DoesNotGrowWithTheGrid) {
    auto peak_kb = [](const char* step, const char* threads) {
        tool::Options options;
        options.stdin_text = "4 3\n0 1 2 3\n1 2 0 3 1 2\n";
        options.links["evlres"] = "/dev/null";
        const tool::Result r = tool::run({"-x", "0", "3", step, "-e", "-v", "1.5", "--threads", threads}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.max_rss_kb;
    };
    long small = peak_kb("3e-3", "1");  // 1 001 points
    long large = peak_kb("3e-6", "1");  // 1 000 001 points
    EXPECT_LT(large - small, 2048) << small << " kB for 1e3 points, " << large << " kB for 1e6, one thread";
    small = peak_kb("3e-6", "8");  // the ring full
    large = peak_kb("1e-6", "8");  // 3 000 001 points
    EXPECT_LT(large - small, 2048) << small << " kB for 1e6 points, " << large << " kB for 3e6, 8 threads";
    small = peak_kb("3e-4", "8");  // 10 001 points
    EXPECT_LT(large - small, 64 * 1024) << small << " kB for 1e4 points, " << large << " kB for 3e6, 8 threads";
}

// Memory that runs out while the input is read is reported, with status 1.
// The run's address space is limited to what a small run needs (found by
// trying) plus a few megabytes.
TEST(Memory, RunningOutWhileReadingIsReported) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limits here";
#endif
    tool::Options small;
    small.stdin_text = "2 1\n0 1\n0 1\n";
    long base_kb = 0;
    for (long kb = 4096; kb <= 512 * 1024 && base_kb == 0; kb += 2048) {
        small.address_space_kb = kb;
        if (tool::run({"-a"}, small).status == 0) base_kb = kb;
    }
    ASSERT_GT(base_kb, 0);

    // Order 23 and 2,000,000 pieces: 32 MB for the breakpoints and coefficients.
    tool::Options spline;
    spline.stdin_text = "23 2000000\n";
    spline.address_space_kb = base_kb + 8 * 1024;
    tool::Result r = tool::run({"-a"}, spline);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "splinescan: out of memory reading the spline (2 numbers so far)\n");

    // Two million abscissae: the table outgrows 16 MB on the way.
    std::string xs;
    for (int i = 0; i < 2000000; ++i) xs += "0.5\n";
    tool::Options abscissae = with_files({{"s", small.stdin_text}, {"xs", xs}});
    abscissae.address_space_kb = base_kb + 16 * 1024;
    r = tool::run({"-a", "-f", "xs", "s"}, abscissae);
    EXPECT_EQ(r.status, 1);
    const std::string head = "splinescan: out of memory reading the abscissa file (", tail = " numbers so far)\n";
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    EXPECT_GT(r.err.size(), head.size() + tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), tail.size())), tail) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(Input, MillionPieces) {
    // S(x) = x on a million pieces of [0, 1e6]: order 2 with coefficients at the breakpoints.
    std::string text = "2 1000000\n";
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i <= 1000000; ++i) text += std::to_string(i) + (i % 16 == 15 ? "\n" : " ");
    const tool::Result r = tool::run({"-a", "-x", "0.5", "999999.5", "999999", "s"}, with_files({{"s", text}}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, " area...[ x = 0.5 \tx = 1e+06 ]  \tA = 5e+11\n");  // 999999.5 in %g
    EXPECT_EQ(r.file("evlres"), " 0.5 0.5 1\n 999999.5 999999.5 1\n");
}

// --peaks and --min-prominence on the command line: the table file and its
// header, the threshold taking effect, and a value that is not a number.
TEST(Peaks, OptionsOnTheCommandLine) {
    // The piecewise linear curve through (0,0) (1,2) (2,1) (3,3) (4,0): peaks of prominence 1 and 3;
    // the second has the baseline 0 and S = 1.5 at 2.25 and 3.5.
    const std::string zigzag = "2 4\n0 1 2 3 4\n0 2 1 3 0\n";
    tool::Result r = tool::run({"--peaks", "-x", "0", "4", "1", "s"}, with_files({{"s", zigzag}}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, " peak...: x = 1 \tS(x) = 2 \tprominence = 1 \tFWHM = 1\n"
                     " peak...: x = 3 \tS(x) = 3 \tprominence = 3 \tFWHM = 1.25\n");
    const std::string table = r.file("evlpeaks");
    EXPECT_EQ(table.substr(0, table.find('\n')).rfind("x\tS\tprominence\tleft_base\tright_base\t", 0), 0u) << table;
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3);
    r = tool::run({"--peaks", "--min-prominence=1.5", "-x", "0", "4", "1", "s"}, with_files({{"s", zigzag}}));
    EXPECT_EQ(r.out, " peak...: x = 3 \tS(x) = 3 \tprominence = 3 \tFWHM = 1.25\n");
    r = tool::run({"--peaks", "--min-prominence", "x", "s"}, with_files({{"s", zigzag}}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "splinescan: --min-prominence x: give a number, the smallest prominence of a peak in the table\n");
    EXPECT_FALSE(r.has("evlpeaks"));
    // Without --peaks there is no table.
    EXPECT_FALSE(tool::run({"-e", "s"}, with_files({{"s", zigzag}})).has("evlpeaks"));
}
