// The names that the summary's schema, the picture and the page know must be
// the registry's: an event kind or a step added to the analysis and missing
// from one of them fails here, not in a user's validator or legend.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "analysis/records.h"
#include "plot/html.h"
#include "plot/picture.h"

namespace {

nlohmann::json schema() {
    std::ifstream in(SPLINESCAN_SOURCE_DIR "/doc/summary.schema.json");
    EXPECT_TRUE(in) << "doc/summary.schema.json cannot be read";
    return nlohmann::json::parse(in);
}

std::set<std::string> strings_of(const nlohmann::json& array) {
    std::set<std::string> out;
    for (const auto& v : array) out.insert(v.get<std::string>());
    return out;
}

std::set<std::string> registry_kinds() {
    std::set<std::string> kinds;
    for (int i = 0; i < analysis::kKinds; ++i) kinds.insert(analysis::kKindInfo[i].name);
    return kinds;
}

// The first "enum" found under a property of that name, anywhere in the schema.
const nlohmann::json* enum_of(const nlohmann::json& j, const std::string& property) {
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (it.key() == property && it->is_object() && it->contains("enum")) return &(*it)["enum"];
            if (const nlohmann::json* e = enum_of(*it, property)) return e;
        }
    } else if (j.is_array()) {
        for (const auto& v : j)
            if (const nlohmann::json* e = enum_of(v, property)) return e;
    }
    return nullptr;
}

TEST(Registry, SchemaEventKindsAreTheRegistrysKinds) {
    const nlohmann::json s = schema();
    const nlohmann::json* kinds = enum_of(s["properties"]["events"], "kind");
    ASSERT_NE(kinds, nullptr) << "the schema's events have no kind enum";
    EXPECT_EQ(strings_of(*kinds), registry_kinds());
}

TEST(Registry, SchemaStepsAreTheRegistrysSteps) {
    const nlohmann::json s = schema();
    const nlohmann::json* steps = enum_of(s["properties"]["interrupted"], "step");
    ASSERT_NE(steps, nullptr) << "the schema's interrupted object has no step enum";
    std::set<std::string> expected = {"end"};  // the signal came after every step
    for (int i = 0; i < analysis::kStepCount; ++i) {
        expected.insert(analysis::kSteps[i].name);
        EXPECT_EQ(analysis::step_info(analysis::kSteps[i].name), &analysis::kSteps[i]);
    }
    EXPECT_EQ(strings_of(*steps), expected);
    EXPECT_EQ(analysis::step_info("end"), nullptr);
}

TEST(Registry, PictureAndPageStyleEveryKind) {
    const auto& picture = plot::event_kinds();
    EXPECT_EQ(std::set<std::string>(picture.begin(), picture.end()), registry_kinds());
    // The page's STYLES object: one key per kind, quoted or not.
    const std::string script(plot::page_script());
    const std::size_t from = script.find("const STYLES = {");
    ASSERT_NE(from, std::string::npos);
    const std::string body = script.substr(from, script.find("};", from) - from);
    // Each line of the object is `key: { ... }` or `'key': { ... }`.
    std::set<std::string> page;
    std::istringstream lines(body);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t brace = line.find(": {");
        if (brace == std::string::npos) continue;
        std::string key = line.substr(0, brace);
        key.erase(0, key.find_first_not_of(" \t'"));
        key.erase(key.find_last_not_of(" \t'") + 1);
        page.insert(key);
    }
    for (const std::string& k : registry_kinds()) EXPECT_TRUE(page.count(k)) << k << " has no style on the page";
}

}  // namespace
