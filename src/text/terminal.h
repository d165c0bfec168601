// Text from files as it may reach a terminal, and the UTF-8 rule every
// front door checks text by.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// The length of the well-formed UTF-8 sequence at text[i] (overlong forms,
// surrogates and values above U+10FFFF are not), or 0.
//   utf8_sequence_length("\xC3\xA9", 0) -> 2   utf8_sequence_length("\xFF", 0)
//   -> 0
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

// `text` with every control byte (below 0x20, DEL, and the C1 controls
// U+0080 .. U+009F, which some terminals obey) and every byte that is not
// well-formed UTF-8 shown as \xNN, and a backslash as \\; everything else
// as it is. Every program prints the text of a file or of a bad field
// through this, so that a file cannot move the cursor or write a line of
// its own on the user's screen.
//   terminal_text("a\x1b[2Jb") -> "a\\x1b[2Jb"     (shown: a\x1b[2Jb)
//   terminal_text("D2 \xC3\xA9") -> "D2 \xC3\xA9"  (é stays)
std::string terminal_text(std::string_view text);

}  // namespace text
