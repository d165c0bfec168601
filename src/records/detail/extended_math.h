// Extended-precision pieces of the decimal conversion: the scaling constants,
// the exponent estimate and exact moves between bit patterns and the 80-bit
// format. Kept here so that the tests can prove them.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "records/detail/extended.h"

namespace records::detail {

// Biased exponents of the extended format: a = M * 2^(E - kExtendedShift)
// with the explicit leading bit in M (2^63 <= M < 2^64).
inline constexpr int kExtendedBias = 16383;
inline constexpr int kExtendedShift = kExtendedBias + 63;
// A binary64 value with biased exponent e has extended exponent e + this.
inline constexpr int kDoubleToExtendedBias = kExtendedBias - 1023;

// The 64-bit significand and biased exponent of an extended value.
struct ExtendedParts {
  std::uint64_t significand = 0;
  int exponent = 0;  // biased, sign bit excluded
};

inline ExtendedParts decompose(long double value) {
  // Only the first ten bytes hold the value; the rest is padding.
  std::uint64_t significand;
  std::uint16_t sign_exponent;
  std::memcpy(&significand, &value, sizeof significand);
  std::memcpy(&sign_exponent,
              reinterpret_cast<const unsigned char*>(&value) + 8,
              sizeof sign_exponent);
  return {significand, sign_exponent & 0x7FFF};
}

// Positive value M * 2^(E - kExtendedShift), built without arithmetic so
// that no rounding mode or flag is involved.
inline long double compose(ExtendedParts parts) {
  struct Bytes {
    std::uint64_t significand;
    std::uint16_t exponent;
    std::uint16_t padding[3];
  };
  return std::bit_cast<long double>(
      Bytes{parts.significand,
            static_cast<std::uint16_t>(parts.exponent),
            {0, 0, 0}});
}

// Factors of the scaling chain, indexed by one octal digit of |k|:
// units[c] = 10^c, eights[c] = 10^(8c), sixty_fours[c] = 10^(64c), each
// correctly rounded (to nearest) to the extended format. Index 0 is 1 and
// never used: a zero digit skips its multiplication. |k| <= 324, so the top
// octal digit is at most 5.
// x87 control word: exception masks in bits 0-5, precision control in bits
// 8-9 (11 = 64-bit significand), rounding control in bits 10-11 (00 = to
// nearest, ties to even).
inline constexpr std::uint16_t kAllExceptionsMasked = 0x003F;
inline constexpr std::uint16_t kPrecisionAndRounding = 0x0F00;
inline constexpr std::uint16_t kExtendedPrecision = 0x0300;

// The caller's control word with a 64-bit significand, rounding to nearest
// even and every exception masked (so that a caller's unmasked trap cannot
// fire on an inexact or subnormal result).
constexpr std::uint16_t working_control_word(std::uint16_t saved) {
  return static_cast<std::uint16_t>((saved & ~kPrecisionAndRounding) |
                                    kExtendedPrecision | kAllExceptionsMasked);
}

struct ScaleFactors {
  long double units[8];
  long double eights[8];
  long double sixty_fours[6];
};

// Written as M * 2^q with the 64-bit significand M, so that each literal is
// exact; the unit test recomputes every entry with big integers.
inline constexpr ScaleFactors kPowersOfTen = {
    {0x8000000000000000p-63L, 0xA000000000000000p-60L, 0xC800000000000000p-57L,
     0xFA00000000000000p-54L, 0x9C40000000000000p-50L, 0xC350000000000000p-47L,
     0xF424000000000000p-44L, 0x9896800000000000p-40L},
    {0x8000000000000000p-63L, 0xBEBC200000000000p-37L, 0x8E1BC9BF04000000p-10L,
     0xD3C21BCECCEDA100p+16L, 0x9DC5ADA82B70B59Ep+43L, 0xEB194F8E1AE525FDp+69L,
     0xAF298D050E4395D7p+96L, 0x82818F1281ED44A0p+123L},
    {0x8000000000000000p-63L, 0xC2781F49FFCFA6D5p+149L,
     0x93BA47C980E98CE0p+362L, 0xE070F78D3927556Bp+574L,
     0xAA7EEBFB9DF9DE8Ep+787L, 0x81842F29F2CCE376p+1000L},
};

inline constexpr ScaleFactors kInversePowersOfTen = {
    {0x8000000000000000p-63L, 0xCCCCCCCCCCCCCCCDp-67L, 0xA3D70A3D70A3D70Ap-70L,
     0x83126E978D4FDF3Bp-73L, 0xD1B71758E219652Cp-77L, 0xA7C5AC471B478423p-80L,
     0x8637BD05AF6C69B6p-83L, 0xD6BF94D5E57A42BCp-87L},
    {0x8000000000000000p-63L, 0xABCC77118461CEFDp-90L, 0xE69594BEC44DE15Bp-117L,
     0x9ABE14CD44753B53p-143L, 0xCFB11EAD453994BAp-170L,
     0x8B61313BBABCE2C6p-196L, 0xBB127C53B17EC159p-223L,
     0xFB158592BE068D2Fp-250L},
    {0x8000000000000000p-63L, 0xA87FEA27A539E9A5p-276L,
     0xDDD0467C64BCE4A1p-489L, 0x91FF83775423CC06p-701L,
     0xC0314325637A193Ap-914L, 0xFD00B897478238D1p-1127L},
};

// x * 10^n as the chain of the octal digits of |n|: units, then eights,
// then sixty-fours, each product rounded to the working precision and a zero
// digit skipped. Precondition: |n| < 384. The caller sets the precision.
inline long double multiply_by_power_of_ten(long double x, int n) {
  const ScaleFactors& factors = n < 0 ? kInversePowersOfTen : kPowersOfTen;
  const unsigned magnitude = static_cast<unsigned>(n < 0 ? -n : n);
  const unsigned c0 = magnitude & 7;
  const unsigned c1 = (magnitude >> 3) & 7;
  const unsigned c2 = magnitude >> 6;
  assert(c2 < std::size(factors.sixty_fours));
  if (c0 != 0) x *= factors.units[c0];
  if (c1 != 0) x *= factors.eights[c1];
  if (c2 != 0) x *= factors.sixty_fours[c2];
  return x;
}

// 1/10 correctly rounded (0.1000000000000000000013552...).
inline constexpr long double kOneTenth = 0xCCCCCCCCCCCCCCCDp-67L;

// A linear approximation of floor(log10 a) + 1 for a = M * 2^(E - 16446),
// from the biased extended exponent E and t = M >> 56, the top 8 bits of
// the significand (128 to 255). It is never too large and at most one too
// small over the whole binary64 range. 32-bit arithmetic suffices: the
// numerator stays below 2^29 and is positive for every such E.
constexpr int estimate_exponent(int extended_exponent, int top_byte) {
  const std::int32_t numerator = 19728 * extended_exponent +
                                 77 * (extended_exponent / 256) +
                                 154 * top_byte - 4852;
  return numerator / 65536 - 4931;
}

// The exact binary64 widening of a binary32 bit pattern, NaN payloads and
// the quiet bit included, done on the bits so that a signalling NaN raises
// nothing and no denormals-are-zero setting can flush a subnormal.
constexpr std::uint64_t widen_float_bits(std::uint32_t bits) {
  const std::uint64_t sign = static_cast<std::uint64_t>(bits >> 31) << 63;
  const std::uint32_t exponent = (bits >> 23) & 0xFF;
  const std::uint64_t fraction = bits & 0x7FFFFF;
  constexpr int kFractionWidening = 52 - 23;
  if (exponent == 0xFF) {
    return sign | (std::uint64_t{0x7FF} << 52) |
           (fraction << kFractionWidening);
  }
  if (exponent == 0) {
    if (fraction == 0) return sign;
    // fraction * 2^-149 with its leading bit at position width - 1.
    const int width = static_cast<int>(std::bit_width(fraction));
    const std::uint64_t biased = static_cast<std::uint64_t>(width + 873);
    const std::uint64_t normalised =
        (fraction << (53 - width)) & ((std::uint64_t{1} << 52) - 1);
    return sign | (biased << 52) | normalised;
  }
  return sign | (std::uint64_t{exponent + (1023 - 127)} << 52) |
         (fraction << kFractionWidening);
}

}  // namespace records::detail
