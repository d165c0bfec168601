// The 80-bit extended format (64-bit significand with explicit leading bit,
// 15-bit exponent) in software, for machines whose long double is another
// format. Every operation rounds to nearest, ties to even, to the full
// 64-bit significand, as the hardware format does with its precision set to
// 64 bits and every exception masked. Subnormal results are rounded at
// their own position; infinities and a quiet NaN follow the usual rules.
#pragma once

#include <cstdint>

namespace extended {

class SoftExtended {
 public:
  static constexpr int kBias = 16383;
  static constexpr std::uint16_t kMaxExponent = 0x7FFF;  // infinity or NaN

  constexpr SoftExtended() = default;
  // Exact widenings.
  static SoftExtended from_double(double value);
  static SoftExtended from_float(float value);
  static SoftExtended from_int(std::int64_t value);
  // The value with these fields: sign bit and 15-bit biased exponent in
  // sign_exponent, the significand with its explicit leading bit.
  static constexpr SoftExtended from_bits(std::uint16_t sign_exponent,
                                          std::uint64_t significand) {
    SoftExtended x;
    x.sign_exponent_ = sign_exponent;
    x.significand_ = significand;
    return x;
  }

  std::uint16_t sign_exponent() const { return sign_exponent_; }
  std::uint64_t significand() const { return significand_; }
  bool negative() const { return (sign_exponent_ & 0x8000) != 0; }
  int biased_exponent() const { return sign_exponent_ & kMaxExponent; }
  bool is_nan() const;
  bool is_infinite() const;
  bool is_zero() const;

  // Rounded to nearest even; overflow gives infinity, underflow subnormals.
  double to_double() const;
  float to_float() const;
  // Truncated toward zero. Precondition: the result fits 32 bits.
  std::int32_t to_int32() const;

  friend SoftExtended operator+(SoftExtended a, SoftExtended b);
  friend SoftExtended operator-(SoftExtended a, SoftExtended b);
  friend SoftExtended operator*(SoftExtended a, SoftExtended b);
  friend SoftExtended operator/(SoftExtended a, SoftExtended b);
  friend SoftExtended operator-(SoftExtended a);
  // IEEE comparisons: false whenever a NaN takes part.
  friend bool operator<(SoftExtended a, SoftExtended b);
  friend bool operator==(SoftExtended a, SoftExtended b);
  friend bool operator>(SoftExtended a, SoftExtended b) { return b < a; }
  friend bool operator<=(SoftExtended a, SoftExtended b) {
    return a < b || a == b;
  }
  friend bool operator>=(SoftExtended a, SoftExtended b) { return b <= a; }

 private:
  std::uint16_t sign_exponent_ = 0;
  std::uint64_t significand_ = 0;
};

// The natural logarithm, correctly rounded except within about 2^-120 of a
// rounding boundary: ln(+0) = -infinity, ln of a negative number is NaN.
SoftExtended log(SoftExtended x);
SoftExtended fabs(SoftExtended x);

}  // namespace extended
