// Golden-file cases: each folder tests/cases/AREA/CASE holds the arguments
// (args, one per line), optional standard input (stdin), the shared splines
// of tests/cases/fixtures it needs (fixtures: one a line, NAME or
// "NAME as TARGET", copied into the scratch directory as NAME or TARGET),
// input files of its own (files/), and what a person checked the run must
// give (expected/: status, stdout and any of stderr, evlres, evlsum, evlfour,
// evlpeaks, evldips; "absent" lists files that must not exist).  Every expected file
// is compared byte for byte; NAME.glob instead of NAME is compared line by
// line, a * standing for any text within the line (\* and \\ for the
// characters), for words that come from the system rather than the tool.
// tests/cases/README.md says more.
//
// Each case is the test Cli/Case.AREA_CASE (the area once where the case's
// name starts with it, - written _).  SPLINESCAN_KEEP keeps the scratch
// directories for inspection; SPLINESCAN_REWRITE=1 writes the actual outputs
// into the expected files a case has (and its status), and each case it
// rewrote fails once, naming the files, so that the change is reviewed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

#include "tool.h"

namespace fs = std::filesystem;

namespace {

const fs::path kCases = CASES_DIR;
const char* const kOutputs[] = {"stdout", "stderr", "evlres", "evlsum", "evlfour", "evlpeaks", "evldips"};

bool rewriting() {
    const char* value = std::getenv("SPLINESCAN_REWRITE");
    return value != nullptr && *value != '\0' && std::string(value) != "0";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The text cut at each newline: a text that ends with one ends with "".
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines{""};
    for (const char c : text) {
        if (c == '\n') lines.emplace_back();
        else lines.back() += c;
    }
    return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : "\n") + lines[i];
    return text;
}

// Whether one line matches one line of a .glob file: * stands for any run of
// characters (none too), a backslash takes the next character as it is.
bool glob_match(const std::string& pattern, const std::string& line) {
    std::vector<std::string> parts{""};  // the literal texts between the stars
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '*') parts.emplace_back();
        else if (pattern[i] == '\\' && i + 1 < pattern.size()) parts.back() += pattern[++i];
        else parts.back() += pattern[i];
    }
    if (parts.size() == 1) return line == parts[0];
    const std::string& first = parts.front();
    const std::string& last = parts.back();
    if (line.size() < first.size() + last.size() || line.compare(0, first.size(), first) != 0 ||
        line.compare(line.size() - last.size(), last.size(), last) != 0)
        return false;
    // Between the first and the last text, each earliest place is as good as any.
    std::size_t at = first.size();
    const std::size_t end = line.size() - last.size();
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
        const std::size_t found = line.find(parts[i], at);
        if (found == std::string::npos || found + parts[i].size() > end) return false;
        at = found + parts[i].size();
    }
    return true;
}

// The first line of text that its .glob file does not match, or "" when all do.
std::string glob_mismatch(const std::string& patterns_text, const std::string& text) {
    const std::vector<std::string> patterns = split_lines(patterns_text), lines = split_lines(text);
    for (std::size_t i = 0; i < std::max(patterns.size(), lines.size()); ++i) {
        if (i < patterns.size() && i < lines.size() && glob_match(patterns[i], lines[i])) continue;
        std::ostringstream s;
        s << "line " << i + 1 << ": pattern " << (i < patterns.size() ? "\"" + patterns[i] + "\"" : "(none)")
          << ", actual " << (i < lines.size() ? "\"" + lines[i] + "\"" : "(none)");
        return s.str();
    }
    return "";
}

// A .glob file rewritten for text: the lines it matches keep their pattern,
// the others become the actual line with its * and \ written \* and \\.
std::string glob_rewritten(const std::string& patterns_text, const std::string& text) {
    const std::vector<std::string> patterns = split_lines(patterns_text);
    std::vector<std::string> lines = split_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i < patterns.size() && glob_match(patterns[i], lines[i])) {
            lines[i] = patterns[i];
            continue;
        }
        std::string escaped;
        for (const char c : lines[i]) escaped += c == '*' || c == '\\' ? std::string{'\\', c} : std::string{c};
        lines[i] = escaped;
    }
    return join_lines(lines);
}

class GoldenCase : public ::testing::Test {
public:
    GoldenCase(fs::path dir, std::string problem) : dir_(std::move(dir)), problem_(std::move(problem)) {}
    void TestBody() override;

private:
    tool::Options inputs(std::string& problems);
    void check(const std::string& name, const std::string& actual);

