// Recursive-descent JSON reader (RFC 8259), with a nesting limit so that a
// hostile file cannot exhaust the stack.
#include "plot/json.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace plot {

const JsonValue* JsonValue::find(std::string_view key) const {
    if (type != Type::Object) return nullptr;
    const JsonValue* found = nullptr;
    // The scan goes on after a match so that a later member of the same name wins. The result
    // points into members and is valid only while that vector is unchanged.
    for (const auto& [name, value] : members)
        if (name == key) found = &value;
    return found;
}

namespace {

// The outermost value has depth 0, so 201 nested arrays pass when the innermost is empty, and one
// more is refused.
constexpr int kMaxDepth = 200;

// One cursor, p_, moves through the text. Each parsing method expects it on the first character of
// its construct and leaves it just past the end; on failure it reports through fail() and returns
// false, which the callers pass straight up. The text and the error object are not owned and must
// outlive the parser.
class Parser {
public:
    Parser(std::string_view text, JsonError& error) : s_(text), error_(error) {}

    std::optional<JsonValue> document() {
        JsonValue v;
        skip_space();
        if (!value(v, 0)) return std::nullopt;
        skip_space();
        if (p_ != s_.size()) return fail("text after the end of the JSON value");
        return v;
    }

private:
    std::string_view s_;
    std::size_t p_ = 0;
    JsonError& error_;

    std::nullopt_t fail(std::string what) {
        // Only the first error counts: it is where the text stopped making sense.
        if (error_.what.empty()) {
            std::size_t line = 1, col = 1;
            for (std::size_t i = 0; i < p_ && i < s_.size(); ++i) {
                if (s_[i] == '\n') {
                    ++line;
                    col = 1;
                } else {
                    ++col;
                }
            }
            error_ = JsonError{line, col, std::move(what)};
        }
        return std::nullopt;
    }

    bool at_end() const { return p_ >= s_.size(); }
    // At the end this yields a null character, which matches none of the expected tokens, so
    // callers can compare without a bounds check. A real null byte looks the same, so at_end()
    // decides where the difference matters.
    char peek() const { return at_end() ? '\0' : s_[p_]; }

    void skip_space() {
        while (!at_end() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r')) ++p_;
    }

    bool literal(std::string_view word) {
        // Near the end substr gives a shorter piece, which compares unequal. What follows the word
        // is not looked at here: in "truex" the x is refused by whoever expects a comma, a bracket
        // or the end.
        if (s_.substr(p_, word.size()) != word) {
            fail("unexpected text; expected a value (object, array, string, number, true, false or null)");
            return false;
        }
        p_ += word.size();
        return true;
    }

    bool value(JsonValue& v, int depth) {
        if (depth > kMaxDepth) {
            fail("values nested more than " + std::to_string(kMaxDepth) + " deep");
            return false;
        }
        if (at_end()) {
            fail("the text ends where a value is expected");
            return false;
        }
        // The first character alone decides the kind of value. Anything unknown falls to number(),
        // which reports the general "expected a value" message. On failure v may be half filled;
        // it is thrown away, since document() returns nothing.
        switch (peek()) {
            case '{': return object(v, depth);
            case '[': return array(v, depth);
            case '"': v.type = JsonValue::Type::String; return string(v.text);
            case 't': v.type = JsonValue::Type::Bool; v.boolean = true; return literal("true");
            case 'f': v.type = JsonValue::Type::Bool; v.boolean = false; return literal("false");
            case 'n': v.type = JsonValue::Type::Null; return literal("null");
            default: return number(v);
        }
    }

    bool object(JsonValue& v, int depth) {
        v.type = JsonValue::Type::Object;
        ++p_;  // '{'
        skip_space();
        // The empty object is handled before the loop because the loop demands a name on every
        // round; a comma before the closing brace is thus an error.
        if (peek() == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            skip_space();
            if (peek() != '"') {
                fail("expected a member name in double quotes");
                return false;
            }
            std::string key;
            if (!string(key)) return false;
            skip_space();
            if (peek() != ':') {
                fail("expected ':' after the member name");
                return false;
            }
            ++p_;
            skip_space();
            JsonValue member;
            if (!value(member, depth + 1)) return false;
            // Moving hands the subtree over without copying it. Repeated names are all stored, and
            // find() picks among them.
            v.members.push_back(JsonMember{std::move(key), std::move(member)});
            skip_space();
            if (peek() == ',') {
                ++p_;
                continue;
            }
            if (peek() == '}') {
                ++p_;
                return true;
            }
            fail("expected ',' or '}' in an object");
            return false;
        }
    }

    bool array(JsonValue& v, int depth) {
        v.type = JsonValue::Type::Array;
        ++p_;  // '['
        skip_space();
        // As with objects, only an empty array may close here. After a comma value() must succeed,
        // so "[1,]" fails at the bracket.
        if (peek() == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            skip_space();
            JsonValue item;
            if (!value(item, depth + 1)) return false;
            v.items.push_back(std::move(item));
            skip_space();
            if (peek() == ',') {
                ++p_;
                continue;
            }
            if (peek() == ']') {
                ++p_;
                return true;
            }
            fail("expected ',' or ']' in an array");
            return false;
        }
    }

    // Writes the code point in one to four bytes: the lead byte carries the top bits and each
    // further byte six more. U+00E9 becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9. The caller has
    // already replaced lone surrogates, and a joined pair reaches at most 0x10FFFF, so four bytes
    // suffice.
    static void put_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Expects p_ just after the u and moves it past the four digits.
    bool hex4(std::uint32_t& cp) {
        if (p_ + 4 > s_.size()) {
            fail("\\u needs four hexadecimal digits");
            return false;
        }
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s_[p_++];
            cp <<= 4;
            if (c >= '0' && c <= '9') cp |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') cp |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') cp |= static_cast<std::uint32_t>(c - 'A' + 10);
            else {
                // Steps back onto the bad character so that the reported column names it.
                --p_;
                fail("\\u needs four hexadecimal digits");
                return false;
            }
        }
        return true;
    }

