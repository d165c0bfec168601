// Numbers from text, for every reader and option parser: one result type and
// one form for the message that refuses a field.
//
// Only plain decimal forms are numbers: an optional sign, digits with an
// optional point, an optional exponent. Hex, "inf", "nan", blanks around the
// field and a second sign are not.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace text {

enum class NumberStatus {
  ok,
  not_a_number,  // not the whole field is a decimal number
  not_finite,    // nan, inf, infinity
  too_large,     // beyond the largest binary64, or beyond the integer type
};

struct ParsedNumber {
  double value = 0.0;
  NumberStatus status = NumberStatus::not_a_number;
};

struct ParsedInteger {
  std::int64_t value = 0;
  NumberStatus status = NumberStatus::not_a_number;
};

// The field correctly rounded to binary64. Below the smallest subnormal a
// value rounds to zero, as any correctly rounded conversion does.
//   parse_number("-2e-3") -> {-0.002, ok}     parse_number("15") -> {15, ok}
//   parse_number("1,5")   -> {0, not_a_number}
//   parse_number("1e999") -> {0, too_large}
ParsedNumber parse_number(std::string_view field);

// A whole number in decimal digits with an optional sign; "1e3", "1.0" and
// "0x10" are not whole numbers.
//   parse_integer("-12") -> {-12, ok}
//   parse_integer("99999999999999999999") -> {0, too_large}
ParsedInteger parse_integer(std::string_view field);

// The messages that refuse `field` for `status` (not ok), with the field
// quoted:
//   number_error(NumberStatus::not_a_number, "x") -> "not a number: 'x'"
//   number_error(NumberStatus::too_large, "1e999")
//     -> "too large for a binary64 number: '1e999'"
//   integer_error(NumberStatus::not_a_number, "1.5")
//     -> "not a whole number: '1.5'"
//   integer_error(NumberStatus::too_large, "99999999999999999999")
//     -> "too large: '99999999999999999999'"
std::string number_error(NumberStatus status, std::string_view field);
std::string integer_error(NumberStatus status, std::string_view field);

// A field as messages quote it: in single quotes, cut at 40 characters, its
// control bytes shown (terminal_text).
//   quoted("abc") -> "'abc'"
std::string quoted(std::string_view field);

}  // namespace text
