/*
 * Writes XML to a stdio stream, with all output passing through one fwrite. A tag is first built
 * without its ending, and the caller then adds the one that makes it open, empty or text-bearing.
 * Attribute values and text go through the escaper, which advances by validated UTF-8 sequences,
 * while names and raw markup go out unchanged. A stack of open tags lets each close name the
 * innermost one.
 */
#include "plot/xml.h"

#include <cmath>
#include <cstdint>

namespace plot {

std::size_t utf8_length(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) return 1;
    // Leads 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which are
    // overlong.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to s[i + n - 1].
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    if (overlong || surrogate || cp > 0x10FFFF) return 0;
    return n;
}

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                case '\n': out += "&#10;"; break;  // kept through attribute normalisation
                case '\t': out += "&#9;"; break;
                case '\r': out += "&#13;"; break;
                default:
                    // Other control characters and DEL vanish without a replacement.
                    if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        const std::size_t n = utf8_length(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Skips one byte only, so a valid sequence starting right after the bad byte is still
            // found.
            ++i;
        } else if (n == 3 && text.substr(i, 2) == "\xEF\xBF" && static_cast<unsigned char>(text[i + 2]) >= 0xBE) {
            out += "\xEF\xBF\xBD";  // U+FFFE and U+FFFF are UTF-8 but not XML characters
            i += n;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string px(double v) {
    char buf[48];
    if (!std::isfinite(v)) v = 0.0;
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s(buf);
    // Small negatives such as -0.004 round to "-0.00"; dropping the sign gives zero one spelling.
    if (s == "-0.00") s = "0.00";
    return s;
}

void XmlWriter::start_tag(std::string_view tag, Attrs attrs) {
    std::string s = "<";
    s += tag;
    for (const auto& [name, value] : attrs) {
        s += ' ';
        s += name;
        s += "=\"";
        s += xml_escape(value);
        s += '"';
    }
    raw(s);
}

void XmlWriter::open(std::string_view tag, Attrs attrs) {
    start_tag(tag, attrs);
    raw(">");
    open_.emplace_back(tag);
}

void XmlWriter::leaf(std::string_view tag, Attrs attrs) {
    start_tag(tag, attrs);
    raw("/>\n");
}

void XmlWriter::text_element(std::string_view tag, Attrs attrs, std::string_view text) {
    start_tag(tag, attrs);
    raw(">");
    raw(xml_escape(text));
    raw("</");
    raw(tag);
    raw(">\n");
}

void XmlWriter::close() {
    // A close with nothing open writes nothing.
    if (open_.empty()) return;
    raw("</");
    raw(open_.back());
    raw(">\n");
    open_.pop_back();
}

void XmlWriter::raw(std::string_view markup) { std::fwrite(markup.data(), 1, markup.size(), fp_); }

}  // namespace plot
