// The option table: its rows are what --help and the manual's OPTIONS show,
// and a row is well formed for the scan (flags of one letter, long options
// of at most one value, names not shared).
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/options.h"

namespace {

// The lines of a text.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The text a tag line of the manual (".B \-\-help", ".BI \-x " X1 X2 D"",
// ".BI \-\-json " FILE\fR, \fP" \-\-json= FILE") sets: its arguments, quoted
// ones with their blanks, run together without the font changes, "\-" a
// hyphen.
std::string tag_text(const std::string& line) {
    std::string text;
    bool quoted = false;
    for (std::size_t i = line.find(' ') + 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            continue;
        } else if (c == '\\' && i + 1 < line.size() && line[i + 1] == '-') {
            text += '-';
            ++i;
        } else if (c == '\\' && i + 2 < line.size() && line[i + 1] == 'f') {
            i += 2;
        } else {
            text += c;
        }
    }
    return text;
}

// The tags of the manual's OPTIONS section: the line after each .TP.
std::vector<std::string> manual_tags() {
    std::ifstream in(SPLINESCAN_SOURCE_DIR "/doc/splinescan.1");
    EXPECT_TRUE(in) << "doc/splinescan.1";
    std::vector<std::string> tags;
    bool options = false, tag = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH", 0) == 0) options = line == ".SH OPTIONS";
        if (!options) continue;
        if (tag) tags.push_back(tag_text(line));
        tag = line == ".TP";
    }
    return tags;
}

}  // namespace

TEST(OptionTable, EveryRowIsInTheHelpWithItsLines) {
    const std::vector<std::string> help = lines_of(driver::usage());
    std::size_t at = 0;  // the rows come in the order of the table
    for (const driver::Option& o : driver::options()) {
        SCOPED_TRACE(o.name);
        const std::string start = "  " + o.synopsis();
        while (at < help.size() && help[at].rfind(start + " ", 0) != 0 && help[at] != start) ++at;
        ASSERT_LT(at, help.size()) << start;
        // Its help lines follow, from column 18: on the synopsis's line or the next.
        const std::vector<std::string> want = lines_of(o.help);
        std::vector<std::string> shown;
        std::size_t line = help[at] == start ? at + 1 : at;
        for (; shown.size() < want.size() && line < help.size(); ++line)
            shown.push_back(help[line].size() > 17 ? help[line].substr(17) : "");
        EXPECT_EQ(shown, want);
        at = line;
    }
}

TEST(OptionTable, TheManualsOptionsAreTheRowsInOrder) {
    std::vector<std::string> rows;
    for (const driver::Option& o : driver::options()) rows.push_back(o.synopsis());
    EXPECT_EQ(manual_tags(), rows);
}

TEST(OptionTable, RowsAreWellFormed) {
    std::set<std::string> names, keywords;
    for (const driver::Option& o : driver::options()) {
        SCOPED_TRACE(o.name);
        const std::string name = o.name;
        EXPECT_TRUE(names.insert(name).second);
        EXPECT_NE(o.apply, nullptr);
        if (o.is_flag()) {
            // One letter after the hyphen: the scan goes by the second character alone.
            EXPECT_EQ(name.size(), 2u);
            EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(name[1])));
            EXPECT_EQ(driver::flag_of(name[1]), &o);
            EXPECT_FALSE(o.first);
        } else {
            EXPECT_GT(name.size(), 2u);
            // Small letters and hyphens, and digits after the first letter (--t0).
            EXPECT_TRUE(std::islower(static_cast<unsigned char>(name[2]))) << name;
            for (const char c : name.substr(2))
                EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '-') << name;
            EXPECT_LE(o.count, 1);  // --name VALUE or --name=VALUE
        }
        // As many value names as values, each a word of capitals and digits.
        std::istringstream words(o.values);
        int count = 0;
        for (std::string word; words >> word; ++count)
            for (const char c : word) EXPECT_TRUE(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)));
        EXPECT_EQ(count, o.count);
        // Every line of --help under 80 columns.
        for (const std::string& line : lines_of(o.help)) EXPECT_LE(17 + line.size(), 79u) << line;
        // A keyword of analyse() says when it writes the option, and how
        // its values when it has any.
        if (o.keyword == nullptr) {
            EXPECT_EQ(o.written, driver::Written::never);
            continue;
        }
        EXPECT_TRUE(keywords.insert(o.keyword).second) << o.keyword;
        EXPECT_NE(o.written, driver::Written::never);
        EXPECT_EQ(o.py_value == driver::PyValue::none, o.count == 0);
    }
    EXPECT_EQ(driver::flag_of('\0'), nullptr);
    EXPECT_EQ(driver::flag_of('-'), nullptr);
}
