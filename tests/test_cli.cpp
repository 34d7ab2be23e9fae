// Whole runs whose outputs are too large for golden files: grid counts,
// abscissa files of thousands of numbers, the default grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
        const tool::Result r = tool::run(args, input(tool::kLine));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(rows(r.file("evlres")), c.points) << c.x[0] << " " << c.x[1] << " " << c.x[2];
    }
}

TEST(Grid, FourthAbscissaOfTenthsIsWrittenAs0point3) {
    const tool::Result r = tool::run({"-x", "0", "1", "0.1"}, input(tool::kLine));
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
        const tool::Result r = tool::run({"-f", "xs", "line.spl"}, with_files({{"xs", xs}, {"line.spl", tool::kLine}}));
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
    tool::write_file(options.seed / name, tool::kLine);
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
    const Case cases[] = {
        {"evlres", false, false, {"-x", "0", "1", "0.5"}, "splinescan: cannot write evlres: No space left on device\n"},
        {"evlsum", false, false, {"-a"}, "splinescan: cannot write evlsum: No space left on device\n"},
        {"evlfour", false, false, {"-F", "0", "1", "0.5"}, "splinescan: cannot write evlfour: No space left on device\n"},
        {"", true, false, {"-a"}, "splinescan: cannot write standard output: No space left on device\n"},
        {"", false, true, {"-a"}, "splinescan: cannot write standard output: Broken pipe\n"},
    };
    for (const Case& c : cases) {
        tool::Options options;
        options.stdin_text = tool::kLine;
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
    options.stdin_text = tool::kLine;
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
    small.stdin_text = tool::kLine;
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

// The piecewise linear curve through (0,0) (1,2) (2,1) (3,3) (4,0): peaks of
// prominence 1 and 3; the second has the baseline 0 and S = 1.5 at 2.25 and 3.5.
const std::string kZigzag = "2 4\n0 1 2 3 4\n0 2 1 3 0\n";

// --peaks and --min-prominence on the command line: the table file and its
// header, the threshold taking effect, and a value that is not a number.
TEST(Peaks, OptionsOnTheCommandLine) {
    tool::Result r = tool::run({"--peaks", "-x", "0", "4", "1", "s"}, with_files({{"s", kZigzag}}));
    EXPECT_EQ(r.status, 0) << r.err;
    // One cluster over the baseline 0, split at the valley (2, 1): the first
    // peak's FWHM from 0.5 to the valley, its area 1 + 1.5.
    EXPECT_EQ(r.out, " peak...: x = 1 \tS(x) = 2 \tprominence = 1 \tFWHM = 1.5 \tarea = 2.5 on [0, 2]\n"
                     " peak...: x = 3 \tS(x) = 3 \tprominence = 3 \tFWHM = 1.25 \tarea = 3.5 on [2, 4]\n");
    const std::string table = r.file("evlpeaks");
    EXPECT_EQ(table.substr(0, table.find('\n')).rfind("x\tS\tprominence\tleft_base\tright_base\t", 0), 0u) << table;
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3);
    r = tool::run({"--peaks", "--min-prominence=1.5", "-x", "0", "4", "1", "s"}, with_files({{"s", kZigzag}}));
    EXPECT_EQ(r.out, " peak...: x = 3 \tS(x) = 3 \tprominence = 3 \tFWHM = 1.25 \tarea = 6 on [0, 4]\n");
    r = tool::run({"--peaks", "--min-prominence", "x", "s"}, with_files({{"s", kZigzag}}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "splinescan: --min-prominence x: give a number, the smallest prominence of a peak in the table\n");
    EXPECT_FALSE(r.has("evlpeaks"));
    // Without --peaks there is no table.
    EXPECT_FALSE(tool::run({"-e", "s"}, with_files({{"s", kZigzag}})).has("evlpeaks"));
    // The split's options: a value that is none is refused, naming it.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--split", "tangent"}, "--split tangent: give drop, valley, skim or bases"},
        {{"--skim-ratio", "-1"}, "--skim-ratio -1: give a number of 0 or more, the largest height of a skimmed peak as a fraction of its neighbour's"},
        {{"--window=0"}, "--window 0: give a positive number, the farthest a limit may lie from its apex"},
        {{"--min-height", "nan"}, "--min-height nan: give a number, the smallest height of a peak above its baseline"},
        {{"--min-distance", "1x"}, "--min-distance 1x: give a number of 0 or more, the least distance between two apexes"},
        {{"--min-width", "-0.5"}, "--min-width -0.5: give a number of 0 or more, the smallest FWHM of a peak"},
    };
    for (const auto& [bad, message] : refused) {
        std::vector<std::string> args = {"--peaks"};
        args.insert(args.end(), bad.begin(), bad.end());
        args.push_back("s");
        r = tool::run(args, with_files({{"s", kZigzag}}));
        EXPECT_EQ(r.status, 2) << message;
        EXPECT_EQ(r.err, "splinescan: " + message + "\n");
        EXPECT_FALSE(r.has("evlpeaks"));
    }
    // --skim-ratio without --split skim does nothing, and says so.
    r = tool::run({"--peaks", "--skim-ratio", "0.2", "-x", "0", "4", "1", "s"}, with_files({{"s", kZigzag}}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "splinescan: warning: --skim-ratio 0.2 has no effect without --split skim\n");
}

// --peaks that finds no peak says so on standard error, with the least
// prominence asked for and how many peaks fell below it; the table file
// then holds its header alone.  --min-prominence without --peaks warns that
// it does nothing.
TEST(Peaks, NoPeakIsSaid) {
    struct Case {
        std::vector<std::string> args;
        std::string spline, warning;
    };
    const Case cases[] = {
        {{"--peaks", "--min-prominence", "5", "s"}, kZigzag,
         "--peaks: no peak of prominence 5 or more in the range from 0 to 4; 2 peaks of lower prominence left out "
         "(a smaller --min-prominence keeps them)"},
        {{"--peaks", "--min-prominence=2", "-x", "0", "2", "0.5", "s"}, kZigzag,  // only the peak at 1, of prominence 1
         "--peaks: no peak of prominence 2 or more in the range from 0 to 2; 1 peak of lower prominence left out "
         "(a smaller --min-prominence keeps it)"},
        {{"--peaks", "s"}, tool::kLine, "--peaks: no peak in the range from 0 to 1: S has no maximum inside it"},
        {{"--peaks", "--min-prominence", "0.5", "s"}, "3 1\n0 1\n1 0 1\n",  // (1 - x)^2 + x^2: a minimum only
         "--peaks: no peak of prominence 0.5 or more in the range from 0 to 1: S has no maximum inside it"},
        {{"--peaks", "s"}, "1 2\n0 1 2\n0 1\n",
         "--peaks: no peak in the range from 0 to 2: a spline of order 1 is piecewise constant and has no maximum to take for a peak"},
        {{"--min-prominence", "0.5", "-x", "0", "4", "1", "s"}, kZigzag,
         "--min-prominence 0.5 has no effect without --peaks; add --peaks for the peak table"},
        {{"--split", "skim", "-x", "0", "4", "1", "s"}, kZigzag,
         "--split skim has no effect without --peaks; add --peaks for the peak table"},
        // Heights 2 and 3 over the baseline 0 of the one cluster.
        {{"--peaks", "--min-height", "3.5", "s"}, kZigzag,
         "--peaks: no peak in the range from 0 to 4 is left by --min-distance, --min-height and --min-width: 2 peaks "
         "left out by them (smaller limits keep them)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--json", "j"});
        const tool::Result r = tool::run(args, with_files({{"s", c.spline}}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "splinescan: warning: " + c.warning + "\n");
        EXPECT_NE(r.file("j").find("\"warnings\": [\"" + c.warning + "\"]"), std::string::npos) << r.file("j");
        const bool peaks = c.args.front() == "--peaks";
        EXPECT_EQ(r.has("evlpeaks"), peaks);
        const std::string table = r.file("evlpeaks");
        if (peaks) {
            EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 1);  // the header
        }
    }
}

// --dips and the extras on the command line.  The zigzag's one dip at
// (2, 1): bases at the maxima (1, 2) and (3, 3), its continuum the line
// through them; C - S rises to 1.5 and falls back, so its FWHM is 1 (from
// 1.5 to 2.5), its area 1.5 and its equivalent width the integral of
// 1.5 t / (2 + t/2) and 1.5 (1 - t) / (2.5 + t/2) over [0, 1]: 18 ln 1.2 -
// 12 ln 1.25.  The columns of the extras come after the others, whose
// places stay; evldips only with --dips; the extras' options without their
// tables say so.
TEST(Dips, OptionsOnTheCommandLine) {
    tool::Result r = tool::run({"--dips", "-x", "0", "4", "1", "s"}, with_files({{"s", kZigzag}}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, " dip....: x = 2 \tS(x) = 1 \tdepth = 1 \tFWHM = 1 \tarea = 1.5 on [1, 3] \tEW = 0.604065\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.has("evlpeaks") && !r.file("evlpeaks").empty());
    std::string table = r.file("evldips");
    const std::string peaks_header = tool::run({"--peaks", "s"}, with_files({{"s", kZigzag}})).file("evlpeaks");
    std::string want = peaks_header.substr(0, peaks_header.find('\n'));
    want.replace(want.find("\tprominence\t"), 12, "\tdepth\t");
    want.replace(want.find("\theight\t"), 8, "\tcontinuum_depth\t");
    EXPECT_EQ(table.substr(0, table.find('\n')), want + "\tequivalent_width");
    const double ew = 18 * std::log(1.2) - 12 * std::log(1.25);
    const std::string row = table.substr(table.find('\n') + 1);
    EXPECT_NEAR(std::stod(row.substr(row.rfind('\t', row.size() - 2) + 1)), ew, 4e-15);
    // The peaks with the extras: their columns appended, the resolution of
    // the first to the second 1.18 (3 - 1) / (1.5 + 1.25) on its line.
    r = tool::run({"--peaks", "--shoulders", "--moments", "--merit", "-x", "0", "4", "1", "s"}, with_files({{"s", kZigzag}}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, " peak...: x = 1 \tS(x) = 2 \tprominence = 1 \tFWHM = 1.5 \tarea = 2.5 on [0, 2] \tRs = 0.858182\n"
                     " peak...: x = 3 \tS(x) = 3 \tprominence = 3 \tFWHM = 1.25 \tarea = 3.5 on [2, 4]\n");
    table = r.file("evlpeaks");
    EXPECT_EQ(table.substr(0, table.find('\n')),
              peaks_header.substr(0, peaks_header.find('\n')) +
                  "\tkind\tshoulders\tm0\tcentroid\tvariance\tskewness\texcess\tresolution\tplates\tretention_factor\t"
                  "selectivity\ttangent_left\ttangent_right\ttangent_width\tw4_4_left\tw4_4_right\tw4_4");
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3);
    EXPECT_FALSE(r.has("evldips"));
    // Refused values, and the options without what they act on.
    r = tool::run({"--peaks", "--merit", "--resolution", "x", "s"}, with_files({{"s", kZigzag}}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "splinescan: --resolution x: give half or tangent\n");
    r = tool::run({"--peaks", "--merit", "--t0=inf", "s"}, with_files({{"s", kZigzag}}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "splinescan: --t0 inf: give a finite number, the dead time in x units\n");
    r = tool::run({"--shoulders", "--moments", "--t0", "1", "--resolution", "tangent", "-x", "0", "4", "1", "s"}, with_files({{"s", kZigzag}}));
    EXPECT_EQ(r.status, 0);
    const std::string without = " has no effect without --peaks or --dips; add --peaks for the peak table or --dips for the dip table\n";
    EXPECT_EQ(r.err, "splinescan: warning: --shoulders" + without + "splinescan: warning: --moments" + without +
                         "splinescan: warning: --t0 1 has no effect without --merit; add --merit for the figures of merit\n"
                         "splinescan: warning: --resolution tangent has no effect without --merit; add --merit for the figures of merit\n");
    // The peak table's options act on the dip table alone too.
    r = tool::run({"--dips", "--min-prominence", "2", "-x", "0", "4", "1", "s"}, with_files({{"s", kZigzag}}));
    EXPECT_EQ(r.err, "splinescan: warning: --dips: no dip of depth 2 or more in the range from 0 to 4; 1 dip of lower depth left out "
                     "(a smaller --min-prominence keeps it)\n");
}

// A grid or a range beyond the breakpoints extrapolates the end pieces: a
// warning says which and by how much.  S = x on [0, 1] carried on is x, so
// the area over [2, 3] is 5/2.
TEST(Grid, BeyondTheBreakpointsIsSaidToBeExtrapolated) {
    struct Case {
        std::vector<std::string> args;
        std::string out, warning;  // warning "" for none
    };
    const std::string tail = "; S there is the polynomial of the ";
    const Case cases[] = {
        {{"-x", "2", "3", "0.5", "-a"}, " area...[ x = 2 \tx = 3 ]  \tA = 2.5\n",
         "-x 2 3 0.5: the grid from 2 to 3 reaches beyond the breakpoints 0 to 1, by 2 above the last" + tail + "last piece extrapolated"},
        {{"-x", "-1", "2", "0.5"}, "",
         "-x -1 2 0.5: the grid from -1 to 2 reaches beyond the breakpoints 0 to 1, by 1 below the first and by 1 above the last" +
             tail + "first and the last piece extrapolated"},
        // The grid's last point is 0.75, the area's range goes to 1.5.
        {{"-x", "0", "1.5", "0.75", "-a"}, " area...[ x = 0 \tx = 1.5 ]  \tA = 1.125\n",
         "-x 0 1.5 0.75: the grid from 0 to 1.5 reaches beyond the breakpoints 0 to 1, by 0.5 above the last" + tail + "last piece extrapolated"},
        // No grid point, but the area is over [0, 3].
        {{"-x", "0", "3", "0", "-a"}, " area...[ x = 0 \tx = 3 ]  \tA = 4.5\n",
         "-x 0 3 0: the range from 0 to 3 reaches beyond the breakpoints 0 to 1, by 2 above the last" + tail + "last piece extrapolated"},
        {{"-f", "xs"}, "",
         "xs: the abscissae from -0.5 to 0.5 reach beyond the breakpoints 0 to 1, by 0.5 below the first" + tail + "first piece extrapolated"},
        {{"-x", "0", "1", "0.1", "-a"}, " area...[ x = 0 \tx = 1 ]  \tA = 0.5\n", ""},
        {{"-x", "1", "0.25", "-0.25", "-a"}, " area...[ x = 1 \tx = 0.25 ]  \tA = -0.46875\n", ""},
    };
    for (const Case& c : cases) {
        tool::Options options = input(tool::kLine);
        options.files["xs"] = "0.5 -0.5\n";
        const tool::Result r = tool::run(c.args, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        // The zero step has its own warning first.
        const std::string no_point = c.args.size() > 3 && c.args[3] == "0" ? r.err.substr(0, r.err.find('\n') + 1) : "";
        EXPECT_EQ(r.err, no_point + (c.warning.empty() ? "" : "splinescan: warning: " + c.warning + "\n"));
    }
    // (70 - 1) * 0.01 + 0 is 0.7000000000000001: a grid point rounded past
    // the last breakpoint is no extrapolation.
    const tool::Result r = tool::run({"-x", "0", "0.7", "0.01"}, input("2 1\n0 0.7\n0 1\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(last_row(r.file("evlres")).substr(0, 19), " 0.7000000000000001");
    EXPECT_EQ(r.err, "");
}

// A table of more peaks (or dips) than are prepared at a time comes out
// whole and in order: the zigzag of 40000 pieces has its 20000 peaks at the odd
// integers, each of height 1 over its valleys at 0 (its own cluster on the
// baseline 0), half height at x -+ 0.5 and the area of a triangle of base 2.
TEST(Peaks, ManyPeaksComeOutInOrder) {
    const int pieces = 40000;
    std::string zig = "2 " + std::to_string(pieces) + "\n";
    for (int i = 0; i <= pieces; ++i) zig += std::to_string(i) + (i < pieces ? " " : "\n");
    for (int i = 0; i <= pieces; ++i) zig += std::string(i % 2 ? "1" : "0") + (i < pieces ? " " : "\n");
    std::string expected;
    for (int m = 1; m < pieces; m += 2)
        expected += " peak...: x = " + std::to_string(m) + " \tS(x) = 1 \tprominence = 1 \tFWHM = 1 \tarea = 1 on [" +
                    std::to_string(m - 1) + ", " + std::to_string(m + 1) + "]\n";
    for (const char* threads : {"1", "4"}) {
        const tool::Result r = tool::run({"--peaks", "--threads", threads, "zig.spl"}, with_files({{"zig.spl", zig}}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == expected) << threads << " threads: " << r.out.size() << " bytes of report, " << expected.size()
                                       << " expected";
        const std::string table = r.file("evlpeaks");
        std::istringstream in(table);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line.rfind("x\tS\tprominence\t", 0), 0u);
        int m = 1;
        for (; std::getline(in, line); m += 2) {
            ASSERT_EQ(line.substr(0, line.find('\t')), std::to_string(m)) << threads << " threads, row " << (m + 1) / 2;
        }
        EXPECT_EQ(m, pieces + 1) << threads << " threads";
    }
    // Its 19999 dips, at the even integers inside, each 1 deep under the
    // continuum 1 between the apexes beside it: area 1, equivalent width 1.
    std::string dips;
    for (int m = 2; m < pieces; m += 2)
        dips += " dip....: x = " + std::to_string(m) + " \tS(x) = 0 \tdepth = 1 \tFWHM = 1 \tarea = 1 on [" +
                std::to_string(m - 1) + ", " + std::to_string(m + 1) + "] \tEW = 1\n";
    for (const char* threads : {"1", "4"}) {
        const tool::Result r = tool::run({"--dips", "--threads", threads, "zig.spl"}, with_files({{"zig.spl", zig}}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == dips) << threads << " threads: " << r.out.size() << " bytes of report, " << dips.size() << " expected";
        const std::string table = r.file("evldips");
        EXPECT_EQ(table.rfind("x\tS\tdepth\t", 0), 0u);
        EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 20000) << threads << " threads";
    }
}

// A thread of the peak table that the system cannot start (here: no address
// space for its stack) leaves its part to this thread: the outputs are those
// of one thread, where such a run once ended in std::terminate (status 134).
// Nor may the stacks of the threads that did start take the address space
// the parts then allocate (a run once ended out of memory with two or three
// stacks of 8 MB taking the last of it): the limits above the least one
// thread needs step through a stack's size.
// The zigzag of 8000 pieces has 4000 peaks: 15 parts for 15 threads.
TEST(Memory, PeakTableWithoutThreadsToBeHad) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limits here";
#endif
    std::string zig = "2 8000\n";
    for (int i = 0; i <= 8000; ++i) zig += std::to_string(i) + (i < 8000 ? " " : "\n");
    for (int i = 0; i <= 8000; ++i) zig += std::string(i % 2 ? "1" : "0") + (i < 8000 ? " " : "\n");
    const tool::Result one = tool::run({"--peaks", "--threads", "1", "zig8k.spl"}, with_files({{"zig8k.spl", zig}}));
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string table = one.file("evlpeaks");
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 4001);
    long base_kb = 0;
    tool::Options limited = with_files({{"zig8k.spl", zig}});
    for (long kb = 4096; kb <= 512 * 1024 && base_kb == 0; kb += 2048) {
        limited.address_space_kb = kb;
        if (tool::run({"--peaks", "--threads", "1", "zig8k.spl"}, limited).status == 0) base_kb = kb;
    }
    ASSERT_GT(base_kb, 0);
    // Room for two to four thread stacks of 8 MB, not for fourteen.
    for (const long extra_mb : {24, 26, 28, 30}) {
        limited.address_space_kb = base_kb + extra_mb * 1024;
        const tool::Result r = tool::run({"--peaks", "--threads", "15", "zig8k.spl"}, limited);
        EXPECT_EQ(r.status, 0) << "+" << extra_mb << " MB: " << r.err;
        EXPECT_EQ(r.err, "") << "+" << extra_mb << " MB";
        EXPECT_EQ(r.out, one.out) << "+" << extra_mb << " MB";
        EXPECT_EQ(r.file("evlpeaks"), table) << "+" << extra_mb << " MB";
    }
}
