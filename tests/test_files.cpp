// Whole runs around the files: --strict, which refuses what the reading of
// the spline and the abscissa file would warn of; a file that cannot be
// opened; outputs of one run that are the same file; the summary renamed
// into place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <set>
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
    const Case cases[] = {
        {"an input that ends early", {{"s.spl", "3 2\n0 1 2\n1 2\n"}}, {"-a", "s.spl"},
         "s.spl: coefficient 3 (entry 8) could not be read; 2 of the 9 entries are missing and taken as 0; "
         "the input should hold k, l, l+1 breakpoints and l+k-1 coefficients"},
        // k = 4, l = 8: coefficient 1 (entry 12) reads as 1, and the read of
        // coefficient 2 stops at ",0"; it and the 9 after it are missing.
        {"a decimal comma", {{"s.spl", "4 8\n0 1 2 3 4 5 6 7 8\n1,0 2,0 3,0 4,0 5,0 6,0 7,0 8,0 9,0 10,0 11,0\n"}}, {"-a", "s.spl"},
         "s.spl: coefficient 2 (entry 13) is \"1,0\": a decimal comma? write 1.0; 10 of the 22 entries are missing and taken as 0; "
         "the input should hold k, l, l+1 breakpoints and l+k-1 coefficients"},
        {"numbers after the last coefficient", {{"s.spl", tool::kLine + "7 8\n"}}, {"-a", "s.spl"},
         "s.spl: 2 more numbers after the last of the l+k-1 = 2 coefficients; is the first number the order k = degree + 1?"},
        // A cubic's knot vector 0 0 0 0 1 2 2 2 2 (SciPy's t) and its five
        // coefficients, with the count of coefficients for l: as many numbers
        // as 6 breakpoints and 8 coefficients take.
        {"a knot vector for the breakpoints", {{"s.spl", "4 5\n0 0 0 0 1 2 2 2 2\n0 1 4 1 0\n"}}, {"-a", "s.spl"},
         "s.spl: breakpoints 1 to 4 are all 0; this looks like a full knot vector (SciPy's t): give each breakpoint once, "
         "or convert with to_bform from the Python module"},
        // "0,5" reads as 0, then the read stops at ",5".
        {"an abscissa file with text", {{"s.spl", tool::kLine}, {"xs", "0 0,5 1\n"}}, {"-f", "xs", "s.spl"},
         "xs: text that is not a number after 2 values (\"0,5\": a decimal comma? write 0.5); the grid uses those 2 values "
         "and ignores the rest of the file"},
        {"an abscissa file that goes back", {{"s.spl", tool::kLine}, {"xs", "0 0.5 1 0.25 0.75\n"}}, {"-f", "xs", "s.spl"},
         "xs: abscissa 4 (0.25) goes back after abscissa 3 (1) while the file rose before; the grid follows the file order "
         "(a two-column data file?)"},
        // Text glued to the last coefficient, where glued to another one it
        // leaves the next entry unreadable: the number before it is taken.
        {"text glued to the last coefficient", {{"s.spl", "2 1\n0 1\n0 7junk\n"}}, {"-a", "s.spl"},
         "s.spl: coefficient 2 (entry 6) is \"7junk\": text glued to the number; it was read as 7"},
        {"an exponent twice", {{"s.spl", "2 1\n0 1\n0 1e5e5"}}, {"-a", "s.spl"},
         "s.spl: coefficient 2 (entry 6) is \"1e5e5\": text glued to the number; it was read as 1e+05"},
        {"letters after the fraction", {{"s.spl", "2 1\n0 1\n0 1.0abc 2\n"}}, {"-a", "s.spl"},
         "s.spl: coefficient 2 (entry 6) is \"1.0abc\": text glued to the number; it was read as 1"},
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
    options.files["s.spl"] = tool::kLine;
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

// A file that cannot be opened: the fixed line on standard output, the
// system's reason on standard error, nothing touched.
TEST(Inputs, ThatCannotBeOpenedSayWhyOnStandardError) {
    tool::Options options;
    options.files = kEarlier;
    options.files["s.spl"] = tool::kLine;
    const tool::Result spline = tool::run({"-a", "nope.spl"}, options);
    EXPECT_EQ(spline.status, 1);
    EXPECT_EQ(spline.out, "\n cannot open nope.spl\n");
    EXPECT_EQ(spline.err, "splinescan: nope.spl: cannot open: No such file or directory\n");
    expect_earlier_outputs(spline);
    const tool::Result abscissae = tool::run({"-f", "s.spl/xs", "s.spl"}, options);
    EXPECT_EQ(abscissae.status, 1);
    EXPECT_EQ(abscissae.out, "\n cannot open s.spl/xs\n");
    EXPECT_EQ(abscissae.err, "splinescan: s.spl/xs: cannot open: Not a directory\n");
    expect_earlier_outputs(abscissae);
}

// Two outputs of one run that are the same file are refused before anything
// is written; /dev/null taken twice is no clash.
TEST(Outputs, ThatAreTheSameFileAreRefused) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::string> links;
        std::string stdout_path;  // standard output redirected to this file of the run's folder
        std::string message;      // "" for a run that goes on
    };
    const char* res = "evlres";
    const Case cases[] = {
        {"the summary is evlres", {"--json", "evlres"}, {}, "",
         "--json evlres: the summary would be written over evlres, another output of this run; give the summary another name"},
        {"the summary is evlsum", {"--json", "evlsum"}, {}, "",
         "--json evlsum: the summary would be written over evlsum, another output of this run; give the summary another name"},
        // An output folder that does not exist yet, and an absolute path into it.
        {"the summary is od/evlsum, absolute", {"--output-dir", "od", "--json", "/proc/self/cwd/od/evlsum"}, {}, "",
         "--json /proc/self/cwd/od/evlsum: the summary would be written over od/evlsum, another output of this run; give the summary another name"},
        {"the summary is a link to evlres", {"--json", "s.json"}, {{"s.json", res}}, "",
         "--json s.json: the summary would be written over evlres, another output of this run; give the summary another name"},
        {"evlsum is a link to evlres", {}, {{"evlsum", res}}, "",
         "evlres and evlsum are the same file, and this run writes both; remove the link between them"},
        // evlres made through a link to a name that does not exist yet, and the summary of that name.
        {"evlres is a dangling link to the summary", {"--json", "s.json"}, {{"evlres", "s.json"}}, "",
         "--json s.json: the summary would be written over evlres, another output of this run; give the summary another name"},
        {"standard output into evlres", {"-v", "3"}, {}, "evlres",
         "standard output goes to evlres, another output of this run; redirect it to another file"},
        {"standard output into evlsum", {"-v", "3"}, {}, "evlsum",
         "standard output goes to evlsum, another output of this run; redirect it to another file"},
        {"standard output into the summary", {"--json", "s.json"}, {}, "s.json",
         "standard output goes to the summary s.json, another output of this run; redirect it to another file"},
        {"everything into /dev/null", {"--json", "/dev/null"}, {{"evlres", "/dev/null"}, {"evlsum", "/dev/null"}}, "/dev/null", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tool::Options options;
        options.files = kEarlier;
        for (const auto& [name, target] : c.links) options.files.erase(name);
        options.files["peak.spl"] = tool::read_file(tool::fs::path(CASES_DIR) / ".." / ".." / "examples" / "peak.spl");
        options.links = c.links;
        options.stdout_path = c.stdout_path;
        std::vector<std::string> args = {"-e"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("peak.spl");
        const tool::Result r = tool::run(args, options);
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.file("evlfour"), "");
            continue;
        }
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "splinescan: " + c.message + "\n");
        EXPECT_EQ(c.stdout_path.empty() ? r.out : r.file(c.stdout_path), "");
        for (const auto& [name, text] : kEarlier) {  // the earlier outputs, but for a link and the file standard output emptied
            if (name == c.stdout_path || c.links.count(name) != 0) continue;
            EXPECT_EQ(r.file(name), text) << name;
        }
        EXPECT_FALSE(r.has("od"));
        EXPECT_FALSE(r.has("s.json") && c.links.count("s.json") == 0 && c.stdout_path != "s.json");
    }
}