    fs::path dir_;
    std::string problem_;             // what makes the folder no case, "" for a case
    std::vector<std::string> rewrote_;  // the expected files written under SPLINESCAN_REWRITE
};

// The inputs of the run; what is wrong with the fixtures file goes to problems.
tool::Options GoldenCase::inputs(std::string& problems) {
    tool::Options options;
    if (fs::exists(dir_ / "stdin")) options.stdin_text = tool::read_file(dir_ / "stdin");
    if (fs::exists(dir_ / "files")) options.seed = dir_ / "files";
    if (!fs::exists(dir_ / "fixtures")) return options;
    for (const std::string& line : lines_of(tool::read_file(dir_ / "fixtures"))) {
        if (line.empty()) continue;
        std::istringstream words(line);
        std::string name, as, target, more;
        words >> name >> as >> target >> more;
        if (as.empty()) target = name;
        else if (as != "as" || target.empty() || !more.empty()) {
            problems += "\n\"" + line + "\" is neither NAME nor NAME as TARGET";
            continue;
        }
        const fs::path fixture = kCases / "fixtures" / name;
        if (!fs::is_regular_file(fixture)) problems += "\nno fixture " + fixture.string();
        else if (fs::exists(dir_ / "files" / target)) problems += "\n" + target + " is both a fixture and in files/";
        else if (!options.files.emplace(target, tool::read_file(fixture)).second) problems += "\n" + target + " named twice";
    }
    return options;
}

// Compares one output with expected/NAME or expected/NAME.glob (stdout with
// an empty text where the case has neither), or rewrites the expected file.
void GoldenCase::check(const std::string& name, const std::string& actual) {
    const fs::path plain = dir_ / "expected" / name, glob = dir_ / "expected" / (name + ".glob");
    if (fs::exists(plain) && fs::exists(glob)) {
        ADD_FAILURE() << "both " << plain << " and " << glob;
        return;
    }
    if (!fs::exists(glob) && !fs::exists(plain) && name != "stdout") return;
    const fs::path path = fs::exists(glob) ? glob : plain;
    const std::string expected = fs::exists(path) ? tool::read_file(path) : "";
    const bool same = path == glob ? glob_mismatch(expected, actual).empty() : actual == expected;
    if (same) return;
    if (rewriting()) {
        tool::write_file(path, path == glob ? glob_rewritten(expected, actual) : actual);
        rewrote_.push_back(fs::relative(path, kCases).string());
    } else if (path == glob) {
        ADD_FAILURE() << path << ": " << glob_mismatch(expected, actual) << "\nactual " << name << ":\n" << actual;
    } else {
        EXPECT_EQ(actual, expected) << name;
    }
}

void GoldenCase::TestBody() {
    if (!problem_.empty()) FAIL() << problem_;
    const std::set<std::string> parts = {"args", "stdin", "fixtures", "files", "expected", "README"};
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_TRUE(parts.count(entry.path().filename().string()))
            << entry.path() << " is no part of a case (args, stdin, fixtures, files/, expected/, README)";
    std::set<std::string> expected_names = {"status", "absent"};
    for (const char* name : kOutputs) expected_names.insert({name, std::string(name) + ".glob"});
    const fs::path expected = dir_ / "expected";
    ASSERT_TRUE(fs::exists(expected / "status")) << "case without expected/status";
    for (const auto& entry : fs::directory_iterator(expected))
        EXPECT_TRUE(expected_names.count(entry.path().filename().string())) << entry.path() << " is compared with nothing";

    const std::vector<std::string> args = fs::exists(dir_ / "args") ? lines_of(tool::read_file(dir_ / "args")) : std::vector<std::string>{};
    std::string problems;
    const tool::Options options = inputs(problems);
    if (!problems.empty()) FAIL() << dir_ / "fixtures" << ":" << problems;
    const tool::Result r = tool::run(args, options);

    int status = -1;  // no status a run can have, where the file holds no number
    std::istringstream(tool::read_file(expected / "status")) >> status;
    if (r.status != status && rewriting()) {
        tool::write_file(expected / "status", std::to_string(r.status) + "\n");
        rewrote_.push_back(fs::relative(expected / "status", kCases).string());
    } else {
        EXPECT_EQ(r.status, status) << r.err;
    }
    for (const char* name : kOutputs) {
        const std::string n = name;
        check(n, n == "stdout" ? r.out : n == "stderr" ? r.err : r.file(n));
    }
    if (fs::exists(expected / "absent")) {
        for (const std::string& name : lines_of(tool::read_file(expected / "absent"))) EXPECT_FALSE(r.has(name)) << name;
    }
    if (!rewrote_.empty()) {
        std::string list;
        for (const std::string& path : rewrote_) list += "\n  tests/cases/" + path;
        ADD_FAILURE() << "SPLINESCAN_REWRITE: rewrote" << list << "\nreview the change (git diff tests/cases) before committing it";
    }
}

