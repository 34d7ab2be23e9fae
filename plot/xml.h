// A small XML writer: elements, attributes and text, escaped as they go out.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plot {

// Text made safe for XML: markup characters escaped, characters XML 1.0
// cannot hold dropped, bytes that are not UTF-8 replaced by U+FFFD.
std::string xml_escape(std::string_view text);

// Length of the valid UTF-8 sequence that starts at s[i] (1 for ASCII), or 0
// when the bytes there are not one (a stray continuation byte, an overlong
// form, a surrogate, a sequence cut short by the end of s).
std::size_t utf8_length(std::string_view s, std::size_t i);

// A number for a coordinate: two decimals.
std::string px(double v);

using Attrs = std::initializer_list<std::pair<std::string_view, std::string>>;

class XmlWriter {
public:
    explicit XmlWriter(std::FILE* fp) : fp_(fp) {}

    void open(std::string_view tag, Attrs attrs = {});   // <tag a="v">
    void leaf(std::string_view tag, Attrs attrs = {});   // <tag a="v"/>
    // <tag a="v">text</tag>
    void text_element(std::string_view tag, Attrs attrs, std::string_view text);
    void close();                                         // the innermost open element
    void raw(std::string_view markup);                    // written as it is
    void newline() { raw("\n"); }

private:
    void start_tag(std::string_view tag, Attrs attrs);
    std::FILE* fp_;
    std::vector<std::string> open_;
};

}  // namespace plot
