// Text that reaches other programs: names made valid UTF-8 and escaped for
// XML (text/terminal.h shows control bytes for a terminal).
#pragma once

#include <string>
#include <string_view>

namespace estimate {

// `text` with every byte that does not start or continue a well-formed UTF-8
// sequence (overlong forms, surrogates and values above U+10FFFF included)
// replaced by U+FFFD, one replacement per bad byte.
//   valid_utf8("a\xFF") -> "a\xEF\xBF\xBD"
std::string valid_utf8(std::string_view text);

// valid_utf8(text) with & < > " ' as entities and the control characters
// that XML 1.0 forbids (all below U+0020 but tab, LF and CR) as U+FFFD.
//   xml_escaped("a & <b>") -> "a &amp; &lt;b&gt;"
std::string xml_escaped(std::string_view text);

}  // namespace estimate