    // Appends to out without clearing it, so callers pass an empty string. Bytes from 0x80 up are
    // copied unchanged.
    bool string(std::string& out) {
        ++p_;  // opening quote
        for (;;) {
            if (at_end()) {
                fail("the text ends inside a string");
                return false;
            }
            const char c = s_[p_];
            if (c == '"') {
                ++p_;
                return true;
            }
            // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
            // negative there and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                fail("a control character inside a string (write it as an escape such as \\n)");
                return false;
            }
            if (c != '\\') {
                out += c;
                ++p_;
                continue;
            }
            ++p_;
            // A backslash may be the last byte, so the end is checked again before the escape
            // letter is read.
            if (at_end()) {
                fail("the text ends inside a string");
                return false;
            }
            const char e = s_[p_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!hex4(cp)) return false;
                    // Characters above U+FFFF are written as two escapes, a high and a low half,
                    // each carrying ten bits. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
                    // 0x1F600.
                    if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(p_, 2) == "\\u") {
                        const std::size_t save = p_;
                        p_ += 2;
                        std::uint32_t low = 0;
                        if (!hex4(low)) return false;
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            // Going back lets the main loop read the second escape on its own:
                            // D800 followed by 0041 yields U+FFFD and then the letter A.
                            p_ = save;  // not a pair: the high half stands alone
                            cp = 0xFFFD;
                        }
                    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                        cp = 0xFFFD;  // a lone surrogate names no character
                    }
                    put_utf8(out, cp);
                    break;
                }
                default:
                    --p_;
                    fail(std::string("unknown escape \\") + e + " in a string");
                    return false;
            }
        }
    }

    // The JSON grammar is checked by hand first, because from_chars alone would also take forms
    // JSON forbids, such as "inf", "1." or leading zeros.
    bool number(JsonValue& v) {
        const std::size_t start = p_;
        auto digits = [&] {
            const std::size_t from = p_;
            while (!at_end() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
            return p_ > from;
        };
        if (peek() == '-') ++p_;
        // A leading zero stands alone: "012" ends after the 0, and the caller then refuses the 1.
        if (peek() == '0') {
            ++p_;
        } else if (!digits()) {
            // Going back past a minus sign makes the error point at the start of the would-be
            // number.
            p_ = start;
            fail("unexpected text; expected a value (object, array, string, number, true, false or null)");
            return false;
        }
        if (peek() == '.') {
            ++p_;
            if (!digits()) {
                fail("a number needs digits after the decimal point");
                return false;
            }
        }
        if (peek() == 'e' || peek() == 'E') {
            ++p_;
            if (peek() == '+' || peek() == '-') ++p_;
            if (!digits()) {
                fail("a number needs digits in its exponent");
                return false;
            }
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + p_;
        double d = 0.0;
        // from_chars ignores the locale and needs no terminator. When the value is out of range it
        // leaves d untouched, so strtod has to supply the result, on a copy because the text need
        // not end in a null character.
        const auto r = std::from_chars(first, last, d);
        if (r.ec == std::errc::result_out_of_range) {
            // Beyond the range of a double: strtod gives the rounded value (±inf or ±0).
            const std::string copy(first, last);
            d = std::strtod(copy.c_str(), nullptr);
        }
        v.type = JsonValue::Type::Number;
        v.number = d;
        return true;
    }
};

}  // namespace

std::optional<JsonValue> parse_json(std::string_view text, JsonError& error) {
    // Needed when the caller reuses an error object: fail() writes only while what is empty, so an
    // old message would hide the new one.
    error = JsonError{};
    Parser parser(text, error);
    return parser.document();
}

// The three strings must match exactly; other text, even "1.5", gives nothing, as do the remaining
// types. Infinity can also arrive as a plain number too large for a double, such as 1e400.
std::optional<double> json_double(const JsonValue& v) {
    if (v.is_number()) return v.number;
    if (v.is_string()) {
        if (v.text == "inf") return HUGE_VAL;
        if (v.text == "-inf") return -HUGE_VAL;
        if (v.text == "nan") return std::nan("");
    }
    return std::nullopt;
}

}  // namespace plot