std::string underscored(std::string name) {
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// The test name of a case: its area, then its name without the area in front.
std::string test_name(const std::string& area, const std::string& name) {
    return area + "_" + underscored(name.rfind(area + "-", 0) == 0 ? name.substr(area.size() + 1) : name);
}

std::vector<fs::path> folders_in(const fs::path& dir) {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_directory()) folders.push_back(entry.path());
    std::sort(folders.begin(), folders.end());
    return folders;
}

// One test a case folder; a case left outside an area, or two folders that
// would share a name, make a test that fails and says so.
const bool registered = [] {
    std::set<std::string> names;
    auto add = [&](std::string name, const fs::path& dir, std::string problem) {
        if (!names.insert(name).second) {
            problem = "another case has the test name " + name + "; rename " + dir.string();
            while (!names.insert(name).second) name += "_again";
        }
        const std::string where = fs::relative(dir, kCases).string();
        ::testing::RegisterTest("Cli/Case", name.c_str(), nullptr, where.c_str(), __FILE__, __LINE__,
                                [dir, problem]() -> ::testing::Test* { return new GoldenCase(dir, problem); });
    };
    for (const fs::path& area : folders_in(kCases)) {
        const std::string area_name = area.filename().string();
        if (area_name == "fixtures") continue;
        if (fs::exists(area / "expected") || fs::exists(area / "args")) {
            add("unfiled_" + underscored(area_name), area,
                area.string() + " is a case outside an area: move it into one, as tests/cases/AREA/" + area_name);
            continue;
        }
        for (const fs::path& dir : folders_in(area)) add(test_name(area_name, dir.filename().string()), dir, "");
    }
    return true;
}();

// The matching of .glob lines, on which every such case rests.
TEST(CaseGlob, MatchesLineByLine) {
    const struct {
        const char* pattern;
        const char* line;
        bool match;
    } cases[] = {
        {"splinescan: dir: cannot read: *", "splinescan: dir: cannot read: Is a directory", true},
        {"splinescan: dir: cannot read: *", "splinescan: dir: cannot read: ", true},
        {"splinescan: dir: cannot read: *", "splinescan: dir: cannot open: Is a directory", false},
        {"cannot create evlsum: *; the run goes on", "cannot create evlsum: Is a directory; the run goes on", true},
        {"cannot create evlsum: *; the run goes on", "cannot create evlsum: Is a directory; the run stops", false},
        {"*: *: *", "a: b: c", true},
        {"*: *: *", "a: b", false},
        {"ab*ba", "aba", false},  // the two ends may not share a character
        {"ab*ba", "abba", true},
        {"a*b*c", "acbc", true},
        {"a*b*c", "acb", false},
        {"x \\* y", "x * y", true},
        {"x \\* y", "x z y", false},
        {"a \\\\ b", "a \\ b", true},
        {"plain", "plain", true},
        {"plain", "plain ", false},
        {"", "", true},
        {"*", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.line), c.match) << c.pattern << " ~ " << c.line;
    // Whole texts: the same number of lines, the final newline included.
    EXPECT_EQ(glob_mismatch("a: *\nb\n", "a: x\nb\n"), "");
    EXPECT_NE(glob_mismatch("a: *\nb\n", "a: x\nb"), "");
    EXPECT_NE(glob_mismatch("a: *\n", "a: x\nb\n"), "");
    EXPECT_EQ(glob_mismatch("a: *\n", "a: x\nb\n"), "line 2: pattern \"\", actual \"b\"");
}

// A rewritten .glob file keeps the patterns that still match.
TEST(CaseGlob, RewriteKeepsMatchingPatterns) {
    EXPECT_EQ(glob_rewritten("a: *\nb\n", "a: x\nc\n"), "a: *\nc\n");
    EXPECT_EQ(glob_rewritten("a: *\n", "a: x\nb * \\ c\n"), "a: *\nb \\* \\\\ c\n");
    EXPECT_EQ(glob_rewritten("a: *\nb\n", "c\n"), "c\n");
    EXPECT_EQ(glob_mismatch(glob_rewritten("q: *\n", "r * \\ s\n"), "r * \\ s\n"), "");
}

}  // namespace
