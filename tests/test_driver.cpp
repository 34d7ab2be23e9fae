// The command-line scan: flags told by their second character, values taken
// as they stand, replaced input files closed at once.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/api.h"
#include "driver/input.h"
#include "support.h"

namespace {

struct Scan {
    driver::Request req;
    analysis::Settings set;  // what the request asks of the analysis
    output::Stream console;  // not attached: lines dropped
    driver::RunOptions opts;
    std::vector<std::string> warnings;
    int status;

    explicit Scan(std::vector<std::string> args) {
        args.insert(args.begin(), "splinescan");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        driver::Diagnostics diag;
        diag.err = std::fopen("/dev/null", "w");
        status = driver::scan_command_line(static_cast<int>(args.size()), argv.data(), req, opts, console, diag);
        std::fclose(diag.err);
        warnings = diag.warnings;
        set = driver::settings_of(req);
    }
    ~Scan() {
        req.spline.input.close();
        req.abscissae.input.close();
    }
};

}  // namespace

TEST(CommandLine, SecondCharacterDecidesAndValuesAreTakenAsTheyStand) {
    Scan s({"-xyz", "1", "2.5", "0.25", "-Fourier", "-1", "1", "0.1", "-v", "-1.5", "-b", "abc", "-hh", "-area", "-i"});
    EXPECT_EQ(s.status, -1);
    EXPECT_EQ(s.set.xgiven, 1);
    EXPECT_EXACT(1.0, s.set.xmin);
    EXPECT_EXACT(2.5, s.set.xmax);
    EXPECT_EXACT(0.25, s.set.dx);
    EXPECT_EQ(s.set.fouron, 1);
    EXPECT_EXACT(-1.0, s.set.fmin);
    EXPECT_EXACT(0.1, s.set.fstep);
    EXPECT_EQ(s.set.rooton, 1);
    EXPECT_EXACT(-1.5, s.set.level);  // a negative number is a value, not a flag
    EXPECT_EQ(s.set.bgiven, 1);
    EXPECT_EXACT(0.0, s.set.bglevel);  // no number: 0
    EXPECT_EQ(s.set.hhon, 1);
    EXPECT_EQ(s.set.extron, 1);  // -h does what -e does
    EXPECT_EQ(s.set.areaon, 1);
    EXPECT_EQ(s.set.iflon, 1);
    EXPECT_EQ(s.set.xfile, 0);
}

TEST(CommandLine, ValuesAreReadAsLeadingNumbers) {
    Scan s({"-v", "  2.5e1xyz", "-x", "0x10", "1e", "inf"});
    EXPECT_EXACT(25.0, s.set.level);
    EXPECT_EXACT(16.0, s.set.xmin);
    EXPECT_EXACT(1.0, s.set.xmax);
    EXPECT_EQ(s.set.dx, INFINITY);
}

TEST(CommandLine, ReplacedInputFilesAreClosedAtOnce) {
    char a[] = "/tmp/splinescan-scan-XXXXXX";
    char b[] = "/tmp/splinescan-scan-XXXXXX";
    close(mkstemp(a));
    close(mkstemp(b));
    {
        driver::Input input;
        ASSERT_TRUE(input.open(a));
        const int first = fileno(input.fp);
        ASSERT_TRUE(input.open(b));
        EXPECT_EQ(fcntl(first, F_GETFD), -1);  // the first file's descriptor is closed
        EXPECT_EQ(input.name, b);
        EXPECT_FALSE(input.open("/nonexistent/splinescan"));
        EXPECT_EQ(input.name, b);  // a name that cannot be opened leaves the stream as it was
        input.close();
    }
    Scan s({a, "-f", a, b, "-f", b});
    EXPECT_EQ(s.status, -1);
    EXPECT_EQ(s.req.spline.input.name, b);
    EXPECT_EQ(s.req.abscissae.input.name, b);
    EXPECT_EQ(s.set.xfile, 1);
    unlink(a);
    unlink(b);
}

TEST(CommandLine, MissingValuesAndEndlessTablesAreRefused) {
    EXPECT_EQ(Scan({"-x", "0", "1"}).status, 2);
    EXPECT_EQ(Scan({"-e", "-v"}).status, 2);
    EXPECT_EQ(Scan({"-F", "0", "1", "0"}).status, 2);
    EXPECT_EQ(Scan({"-F", "1", "0", "0"}).status, -1);  // no row at all: nothing to refuse
    EXPECT_EQ(Scan({"-q", "-"}).status, -1);             // unknown flags are skipped
}

// A long option takes the next argument as its value whatever it looks like,
// like the flags; the value is never read as an option of its own.
TEST(CommandLine, LongOptionsTakeTheirValues) {
    Scan a({"--output-dir", "--json", "--threads=3", "--json=s.json"});
    EXPECT_EQ(a.status, -1);
    EXPECT_EQ(a.opts.output_dir, "--json");
    EXPECT_EQ(a.req.threads, 3);
    EXPECT_EQ(a.opts.json, "s.json");
    Scan b({"--json", "--threads", "--threads", "2"});
    EXPECT_EQ(b.status, -1);
    EXPECT_EQ(b.opts.json, "--threads");
    EXPECT_EQ(b.req.threads, 2);
    Scan c({"--output-directory", "x"});  // not a long option of this version: an unknown flag, then a bare argument
    EXPECT_EQ(c.status, 1);               // x cannot be opened
    EXPECT_EQ(c.warnings.size(), 1u);
}
