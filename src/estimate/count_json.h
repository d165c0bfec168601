// Reading corrsum-count's JSON: the run's settings and the 64-bit counts of
// every dimension, checked for consistency. Keys it does not know are
// accepted.
#pragma once

#include <string_view>

#include "estimate/results_reader.h"

namespace estimate {

// Nesting deeper than any count file is refused before it is parsed.
inline constexpr int kMaxJsonDepth = 16;

// True when `text` starts (after a UTF-8 byte-order mark and white space)
// with '{': a count file, not a results file.
bool looks_like_json(std::string_view text);

// Parses a count file. A syntax error gives its line; a wrong or missing
// value gives line 0 and names the key, e.g.
//   "dimension 2 (m = 3): counts add up to 12, pairs is 15".
ReadResult parse_count_json(std::string_view text);

}  // namespace estimate
