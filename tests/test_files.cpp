// Whole runs around the files: --strict, which refuses what the reading of
// the spline and the abscissa file would warn of; a file that cannot be
// opened; outputs of one run that are the same file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool.h"

namespace {

// The outputs of an earlier run, which a refused run must leave as they are.
const std::map<std::string, std::string> kEarlier = {
    {"evlres", "old res\n"}, {"evlsum", "old sum\n"}, {"evlfour", "old four\n"}};

void expect_earlier_outputs(const tool::Result& r) {
    for (const auto& [name, text] : kEarlier) EXPECT_EQ(r.file(name), text) << name;
}

}  // namespace

// Every warning about what the spline or the abscissa file holds: a warning
// and status 0 without --strict, the same text as a refusal with it, status
// 2 and the earlier outputs kept.
TEST(Strict, EveryInputWarningRefusesTheRun) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        std::vector<std::string> args;
        std::string text;  // the warning's text
    };
    const std::string line = "2 1\n0 1\n0 1\n";  // S = x on [0, 1]
    const Case cases[] = {
        {"an input that ends early", {{"s.spl", "3 2\n0 1 2\n1 2\n"}}, {"-a", "s.spl"},
         "s.spl: coefficient 3 (entry 8) could not be read; 2 of the 9 entries are missing and taken as 0; "
         "the input should hold k, l, l+1 breakpoints and l+k-1 coefficients"},
        // k = 4, l = 8: coefficient 1 (entry 12) reads as 1, and the read of
        // coefficient 2 stops at ",0"; it and the 9 after it are missing.
        {"a decimal comma", {{"s.spl", "4 8\n0 1 2 3 4 5 6 7 8\n1,0 2,0 3,0 4,0 5,0 6,0 7,0 8,0 9,0 10,0 11,0\n"}}, {"-a", "s.spl"},
         "s.spl: coefficient 2 (entry 13) is \"1,0\": a decimal comma? write 1.0; 10 of the 22 entries are missing and taken as 0; "
         "the input should hold k, l, l+1 breakpoints and l+k-1 coefficients"},
        {"numbers after the last coefficient", {{"s.spl", line + "7 8\n"}}, {"-a", "s.spl"},
         "s.spl: 2 more numbers after the last of the l+k-1 = 2 coefficients; is the first number the order k = degree + 1?"},
        // A cubic's knot vector 0 0 0 0 1 2 2 2 2 (SciPy's t) and its five
        // coefficients, with the count of coefficients for l: as many numbers
        // as 6 breakpoints and 8 coefficients take.
        {"a knot vector for the breakpoints", {{"s.spl", "4 5\n0 0 0 0 1 2 2 2 2\n0 1 4 1 0\n"}}, {"-a", "s.spl"},
         "s.spl: breakpoints 1 to 4 are all 0; this looks like a full knot vector (SciPy's t): give each breakpoint once, "
         "or convert with to_bform from the Python module"},
        // "0,5" reads as 0, then the read stops at ",5".
        {"an abscissa file with text", {{"s.spl", line}, {"xs", "0 0,5 1\n"}}, {"-f", "xs", "s.spl"},
         "xs: text that is not a number after 2 values (\"0,5\": a decimal comma? write 0.5); the grid uses those 2 values "
         "and ignores the rest of the file"},
        {"an abscissa file that goes back", {{"s.spl", line}, {"xs", "0 0.5 1 0.25 0.75\n"}}, {"-f", "xs", "s.spl"},
         "xs: abscissa 4 (0.25) goes back after abscissa 3 (1) while the file rose before; the grid follows the file order "
         "(a two-column data file?)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tool::Options options;
        options.files = c.files;
        const tool::Result lax = tool::run(c.args, options);
        EXPECT_EQ(lax.status, 0);
        EXPECT_EQ(lax.err, "splinescan: warning: " + c.text + "\n");

        for (const auto& [name, text] : kEarlier) options.files[name] = text;
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--strict");
        args.insert(args.end(), {"--json", "s.json"});
        const tool::Result strict = tool::run(args, options);
        EXPECT_EQ(strict.status, 2);
        EXPECT_EQ(strict.err, "splinescan: " + c.text + "; refused under --strict\n");
        EXPECT_EQ(strict.out, "");
        expect_earlier_outputs(strict);
        EXPECT_FALSE(strict.has("s.json"));
    }
}

// --strict changes nothing in a run without warnings about the input, and
// leaves the other warnings (of the command line, of the grid) warnings.
TEST(Strict, OtherWarningsStayWarnings) {
    tool::Options options;
    options.files["s.spl"] = "2 1\n0 1\n0 1\n";
    const tool::Result plain = tool::run({"-a", "-v", "0.5", "s.spl"}, options);
    const std::string rows = plain.file("evlres");  // before the next run removes the folder
    const tool::Result strict = tool::run({"-a", "--strict", "-v", "0.5", "s.spl"}, options);
    EXPECT_EQ(strict.status, 0);
    EXPECT_EQ(strict.out, plain.out);
    EXPECT_EQ(strict.file("evlres"), rows);
    EXPECT_EQ(strict.err, "");

    const tool::Result flag = tool::run({"--strict", "-q", "-x", "0", "1", "0", "s.spl"}, options);
    EXPECT_EQ(flag.status, 0);
    EXPECT_EQ(flag.out, "\n Flag unknown: ignored.\n");
    EXPECT_NE(flag.err.find("splinescan: warning: unknown flag \"-q\" ignored"), std::string::npos) << flag.err;
    EXPECT_NE(flag.err.find("splinescan: warning: -x 0 1 0: the grid has no point"), std::string::npos) << flag.err;
}
