// Plug-in texts are bytes in whatever encoding the plug-in used (Latin-1,
// UTF-8, garbage past a missing terminator); anything the tool prints as
// JSON must be valid UTF-8. These turn such bytes into text every JSON and
// UTF-8 reader accepts.
#pragma once

#include <string>
#include <string_view>

namespace vst2host {

// The bytes with every ill-formed UTF-8 sequence replaced by U+FFFD, one for
// each maximal subpart (the Unicode Standard's recommended practice, as
// browsers and Python decode): overlong forms, surrogates, code points past
// U+10FFFF, cut sequences and stray continuation bytes. Valid characters
// come through unchanged.
std::string validUtf8(std::string_view bytes);

// A JSON string literal, quotes included: validUtf8, with quotes,
// backslashes and control characters escaped, and U+FFFD written \ufffd.
std::string jsonString(std::string_view bytes);

} // namespace vst2host
