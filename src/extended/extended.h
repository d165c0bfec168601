// The working number of the exact arithmetic: the 80-bit extended format
// (64-bit significand, round to nearest even). On x86-64 it is the
// hardware's long double; elsewhere, or when CORRSUM_SOFT_EXTENDED is set,
// it is computed in software with the same results bit for bit.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "extended/soft_extended.h"

#if !defined(CORRSUM_SOFT_EXTENDED)
#define CORRSUM_SOFT_EXTENDED 0
#endif

// The hardware operations are constant expressions, so that constants of the
// format cost nothing at run time there; the software ones are not.
#if CORRSUM_SOFT_EXTENDED
#define CORRSUM_EXTENDED_CONSTEXPR inline
#else
#define CORRSUM_EXTENDED_CONSTEXPR constexpr
#endif

#if !CORRSUM_SOFT_EXTENDED
#include <cmath>
static_assert(std::numeric_limits<long double>::digits == 64 &&
                  std::numeric_limits<long double>::max_exponent == 16384,
              "long double is not the x87 80-bit format: configure with "
              "-DCORRSUM_SOFT_EXTENDED=ON");
#endif

namespace extended {

class Extended {
 public:
  Extended() = default;
  // Exact widenings.
  CORRSUM_EXTENDED_CONSTEXPR explicit Extended(double value);
  CORRSUM_EXTENDED_CONSTEXPR explicit Extended(float value);
  CORRSUM_EXTENDED_CONSTEXPR explicit Extended(std::int32_t value);
  CORRSUM_EXTENDED_CONSTEXPR explicit Extended(std::int64_t value);

  // The value with these fields of the 80-bit format.
  static constexpr Extended from_bits(std::uint16_t sign_exponent,
                                      std::uint64_t significand);
  std::uint16_t sign_exponent() const;
  std::uint64_t significand() const;

  // Rounded to nearest even.
  CORRSUM_EXTENDED_CONSTEXPR double to_double() const;
  CORRSUM_EXTENDED_CONSTEXPR float to_float() const;
  // Truncated toward zero. Precondition: the value fits.
  CORRSUM_EXTENDED_CONSTEXPR std::int32_t to_int32() const;

  friend CORRSUM_EXTENDED_CONSTEXPR Extended operator+(Extended a, Extended b);
  friend CORRSUM_EXTENDED_CONSTEXPR Extended operator-(Extended a, Extended b);
  friend CORRSUM_EXTENDED_CONSTEXPR Extended operator*(Extended a, Extended b);
  friend CORRSUM_EXTENDED_CONSTEXPR Extended operator/(Extended a, Extended b);
  friend CORRSUM_EXTENDED_CONSTEXPR Extended operator-(Extended a);
  friend CORRSUM_EXTENDED_CONSTEXPR bool operator<(Extended a, Extended b);
  friend CORRSUM_EXTENDED_CONSTEXPR bool operator==(Extended a, Extended b);
  friend CORRSUM_EXTENDED_CONSTEXPR bool operator>(Extended a, Extended b) {
    return b < a;
  }
  friend CORRSUM_EXTENDED_CONSTEXPR bool operator<=(Extended a, Extended b) {
    return a < b || a == b;
  }
  friend CORRSUM_EXTENDED_CONSTEXPR bool operator>=(Extended a, Extended b) {
    return b <= a;
  }
  CORRSUM_EXTENDED_CONSTEXPR Extended& operator+=(Extended b) {
    return *this = *this + b;
  }
  CORRSUM_EXTENDED_CONSTEXPR Extended& operator*=(Extended b) {
    return *this = *this * b;
  }

  // ln, within the accuracy of the format (the software one is correctly
  // rounded, the hardware one within a unit of the last place).
  friend Extended log(Extended x);
  friend Extended fabs(Extended x);

#if !CORRSUM_SOFT_EXTENDED
  constexpr explicit Extended(long double value) : value_(value) {}
  constexpr long double hardware() const { return value_; }
  // For code that must tie the value to an x87 instruction.
  long double& hardware() { return value_; }
#endif