namespace {

// The names in the run's folder.
std::set<std::string> names_in(const tool::fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : tool::fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

tool::Options with_peak() {
    tool::Options options;
    options.seed = tool::fs::path(CASES_DIR) / ".." / ".." / "examples";
    return options;
}

const std::string kEarlierSummary = "{\"earlier\": true}\n";

}  // namespace

// The summary is written beside its target and renamed over it when it is
// complete: it has the permissions of the file it replaces, leaves no other
// file, and a link to it stays a link.
TEST(Summary, IsRenamedIntoPlaceWhenComplete) {
    tool::Options options = with_peak();
    options.files["s.json"] = kEarlierSummary;
    options.modes["s.json"] = tool::fs::perms::owner_read | tool::fs::perms::owner_write | tool::fs::perms::group_read;
    const std::set<std::string> before = names_in(options.seed);
    tool::Result r = tool::run({"-a", "--json", "s.json", "peak.spl"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.file("s.json").rfind("{\"splinescan\": ", 0), 0u) << r.file("s.json");
    EXPECT_EQ(tool::fs::status(r.dir / "s.json").permissions(), options.modes["s.json"]);
    std::set<std::string> expected = before;
    expected.insert({"s.json", "evlres", "evlsum", "evlfour"});
    EXPECT_EQ(names_in(r.dir), expected);

    // Through a link the link stays: the file it names is replaced, or made
    // when it does not exist yet; a target that is not a regular file is
    // written in place, never unlinked.
    struct Link {
        const char* what;
        const char* target;
        bool earlier;          // the target holds an earlier summary
        const char* written;   // the file of the folder that gets the summary ("" none)
    };
    for (const Link& link : {Link{"to a file", "real.json", true, "real.json"}, Link{"to a new file", "new.json", false, "new.json"},
                             Link{"to a device", "/dev/null", false, ""}}) {
        SCOPED_TRACE(link.what);
        options = with_peak();
        if (link.earlier) options.files[link.target] = kEarlierSummary;
        options.links["s.json"] = link.target;
        r = tool::run({"-a", "--json", "s.json", "peak.spl"}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(tool::fs::is_symlink(r.dir / "s.json"));
        expected = before;
        expected.insert({"s.json", "evlres", "evlsum", "evlfour"});
        if (*link.written != '\0') {
            EXPECT_EQ(r.file(link.written).rfind("{\"splinescan\": ", 0), 0u);
            expected.insert(link.written);
        }
        EXPECT_EQ(names_in(r.dir), expected);
    }
    EXPECT_TRUE(tool::fs::is_character_file("/dev/null"));
}

// A run killed before its end (SIGKILL: no handler can act) leaves the
// earlier summary whole.
TEST(Summary, AKilledRunKeepsTheEarlierSummary) {
    tool::Options options = with_peak();
    options.files["s.json"] = kEarlierSummary;
    options.signal = SIGKILL;
    options.signal_after_ms = 500;
    // About 10^9 points: the pass is far from its end when the signal comes.
    const tool::Result r = tool::run({"-e", "-x", "3.9", "100", "1e-7", "--json", "s.json", "peak.spl"}, options);
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_EQ(r.file("s.json"), kEarlierSummary);
}

// The summary is valid UTF-8 whatever the bytes of the command line: each
// byte that is not part of a valid UTF-8 sequence is written as U+FFFD (EF BF
// BD); valid sequences stay; standard error keeps the bytes as they were.
TEST(Summary, InvalidUtf8BecomesReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string name;  // the spline file's name
        std::string json;  // as the summary's "file" writes it
    };
    const Case cases[] = {
        {"a lone byte", "bad\xFF.spl", "bad" + fffd + ".spl"},
        {"valid two- and four-byte sequences", "d\xC3\xA9j\xC3\xA0-\xF0\x9F\x93\x88.spl", "d\xC3\xA9j\xC3\xA0-\xF0\x9F\x93\x88.spl"},
        {"an overlong slash", "a\xC0\xAF" "b.spl", "a" + fffd + fffd + "b.spl"},
        {"a surrogate", "s\xED\xA0\x80.spl", "s" + fffd + fffd + fffd + ".spl"},
        {"a sequence cut short", "c\xE2\x82.spl", "c" + fffd + fffd + ".spl"},
        {"beyond U+10FFFF", "m\xF4\x90\x80\x80.spl", "m" + fffd + fffd + fffd + fffd + ".spl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tool::Options options;
        options.files[c.name] = tool::kLine;
        const tool::Result r = tool::run({"-a", "--json", "s.json", c.name}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string summary = r.file("s.json");
        EXPECT_NE(summary.find("\"file\": \"" + c.json + "\""), std::string::npos) << summary;
    }
    // A flag value and an unknown flag: the warnings in the summary, and on
    // standard error as given.
    tool::Options options;
    options.files["s.spl"] = tool::kLine;
    const tool::Result r = tool::run({"-v", "0.5\xFF", "-\xFF", "--json", "s.json", "s.spl"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("-v 0.5\xFF: \"0.5\xFF\" has text after the number"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("unknown flag \"-\xFF\" ignored"), std::string::npos) << r.err;
    const std::string summary = r.file("s.json");
    EXPECT_NE(summary.find("-v 0.5" + fffd + ": \\\"0.5" + fffd + "\\\" has text after the number"), std::string::npos) << summary;
    EXPECT_NE(summary.find("unknown flag \\\"-" + fffd + "\\\" ignored"), std::string::npos) << summary;
    EXPECT_EQ(summary.find('\xFF'), std::string::npos);
}

// A negative zero is written -0.0, which JSON readers keep as the double -0
// ("-0" is read as the integer 0).
TEST(Summary, NegativeZeroKeepsItsSign) {
    tool::Options options;
    options.files["s.spl"] = "2 1\n-1 1\n1 -1\n";  // S = -x on [-1, 1]
    const tool::Result r = tool::run({"-x", "-0", "0", "1", "-v", "-0", "--json", "s.json", "s.spl"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string summary = r.file("s.json");
    EXPECT_NE(summary.find("\"xmin\": -0.0, \"xmax\": 0,"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("-0,"), std::string::npos) << summary;
}

namespace {

// The fingerprint the summary records, computed here from its statement:
// 64-bit FNV-1a over the first min(size, 65536) bytes, then the last
// min(size, 65536) bytes, as 16 hexadecimal digits.
std::string fingerprint(const std::string& bytes) {
    const std::size_t block = std::min<std::size_t>(bytes.size(), 65536);
    std::uint64_t h = 14695981039346656037ull;
    for (const std::string& part : {bytes.substr(0, block), bytes.substr(bytes.size() - block)}) {
        for (const unsigned char c : part) {
            h ^= c;
            h *= 1099511628211ull;
        }
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

std::string output_entry(const tool::Result& r, const std::string& name) {
    const std::string bytes = r.file(name);
    return "\"" + name + "\": {\"size\": " + std::to_string(bytes.size()) + ", \"fingerprint\": \"" + fingerprint(bytes) + "\"}";
}

}  // namespace

// Every output in the folder is of the run that left it: an evlpeaks without
// --peaks and an evlres with --no-table that an earlier run left are
// emptied, as evlfour is without -F, and none is created; the summary
// records the size and fingerprint of the spline file and of each output
// (null for one this run did not write), which splinescan-plot checks.
TEST(Outputs, EveryTableInTheFolderIsOfTheRun) {
    tool::Options earlier = with_peak();
    earlier.files = {{"evlres", "old res\n"}, {"evlpeaks", "old peaks\n"}, {"evlfour", "old four\n"}};
    // 4001 rows of 5 numbers: more than two blocks of 64 KiB, which the fingerprint takes apart.
    const std::vector<std::string> args = {"-e", "-x", "0", "8", "0.002", "--json", "s.json", "peak.spl"};
    tool::Result r = tool::run(args, earlier);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.has("evlpeaks"));
    EXPECT_EQ(r.file("evlpeaks"), "");
    EXPECT_EQ(r.file("evlfour"), "");
    const std::string table = r.file("evlres"), report = r.out;
    ASSERT_GT(table.size(), 2u * 65536);
    const std::string spline = tool::read_file(with_peak().seed / "peak.spl");
    std::string summary = r.file("s.json");
    EXPECT_NE(summary.find("\"repeated_breakpoints\": 0, \"size\": " + std::to_string(spline.size()) + ", \"fingerprint\": \"" +
                           fingerprint(spline) + "\"}, \"grid\""),
              std::string::npos) << summary;
    const std::string outputs = ", \"outputs\": {" + output_entry(r, "evlres") + ", " + output_entry(r, "evlsum") + ", " +
                                output_entry(r, "evlfour") + ", \"evlpeaks\": null}}\n";
    ASSERT_GE(summary.size(), outputs.size());
    EXPECT_EQ(summary.substr(summary.size() - outputs.size()), outputs);
    const std::string without_outputs = summary.substr(0, summary.size() - outputs.size());

    // --no-table: the same report and summary, no table.
    std::vector<std::string> no_table = args;
    no_table.insert(no_table.begin(), "--no-table");
    r = tool::run(no_table, earlier);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, report);
    EXPECT_EQ(r.file("evlsum"), report);
    EXPECT_EQ(r.file("evlres"), "");
    summary = r.file("s.json");
    const std::string none = ", \"outputs\": {\"evlres\": null, " + output_entry(r, "evlsum") + ", " + output_entry(r, "evlfour") +
                             ", \"evlpeaks\": null}}\n";
    ASSERT_GE(summary.size(), none.size());
    EXPECT_EQ(summary.substr(summary.size() - none.size()), none);
    EXPECT_EQ(summary.substr(0, summary.size() - none.size()), without_outputs);

    // In a folder without them, neither is created; from standard input the summary has no size of the spline.
    tool::Options fresh;
    fresh.stdin_text = spline;
    r = tool::run({"--no-table", "-e", "--json", "s.json"}, fresh);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.has("evlres"));
    EXPECT_FALSE(r.has("evlpeaks"));
    EXPECT_TRUE(r.has("evlsum"));
    EXPECT_NE(r.file("s.json").find("\"repeated_breakpoints\": 0}, \"grid\""), std::string::npos) << r.file("s.json");

    // With --peaks the table is the run's; a spline file named evlpeaks would be emptied without it.
    r = tool::run({"--peaks", "--json", "s.json", "peak.spl"}, earlier);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.file("s.json").find(output_entry(r, "evlpeaks") + "}}\n"), std::string::npos) << r.file("s.json");
    tool::Options named;
    named.files["evlpeaks"] = spline;
    r = tool::run({"-e", "evlpeaks"}, named);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "splinescan: evlpeaks is both an input and an output of this run; copy it to another name first\n");
    EXPECT_EQ(r.file("evlpeaks"), spline);
}

// A temporary summary left beside its target by a run that was killed
// (SIGKILL: no handler can remove it) is removed by the next run that writes
// that target; one that a live run holds (its lock), and files that only
// look alike, stay.
TEST(Summary, StaleTemporariesOfTheTargetAreRemoved) {
    tool::Options killed = with_peak();
    killed.signal = SIGKILL;
    killed.signal_after_ms = 500;
    tool::Result r = tool::run({"-e", "-x", "3.9", "8", "1e-8", "--json", "s.json", "peak.spl"}, killed);
    EXPECT_EQ(r.killed_by, SIGKILL);
    int left = 0;
    for (const std::string& name : names_in(r.dir)) left += name.rfind(".s.json.", 0) == 0;
    EXPECT_EQ(left, 1);  // what the next run finds

    const tool::fs::path folder = tool::fs::temp_directory_path() / ("splinescan-stale-" + std::to_string(getpid()));
    tool::fs::create_directories(folder);
    const std::vector<std::string> stale = {".s.json.Ab12Cd", ".s.json.zzzzzz"};
    const std::vector<std::string> kept = {".s.json.Held01", ".s.json.short", ".s.json.toolong1", ".t.json.Ab12Cd", "s.json.Ab12Cd"};
    for (const std::string& name : stale) tool::write_file(folder / name, "{\"splinescan\": \"0.2\", \"status\"");
    for (const std::string& name : kept) tool::write_file(folder / name, "x");
    const int held = open((folder / ".s.json.Held01").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    r = tool::run({"-a", "--json", (folder / "s.json").string(), "peak.spl"}, with_peak());
    close(held);
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert("s.json");
    EXPECT_EQ(names_in(folder), expected);
    tool::fs::remove_all(folder);
}
