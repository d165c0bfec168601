// Decimal digits of binary64 and binary32 values.
//
// The digits are defined bit for bit by scaling in 80-bit extended precision,
// not by correct rounding: near-ties come out as the scaling chain has them
// (522.82 gives 52282, not 5228200000000001).
#pragma once

#include <cstdint>
#include <string>

namespace records {

inline constexpr int kDoubleDigitLimit = 16;
inline constexpr int kFloatDigitLimit = 7;

enum class SpecialValue { none, infinity, indefinite, nan };

// The value is 0.d1d2d3... x 10^exponent.
struct DecimalDigits {
  bool negative = false;
  std::int16_t exponent = 0;
  SpecialValue special = SpecialValue::none;
  // Finite values: 1 to 16 digit characters, no trailing zeros ("0" for
  // zero); 0 to 17 after round_to_digits. Special values: "1#INF", "1#IND"
  // or "1#NAN".
  std::string digits;
  int limit = kDoubleDigitLimit;

  friend bool operator==(const DecimalDigits&, const DecimalDigits&) = default;
};

// convert_to_decimal(8.0)  -> {digits "8", exponent 1}
// convert_to_decimal(0.5)  -> {digits "5", exponent 0}
DecimalDigits convert_to_decimal(double value);
// Widened exactly, converted as a binary64 value, limit 7.
DecimalDigits convert_to_decimal(float value);

// Keeps the first n significant digits (n lowered to the limit first), half
// up on the digit string alone. Returns true when rounding carried out of the
// first digit (the exponent then rose by one).
// {"96", e 0} with n 1 -> {"10", e 1}, true
bool round_to_digits(DecimalDigits& result, int n);

}  // namespace records