 private:
#if CORRSUM_SOFT_EXTENDED
  constexpr explicit Extended(SoftExtended value) : value_(value) {}
  SoftExtended value_;
#else
  long double value_ = 0.0L;
#endif
};

#if CORRSUM_SOFT_EXTENDED

inline Extended::Extended(double value)
    : value_(SoftExtended::from_double(value)) {}
inline Extended::Extended(float value)
    : value_(SoftExtended::from_float(value)) {}
inline Extended::Extended(std::int32_t value)
    : value_(SoftExtended::from_int(value)) {}
inline Extended::Extended(std::int64_t value)
    : value_(SoftExtended::from_int(value)) {}
constexpr Extended Extended::from_bits(std::uint16_t sign_exponent,
                                       std::uint64_t significand) {
  return Extended(SoftExtended::from_bits(sign_exponent, significand));
}
inline std::uint16_t Extended::sign_exponent() const {
  return value_.sign_exponent();
}
inline std::uint64_t Extended::significand() const {
  return value_.significand();
}
inline double Extended::to_double() const { return value_.to_double(); }
inline float Extended::to_float() const { return value_.to_float(); }
inline std::int32_t Extended::to_int32() const { return value_.to_int32(); }
inline Extended operator+(Extended a, Extended b) {
  return Extended(a.value_ + b.value_);
}
inline Extended operator-(Extended a, Extended b) {
  return Extended(a.value_ - b.value_);
}
inline Extended operator*(Extended a, Extended b) {
  return Extended(a.value_ * b.value_);
}
inline Extended operator/(Extended a, Extended b) {
  return Extended(a.value_ / b.value_);
}
inline Extended operator-(Extended a) { return Extended(-a.value_); }
inline bool operator<(Extended a, Extended b) { return a.value_ < b.value_; }
inline bool operator==(Extended a, Extended b) { return a.value_ == b.value_; }
inline Extended log(Extended x) { return Extended(extended::log(x.value_)); }
inline Extended fabs(Extended x) { return Extended(extended::fabs(x.value_)); }

#else

// Constant expressions on this path, so that constants of the format cost
// nothing at run time.
constexpr Extended::Extended(double value) : value_(value) {}
constexpr Extended::Extended(float value) : value_(value) {}
constexpr Extended::Extended(std::int32_t value) : value_(value) {}
constexpr Extended::Extended(std::int64_t value)
    : value_(static_cast<long double>(value)) {}
constexpr Extended Extended::from_bits(std::uint16_t sign_exponent,
                                       std::uint64_t significand) {
  // Only the first ten bytes hold the value; the rest is padding.
  struct Bytes {
    std::uint64_t significand;
    std::uint16_t sign_exponent;
    std::uint16_t padding[3];
  };
  return Extended(
      std::bit_cast<long double>(Bytes{significand, sign_exponent, {0, 0, 0}}));
}
inline std::uint16_t Extended::sign_exponent() const {
  std::uint16_t bits;
  std::memcpy(&bits, reinterpret_cast<const unsigned char*>(&value_) + 8,
              sizeof bits);
  return bits;
}
inline std::uint64_t Extended::significand() const {
  std::uint64_t bits;
  std::memcpy(&bits, &value_, sizeof bits);
  return bits;
}
constexpr double Extended::to_double() const {
  return static_cast<double>(value_);
}
constexpr float Extended::to_float() const {
  return static_cast<float>(value_);
}
constexpr std::int32_t Extended::to_int32() const {
  return static_cast<std::int32_t>(value_);
}
constexpr Extended operator+(Extended a, Extended b) {
  return Extended(a.value_ + b.value_);
}
constexpr Extended operator-(Extended a, Extended b) {
  return Extended(a.value_ - b.value_);
}
constexpr Extended operator*(Extended a, Extended b) {
  return Extended(a.value_ * b.value_);
}
constexpr Extended operator/(Extended a, Extended b) {
  return Extended(a.value_ / b.value_);
}
constexpr Extended operator-(Extended a) { return Extended(-a.value_); }
constexpr bool operator<(Extended a, Extended b) { return a.value_ < b.value_; }
constexpr bool operator==(Extended a, Extended b) {
  return a.value_ == b.value_;
}
inline Extended log(Extended x) { return Extended(logl(x.value_)); }
inline Extended fabs(Extended x) { return Extended(fabsl(x.value_)); }

#endif

}  // namespace extended
