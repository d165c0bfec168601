#include "text/number.h"

#include <locale.h>
#include <stdlib.h>

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

#include "text/terminal.h"

namespace text {
namespace {

// A field is quoted in messages up to this many characters.
constexpr std::size_t kQuotedFieldLimit = 40;

// from_chars takes no leading plus; the digits after an optional one, or
// nothing when the plus is followed by another sign or by nothing.
std::string_view without_plus(std::string_view field) {
  if (field.empty() || field.front() != '+') return field;
  field.remove_prefix(1);
  if (field.empty() || field.front() == '-' || field.front() == '+') return {};
  return field;
}

// The C locale, whose decimal point is '.': strtod alone reads the
// process's locale, which a caller of the module may have set to one with a
// decimal comma ("1.5e999" would read as 1 there).
locale_t c_locale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
  assert(c != locale_t{} && "the C locale always exists");
  return c;
}

}  // namespace

ParsedNumber parse_number(std::string_view field) {
  const std::string_view digits = without_plus(field);
  if (digits.empty()) return {0.0, NumberStatus::not_a_number};
  double value = 0.0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (ptr != end) return {0.0, NumberStatus::not_a_number};
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone on overflow and on underflow; strtod
    // (also correctly rounded) tells them apart and gives the subnormal or
    // zero an underflow rounds to.
    const std::string copy(digits);
    value = strtod_l(copy.c_str(), nullptr, c_locale());
    if (std::isinf(value)) return {0.0, NumberStatus::too_large};
  } else if (ec != std::errc()) {
    return {0.0, NumberStatus::not_a_number};
  }
  if (!std::isfinite(value)) return {0.0, NumberStatus::not_finite};
  return {value, NumberStatus::ok};
}

ParsedInteger parse_integer(std::string_view field) {
  const std::string_view digits = without_plus(field);
  if (digits.empty()) return {0, NumberStatus::not_a_number};
  std::int64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value, 10);
  if (ptr != end) return {0, NumberStatus::not_a_number};
  if (ec == std::errc::result_out_of_range) {
    return {0, NumberStatus::too_large};
  }
  if (ec != std::errc()) return {0, NumberStatus::not_a_number};
  return {value, NumberStatus::ok};
}

std::string quoted(std::string_view field) {
  std::string out = "'";
  out.append(terminal_text(field.substr(0, kQuotedFieldLimit)));
  if (field.size() > kQuotedFieldLimit) out += "...";
  out += '\'';
  return out;
}

std::string number_error(NumberStatus status, std::string_view field) {
  switch (status) {
    case NumberStatus::not_finite:
      return "not a finite number: " + quoted(field);
    case NumberStatus::too_large:
      return "too large for a binary64 number: " + quoted(field);
    case NumberStatus::not_a_number:
    case NumberStatus::ok:
      break;
  }
  assert(status != NumberStatus::ok && "number_error needs a refused field");
  return "not a number: " + quoted(field);
}

std::string integer_error(NumberStatus status, std::string_view field) {
  assert(status != NumberStatus::ok && "integer_error needs a refused field");
  std::string out = status == NumberStatus::too_large ? "too large: "
                                                      : "not a whole number: ";
  out += quoted(field);
  return out;
}

}  // namespace text
