// A small JSON reader: the whole text becomes a tree of values.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plot {

struct JsonMember;

struct JsonValue {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;                                        // a string's characters (UTF-8)
    std::vector<JsonValue> items;                            // an array's elements
    std::vector<JsonMember> members;                         // an object's members, in text order

    bool is_null() const { return type == Type::Null; }
    bool is_number() const { return type == Type::Number; }
    bool is_string() const { return type == Type::String; }
    bool is_array() const { return type == Type::Array; }
    bool is_object() const { return type == Type::Object; }

    // The member named key of an object (the last one when the key repeats), or nullptr.
    const JsonValue* find(std::string_view key) const;
};

struct JsonMember {
    std::string name;
    JsonValue value;
};

struct JsonError {
    std::size_t line = 0;    // 1-based
    std::size_t column = 0;  // 1-based, in bytes
    std::string what;
};

// Parses one JSON value filling the whole text (white space around it allowed).
// On failure returns nothing and fills error.
std::optional<JsonValue> parse_json(std::string_view text, JsonError& error);

// A number of the summary: a JSON number or one of the strings "inf", "-inf", "nan".
std::optional<double> json_double(const JsonValue& v);

}  // namespace plot
