// Whole runs around the analysis: help and version, the output folder, the
// folder lock, interruption by a signal, the hint at a terminal, the reasons
// an empty grid is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sstream>

#include "tool.h"

namespace {

tool::Options with_stdin(const std::string& text) {
    tool::Options options;
    options.stdin_text = text;
    return options;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(Help, AnsweredBeforeAnythingIsOpenedAndNamesEveryOption) {
    // A file that does not exist after it: --help still wins, nothing is created.
    const tool::Result r = tool::run({"-x", "0", "1", "0.5", "--help", "missing.spl"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("Usage: splinescan [flags] [SPLINE]\n", 0), 0u) << r.out;
    for (const char* option : {"-a", "-b B", "-e", "-f FILE", "-F F1 F2 F3", "-h", "-i", "-v V", "-x X1 X2 D", "--help",
                               "--version", "--output-dir DIR", "--json FILE", "--threads N", "--full-precision", "evlres", "evlsum",
                               "evlfour"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    for (const char* name : {"evlres", "evlsum", "evlfour"}) EXPECT_FALSE(r.has(name)) << name;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
}

TEST(OutputFolder, SameBytesAsARunMadeInsideIt) {
    const std::vector<std::string> flags = {"-e", "-i", "-a", "-h", "-F", "0", "1", "0.25", "-x", "0", "8", "0.01"};
    tool::Options options;
    options.seed = tool::fs::path(CASES_DIR) / ".." / ".." / "examples";
    std::vector<std::string> inside = flags;
    inside.push_back("peak.spl");
    const tool::Result plain = tool::run(inside, options);
    ASSERT_EQ(plain.status, 0);
    const std::string evlres = plain.file("evlres"), evlsum = plain.file("evlsum"), evlfour = plain.file("evlfour");
    for (const std::vector<std::string>& dir_args : {std::vector<std::string>{"--output-dir", "out"},
                                                     std::vector<std::string>{"--output-dir=out/"}}) {
        std::vector<std::string> args = dir_args;
        args.insert(args.end(), inside.begin(), inside.end());
        const tool::Result r = tool::run(args, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(r.file("out/evlres"), evlres);
        EXPECT_EQ(r.file("out/evlsum"), evlsum);
        EXPECT_EQ(r.file("out/evlfour"), evlfour);
        EXPECT_FALSE(r.has("evlres"));
    }
}

TEST(OutputFolder, ThatCannotBeCreatedTouchesNothing) {
    struct Case {
        std::string dir, message;
    };
    const Case cases[] = {
        {"no/such/parent", "splinescan: cannot create the output folder no/such/parent: No such file or directory\n"},
        {"line.spl", "splinescan: cannot create the output folder line.spl: Not a directory\n"},
    };
    for (const Case& c : cases) {
        tool::Options options;
        options.files["line.spl"] = tool::kLine;
        const tool::Result r = tool::run({"-a", "--output-dir", c.dir, "line.spl"}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(r.has("evlres"));
        EXPECT_EQ(r.file("line.spl"), tool::kLine);
    }
}

TEST(OutputFolder, LongOptionsWithoutValuesAreRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--output-dir"}, "splinescan: --output-dir needs a value (DIR)\n"},
        {{"--json="}, "splinescan: --json needs a value (FILE)\n"},
        {{"--threads", "0"}, "splinescan: --threads 0: give a whole number of threads from 1 to 1024\n"},
        {{"--threads=2x"}, "splinescan: --threads 2x: give a whole number of threads from 1 to 1024\n"},
    };
    for (const Case& c : cases) {
        const tool::Result r = tool::run(c.args, with_stdin(tool::kLine));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(r.has("evlres"));
    }
}

// Two runs writing one folder would interleave their rows: while another
// process holds the folder's lock a run is refused at once, touching nothing.
TEST(Lock, SecondRunInTheSameFolderIsRefused) {
    tool::Options options = with_stdin(tool::kLine);
    options.lock_dir = true;
    options.files["evlres"] = "earlier rows\n";
    const tool::Result r = tool::run({"-a"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "splinescan: another splinescan run is writing its outputs in this folder; wait for it or use another folder\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.file("evlres"), "earlier rows\n");
    EXPECT_FALSE(r.has("evlsum"));
}

// Stopped by SIGTERM, SIGINT or SIGHUP during a long pass: the event found early is
// on standard output and in evlsum, evlres ends with a whole row, the status
// is 128 + the signal.
TEST(Interrupt, KeepsWhatWasFound) {
    struct Case {
        int signal;
        const char* name;
    };
    for (const Case c : {Case{SIGTERM, "SIGTERM"}, Case{SIGINT, "SIGINT"}, Case{SIGHUP, "SIGHUP"}}) {
        tool::Options options;
        options.seed = tool::fs::path(CASES_DIR) / ".." / ".." / "examples";
        options.signal = c.signal;
        options.signal_after_ms = 1500;
        // About 10^9 points: the pass is far from its end when the signal comes,
        // and the maximum at 4 is the 101st point, found at once however busy
        // the machine.
        const tool::Result r =
            tool::run({"-e", "-x", "3.99999", "100", "1e-7", "peak.spl", "--threads", "2", "--json", "s.json"}, options);
        EXPECT_EQ(r.status, 128 + c.signal) << r.err;
        // Found in the first half second, the line was out long before the signal.
        EXPECT_EQ(r.out_before_signal, " max....: x = 4 \tS(x) = 8\n");
        EXPECT_EQ(r.evlsum_before_signal, r.out_before_signal);
        EXPECT_EQ(r.out, " max....: x = 4 \tS(x) = 8\n");
        EXPECT_EQ(r.file("evlsum"), r.out);
        const std::string rows = r.file("evlres");
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.back(), '\n');
        const std::string last = rows.substr(rows.rfind('\n', rows.size() - 2) + 1);
        std::istringstream numbers(last);
        int count = 0;
        for (double v; numbers >> v;) ++count;
        EXPECT_EQ(count, 5) << last;  // x and four values: a whole row
        // After the warning that the grid reaches beyond the last breakpoint (8).
        EXPECT_EQ(r.err.rfind("splinescan: warning: -x 3.99999 100 1e-7: the grid from 3.99999 to ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(std::string("\nsplinescan: interrupted by ") + c.name + " in the first pass after "), std::string::npos) << r.err;
        EXPECT_TRUE(ends_with(r.err, " grid points; the outputs hold what was found until then\n")) << r.err;
        // The summary too holds what was found, and says the run was stopped.
        const std::string summary = r.file("s.json");
        EXPECT_NE(summary.find("\"status\": " + std::to_string(128 + c.signal)), std::string::npos) << summary;
        EXPECT_NE(summary.find("{\"pass\": 1, \"kind\": \"maximum\", \"x\": 4, \"S\": 8}"), std::string::npos) << summary;
        EXPECT_NE(summary.find(std::string("\"interrupted\": {\"signal\": \"") + c.name + "\", \"step\": \"first_pass\""),
                  std::string::npos) << summary;
    }
}

// The number in text right after `before`, -1 when before is not there.
long long number_after(const std::string& text, const std::string& before) {
    const std::size_t at = text.find(before);
    return at == std::string::npos ? -1 : std::stoll(text.substr(at + before.size()));
}

// Stopped in the Fourier table, which would take minutes: the run ends
// within moments, the lines found before it (the area among them) are on
// standard output and in evlsum, evlres is whole, evlfour holds whole rows,
// the first ones of the table, and the message and the summary say how many.
TEST(Interrupt, StopsTheFourierTableAtARow) {
    const std::string found = " max....: x = 4 \tS(x) = 8\n min....: x = 8 \tS(x) = 1\n area...[ x = 0 \tx = 8 ]  \tA = 28.3\n";
    tool::Options plain;
    plain.seed = tool::fs::path(CASES_DIR) / ".." / ".." / "examples";
    // The first rows of the table: the thousandth addition of 0.001 passes 1.
    const std::string head = tool::run({"-F", "0", "1", "0.001", "peak.spl"}, plain).file("evlfour");
    ASSERT_EQ(std::count(head.begin(), head.end(), '\n'), 1000);
    struct Case {
        const char* threads;
        bool evlfour_to_null;  // evlfour is a link to /dev/null: the table costs no disk
    };
    for (const Case c : {Case{"1", true}, Case{"1", false}, Case{"4", false}}) {
        tool::Options options = plain;
        if (c.evlfour_to_null) options.links["evlfour"] = "/dev/null";
        options.signal = SIGTERM;
        options.signal_when_evlsum_has = " area...";  // the table starts right after the area line
        options.signal_after_ms = 200;
        // 10^7 rows: far more than a run makes in the moments the signal takes.
        const tool::Result r = tool::run({"--threads", c.threads, "-F", "0", "1e4", "0.001", "-a", "-e", "-h", "--json", "s.json", "peak.spl"}, options);
        const std::string where = std::string("threads ") + c.threads + (c.evlfour_to_null ? ", evlfour to /dev/null" : "");
        EXPECT_EQ(r.status, 143) << where << ": " << r.err;
        EXPECT_LT(r.exit_after_signal_ms, 5000) << where;
        EXPECT_EQ(r.out, found) << where;
        EXPECT_EQ(r.file("evlsum"), found) << where;
        const std::string rows = r.file("evlres");
        EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 2001) << where;
        const long long done = number_after(r.err, "splinescan: interrupted by SIGTERM in the Fourier table after ");
        ASSERT_GE(done, 0) << where << ": " << r.err;
        EXPECT_LT(done, 10000001) << where;
        EXPECT_TRUE(ends_with(r.err, " rows; the outputs hold what was found until then\n")) << r.err;
        if (!c.evlfour_to_null) {
            const std::string table = r.file("evlfour");
            EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), done) << where;
            ASSERT_FALSE(table.empty());
            EXPECT_EQ(table.back(), '\n') << where;
            const std::size_t common = std::min(table.size(), head.size());
            const std::size_t last_row = table.substr(0, common).rfind('\n', common - 1) + 1;  // whole rows of both
            EXPECT_EQ(table.substr(0, last_row), head.substr(0, last_row)) << where;
        }
        const std::string summary = r.file("s.json");
        EXPECT_NE(summary.find("\"status\": 143,"), std::string::npos) << summary;
        EXPECT_NE(summary.find("\"area\": {\"xmin\": 0, \"xmax\": 8, \"A\": 28.299999999999997}"), std::string::npos) << summary;
        EXPECT_NE(summary.find("\"fourier\": {\"file\": \"evlfour\", \"rows\": " + std::to_string(done) + ", \"precision\": \"%g\"}"),
                  std::string::npos) << summary;
        EXPECT_NE(summary.find("\"interrupted\": {\"signal\": \"SIGTERM\", \"step\": \"fourier\", \"points_done\": 2001, \"points\": 2001, \"rows_done\": " +
                               std::to_string(done) + "}"),
                  std::string::npos) << summary;
        EXPECT_EQ(summary.find("\"extrema\""), std::string::npos) << "the count comes after the table: " << summary;
    }
}

// Stopped in the half-width pass: the lines of the first pass and the half
// height are out, the half-width points found before the stop follow, and
// the message and the summary name the pass and the points it finished.
TEST(Interrupt, StopsTheHalfWidthPassAtAGridPoint) {
    tool::Options options;
    options.seed = tool::fs::path(CASES_DIR) / ".." / ".." / "examples";
    options.links["evlres"] = ".";  // not creatable: both passes only evaluate, about as fast
    options.signal = SIGINT;
    options.signal_when_evlsum_has = " 1/2hght";
    const int points = 50000001;  // 0 to 8 in steps of 1.6e-7
    const tool::Result r = tool::run({"-h", "--threads", "2", "-x", "0", "8", "1.6e-7", "--json", "s.json", "peak.spl"}, options);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_LT(r.exit_after_signal_ms, 5000);
    const std::string first =
        " max....: x = 4 \tS(x) = 8\n min....: x = 8 \tS(x) = 1\n xtremes: N = 2\n"
        " bckgrnd:\t\tS(x) = 1 (estimated level)\n 1/2hght:\t\tS(x) = 4.5 (estimated half-height)\n";
    ASSERT_EQ(r.out.rfind("\n....Cannot open writefile....\n" + first, 0), 0u) << r.out;
    EXPECT_EQ(r.file("evlsum").rfind(first, 0), 0u);
    const long long done = number_after(r.err, "splinescan: interrupted by SIGINT in the half-width pass after ");
    ASSERT_GE(done, 0) << r.err;
    EXPECT_LT(done, points);
    EXPECT_NE(r.err.find(" of " + std::to_string(points) + " grid points; the outputs hold what was found until then\n"), std::string::npos) << r.err;
    // The half-width points of the curve are at 2.62851 and 5.37149: those the
    // pass had reached, and no other line.
    const double reached = static_cast<double>(done - 1) * 1.6e-7;
    std::string after;
    if (reached > 2.62851) after += " 1/2w.pt: x = 2.62851 \tS(x) = 4.5\n";
    if (reached > 5.37149) after += " 1/2w.pt: x = 5.37149 \tS(x) = 4.5\n";
    EXPECT_EQ(r.file("evlsum"), first + after) << "reached x = " << reached;
    const std::string summary = r.file("s.json");
    EXPECT_NE(summary.find("\"interrupted\": {\"signal\": \"SIGINT\", \"step\": \"half_width_pass\", \"points_done\": " +
                           std::to_string(done) + ", \"points\": " + std::to_string(points) + "}"),
              std::string::npos) << summary;
    EXPECT_NE(summary.find("\"halfheight\": 4.5"), std::string::npos) << summary;
}

// A write error of another output still leaves the summary, with status 1.
TEST(Summary, WrittenAfterAWriteErrorOfAnotherOutput) {
    tool::Options options = with_stdin(tool::kLine);
    options.links["evlres"] = "/dev/full";
    const tool::Result r = tool::run({"-a", "--json", "s.json"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "splinescan: cannot write evlres: No space left on device\n");
    const std::string summary = r.file("s.json");
    EXPECT_NE(summary.find("\"status\": 1,"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"area\": {\"xmin\": 0, \"xmax\": 1, \"A\": 0.5}"), std::string::npos) << summary;
}

TEST(Terminal, HintBeforeReadingTheSplineFromIt) {
    tool::Options options = with_stdin(tool::kLine);
    options.stdin_terminal = true;
    const tool::Result r = tool::run({"-a"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "splinescan: reading the spline from standard input (end it with Ctrl-D; splinescan --help for usage)\n");
    EXPECT_EQ(r.out, " area...[ x = 0 \tx = 1 ]  \tA = 0.5\n");
    // Not a terminal: no hint.
    EXPECT_EQ(tool::run({"-a"}, with_stdin(tool::kLine)).err, "");
}

TEST(Grid, EmptyGridIsExplained) {
    struct Case {
        std::vector<std::string> x;
        std::string why;
    };
    const Case cases[] = {
        {{"0", "1", "0"}, "the step is zero"},
        {{"0", "1", "-0.1"}, "the step has the wrong sign for the range"},
        {{"1", "0", "0.1"}, "the step has the wrong sign for the range"},
        {{"0", "1e300", "1e-300"}, "it would have more than 2147483647 points"},
        {{"0", "nan", "1"}, "a value is not a number"},
        {{"inf", "inf", "1"}, "the range X2 - X1 is not a number"},
        {{"-inf", "-inf", "-1"}, "the range X2 - X1 is not a number"},
        {{"0", "inf", "1"}, "the range X2 - X1 is not finite"},
        {{"-inf", "0", "1e300"}, "the range X2 - X1 is not finite"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-x", c.x[0], c.x[1], c.x[2]};
        const tool::Result r = tool::run(args, with_stdin(tool::kLine));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.file("evlres"), "");
        EXPECT_EQ(r.err, "splinescan: warning: -x " + c.x[0] + " " + c.x[1] + " " + c.x[2] + ": the grid has no point: " +
                             c.why + "; give X1 X2 D with a step of the sign of X2 - X1 that divides the range into fewer than 2^31 steps\n");
    }
}

namespace {

// The order-2 zigzag 0 1 0 1 ... on the breakpoints 0, 1, ..., pieces: one
// crossing of 0.5 a piece.
std::string zigzag(int pieces) {
    std::string text = "2 " + std::to_string(pieces) + "\n";
    for (int i = 0; i <= pieces; ++i) text += std::to_string(i) + (i < pieces ? " " : "\n");
    for (int i = 0; i <= pieces; ++i) text += std::string(i % 2 ? "1" : "0") + (i < pieces ? " " : "\n");
    return text;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace

// A signal while the summary is written (the run's million crossings make
// it 76 MB, written 1 MiB at a time) is acted on: the summary is written
// anew, whole, saying the run was interrupted after its last step, and the
// status is 128 + the signal.  A second signal ends the process at once,
// as during the passes, and the earlier summary stays with no temporary
// file beside it; one write of the whole summary used to take both signals
// as one and end with status 0.
TEST(Interrupt, WhileTheSummaryIsWritten) {
    tool::Options options;
    options.files["zig.spl"] = zigzag(1000000);
    options.files["s.json"] = "{\"earlier\": true}\n";
    options.signal = SIGINT;
    options.signal_when_file_grows = ".s.json.";  // the summary's temporary file, once its first block is written
    const std::vector<std::string> args = {"-v", "0.5", "--exact", "--json", "s.json", "zig.spl"};
    tool::Result r = tool::run(args, options);
    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
    EXPECT_EQ(r.killed_by, 0);
    EXPECT_EQ(r.err, "splinescan: interrupted by SIGINT after the last step of the run; the outputs hold what was found until then\n");
    std::string summary = r.file("s.json");
    EXPECT_EQ(summary.rfind("{\"splinescan\": ", 0), 0u) << summary.substr(0, 100);
    EXPECT_NE(summary.find("\"status\": 130,"), std::string::npos);
    EXPECT_EQ(count_of(summary, "\"kind\": \"crossing\""), 1000000u);
    EXPECT_NE(summary.find(", \"interrupted\": {\"signal\": \"SIGINT\", \"step\": \"end\", \"points_done\": 2001, \"points\": 2001}"),
              std::string::npos) << summary.substr(summary.size() - std::min<std::size_t>(summary.size(), 400));
    EXPECT_EQ(count_of(r.file("evlsum"), "\n"), 1000000u);

    options.signal_count = 2;
    options.signal_interval_ms = 5;
    r = tool::run(args, options);
    EXPECT_EQ(r.killed_by, SIGINT) << r.err;
    EXPECT_EQ(r.file("s.json"), "{\"earlier\": true}\n");
    for (const auto& entry : tool::fs::directory_iterator(r.dir))
        EXPECT_NE(entry.path().filename().string().rfind(".s.json.", 0), 0u) << entry.path();
}

// Unknown long options are named with the option they most likely meant.
// An unknown option takes no value, as any unknown flag: the word after it
// is then an argument of its own, which the warning says when the option
// meant takes one.  --strict, wherever it stands, refuses them before
// anything is opened; --strict as the value of a flag is that value.
TEST(Options, UnknownLongOptionsAreNamedWithTheLikelyOne) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string warning;
    };
    const std::string value = "; an unknown option takes no value, so ";
    const Case cases[] = {
        {{"--peak", "s"}, 0, "unknown option --peak (did you mean --peaks?)"},
        {{"--PEAKS", "s"}, 0, "unknown option --PEAKS (did you mean --peaks?)"},
        {{"--exatc", "s"}, 0, "unknown option --exatc (did you mean --exact?)"},
        {{"--full-precison", "s"}, 0, "unknown option --full-precison (did you mean --full-precision?)"},
        {{"--no-tabel", "s"}, 0, "unknown option --no-tabel (did you mean --no-table?)"},
        {{"--min-prominance=0.5", "s"}, 0, "unknown option --min-prominance=0.5 (did you mean --min-prominence?)"},
        {{"--output", "s"}, 0, "unknown option --output (did you mean --output-dir?)" + value + "s after it is read as the spline file"},
        {{"--json", "x", "--thread", "2", "s"}, 0,
         "unknown option --thread (did you mean --threads?)" + value + "2 after it is read as the spline file"},
        {{"--anything", "s"}, 0, "unknown option --anything ignored; it takes no value (splinescan --help lists the options)"},
        // As near to two options: the one without a value, then the first in --help.
        {{"--heads", "s"}, 0, "unknown option --heads (did you mean --peaks?)"},
        {{"--sract", "s"}, 0, "unknown option --sract (did you mean --strict?)"},
        {{"--eakt", "s"}, 0, "unknown option --eakt (did you mean --exact?)"},
        {{"--min-prominance", "0.5", "s"}, 1,
         "unknown option --min-prominance (did you mean --min-prominence?)" + value + "0.5 after it is read as the spline file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        tool::Options options;
        options.files["s"] = tool::kLine;
        options.files["2"] = tool::kLine;
        tool::Result r = tool::run(c.args, options);
        EXPECT_EQ(r.status, c.status);
        const std::string line = "splinescan: warning: " + c.warning + "\n";
        EXPECT_EQ(r.err.substr(0, line.size()), line);
        EXPECT_EQ(r.out.rfind("\n Flag unknown: ignored.\n", 0), 0u) << r.out;
        for (const bool first : {true, false}) {
            std::vector<std::string> args = c.args;
            args.insert(first ? args.begin() : args.end(), "--strict");
            r = tool::run(args, options);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, "splinescan: " + c.warning + "; refused under --strict\n");
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(r.has("evlres"));
        }
    }
    // With --json the warning is in the summary too.
    tool::Result r = tool::run({"--peak", "--json", "j"}, with_stdin(tool::kLine));
    EXPECT_NE(r.file("j").find("\"warnings\": [\"unknown option --peak (did you mean --peaks?)\"]"), std::string::npos);
    // --strict as the value of -v is no --strict: the level is 0, and --peak only warned of.
    r = tool::run({"-v", "--strict", "--peak"}, with_stdin(tool::kLine));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "splinescan: warning: -v --strict: \"--strict\" is not a number; the level is 0\n"
                     "splinescan: warning: unknown option --peak (did you mean --peaks?)\n");
}
