/*
 * Makes any bytes fit for other programs, as valid UTF-8 or as XML text. xml_escaped passes its
 * input through valid_utf8 first and can then go byte by byte.
 */
#include "estimate/text.h"

#include <cstdint>

#include "text/terminal.h"

namespace estimate {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = text::utf8_sequence_length(text, i);
    if (n == 0) {
      out += kReplacement;
      // Moves on by one byte only, so that a good character right after a bad byte is kept.
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string xml_escaped(std::string_view text) {
  std::string out;
  for (const char c : valid_utf8(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\t':
      case '\n':
      case '\r':
        out += c;
        break;
      default:
        // Where char is signed, bytes from 0x80 up are negative; without the cast they would count
        // as control characters and break every multi-byte letter.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += kReplacement;
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace estimate
