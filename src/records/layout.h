// Layouts of formatted records, parsed from the layout notation:
// (" lag = [", I5, "]"), (4F18.12), ("ceps=[", 700(/, F10.0)), (A3).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace records {

struct LayoutItem {
  enum class Kind {
    literal,       // text
    record_break,  // "/"
    group_start,   // count passes
    group_end,
    integer_field,   // Iw
    fixed_field,     // Fw.d
    exponent_field,  // Ew.d, reading only
    text_field,      // Aw
  };
  Kind kind;
  std::string text;  // literal
  int count = 1;     // repeat count of a field, pass count of a group
  int width = 0;
  int decimals = 0;
};

struct Layout {
  std::vector<LayoutItem> items;
  // Index of the start of the last group, or 0 when there is none.
  std::size_t reversion_point = 0;
};

// Parses the notation; a malformed layout is a programming error (assert).
// parse_layout("(\"dim1=[\", I5, \"]\", /, \"dim2=[\", I5, \"]\")")
Layout parse_layout(std::string_view notation);

namespace detail {
// The parse outcome as a value, so that malformed layouts can be tested
// without dying. `error` is empty on success; otherwise it names the fault
// and `position` is the offset in the notation where it was found.
struct LayoutParseResult {
  Layout layout;
  std::size_t position = 0;
  std::string_view error;
};
LayoutParseResult try_parse_layout(std::string_view notation);
}  // namespace detail

}  // namespace records
