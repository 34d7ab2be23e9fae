// Golden-file cases: each folder of tests/cases holds the arguments (args,
// one per line), optional standard input (stdin) and input files (files/),
// and what a person checked the run must give (expected/: status, stdout and
// any of stderr, evlres, evlsum, evlfour, evlpeaks; "absent" lists files that must not
// exist).  Every expected file is compared byte for byte.  Set SPLINESCAN_KEEP
// to keep the scratch directories for inspection.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tool.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> case_names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(CASES_DIR))
        if (entry.is_directory()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class Case : public ::testing::TestWithParam<std::string> {};

TEST_P(Case, MatchesExpectedOutput) {
    const fs::path dir = fs::path(CASES_DIR) / GetParam();
    const std::vector<std::string> args = fs::exists(dir / "args") ? lines_of(tool::read_file(dir / "args")) : std::vector<std::string>{};
    tool::Options options;
    if (fs::exists(dir / "stdin")) options.stdin_text = tool::read_file(dir / "stdin");
    if (fs::exists(dir / "files")) options.seed = dir / "files";
    const tool::Result r = tool::run(args, options);
    const fs::path expected = dir / "expected";
    ASSERT_TRUE(fs::exists(expected / "status")) << "case without expected/status";
    EXPECT_EQ(r.status, std::stoi(tool::read_file(expected / "status"))) << r.err;
    EXPECT_EQ(r.out, tool::read_file(expected / "stdout"));
    for (const char* name : {"stderr", "evlres", "evlsum", "evlfour", "evlpeaks"}) {
        if (!fs::exists(expected / name)) continue;
        const std::string actual = std::string(name) == "stderr" ? r.err : r.file(name);
        EXPECT_EQ(actual, tool::read_file(expected / name)) << name;
    }
    if (fs::exists(expected / "absent")) {
        for (const std::string& name : lines_of(tool::read_file(expected / "absent"))) EXPECT_FALSE(r.has(name)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, Case, ::testing::ValuesIn(case_names()), [](const auto& info) {
    std::string name = info.param;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

}  // namespace
