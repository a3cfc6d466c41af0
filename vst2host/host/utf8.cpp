// UTF-8 repair and JSON quoting for texts that come from plug-ins (see utf8.h).
#include "host/utf8.h"

#include <cstdio>

namespace vst2host {
namespace {

constexpr const char* kReplacement = "\xef\xbf\xbd"; // U+FFFD

// Well-formed sequences by lead byte (the Unicode Standard's table of
// well-formed UTF-8): how many bytes follow the lead, and the range the
// first of them must fall in; every later one is 80..BF.
struct Lead {
    int following;
    unsigned char low, high;
};

Lead lead(unsigned char c)
{
    if (c >= 0xc2 && c <= 0xdf) return {1, 0x80, 0xbf};
    if (c == 0xe0) return {2, 0xa0, 0xbf}; // no overlong forms
    if (c == 0xed) return {2, 0x80, 0x9f}; // no surrogates
    if (c >= 0xe1 && c <= 0xef) return {2, 0x80, 0xbf};
    if (c == 0xf0) return {3, 0x90, 0xbf}; // no overlong forms
    if (c == 0xf4) return {3, 0x80, 0x8f}; // nothing past U+10FFFF
    if (c >= 0xf1 && c <= 0xf3) return {3, 0x80, 0xbf};
    return {0, 0, 0}; // 80..C1 (continuation, overlong lead), F5..FF: never a lead
}

} // namespace

std::string validUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const Lead l = lead(c);
        // The lead and as many following bytes as fit a well-formed
        // sequence: all of them a character, fewer a maximal subpart that
        // one U+FFFD stands for.
        std::size_t n = 1;
        while (static_cast<int>(n) <= l.following && i + n < bytes.size()) {
            const unsigned char next = static_cast<unsigned char>(bytes[i + n]);
            const unsigned char low = n == 1 ? l.low : 0x80, high = n == 1 ? l.high : 0xbf;
            if (next < low || next > high) break;
            ++n;
        }
        if (l.following > 0 && static_cast<int>(n) == l.following + 1) {
            out.append(bytes.substr(i, n));
        } else {
            out += kReplacement;
        }
        i += n;
    }
    return out;
}

std::string jsonString(std::string_view bytes)
{
    const std::string text = validUtf8(bytes);
    const std::string_view replacement = kReplacement;
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Written as an escape, so what was replaced stands out to a reader
        // of the JSON as much as to a parser.
        if (std::string_view(text).substr(i, replacement.size()) == replacement) {
            out += "\\ufffd";
            i += replacement.size() - 1;
            continue;
        }
        const char ch = text[i];
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

} // namespace vst2host
