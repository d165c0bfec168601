// Extended-precision pieces of the decimal conversion: the scaling constants,
// the exponent estimate and exact moves between bit patterns and the 80-bit
// format. Kept here so that the tests can prove them.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>
#include <iterator>

#include "extended/extended.h"

namespace records::detail {

using extended::Extended;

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

inline ExtendedParts decompose(Extended value) {
  return {value.significand(), value.sign_exponent() & 0x7FFF};
}

// Positive value M * 2^(E - kExtendedShift), built without arithmetic so
// that no rounding mode or flag is involved.
constexpr Extended compose(ExtendedParts parts) {
  return Extended::from_bits(static_cast<std::uint16_t>(parts.exponent),
                             parts.significand);
}

// M * 2^q for a significand M with its leading bit set, exactly.
constexpr Extended scaled_significand(std::uint64_t m, int q) {
  return compose({m, kExtendedShift + q});
}

// Factors of the scaling chain, indexed by one octal digit of |k|:
// units[c] = 10^c, eights[c] = 10^(8c), sixty_fours[c] = 10^(64c), each
// correctly rounded (to nearest) to the extended format. Index 0 is 1 and
// never used: a zero digit skips its multiplication. |k| <= 324, so the top
// octal digit is at most 5.
#if !CORRSUM_SOFT_EXTENDED
// x87 control word: exception masks in bits 0-5, precision control in bits
// 8-9 (11 = 64-bit significand), rounding control in bits 10-11 (00 = to
// nearest, ties to even).
inline constexpr std::uint16_t kAllExceptionsMasked = 0x003F;
inline constexpr std::uint16_t kPrecisionAndRounding = 0x0F00;
inline constexpr std::uint16_t kExtendedPrecision = 0x0300;
// x87 status word: the six exception flags.
inline constexpr std::uint16_t kExceptionFlags = 0x003F;

// The caller's control word with a 64-bit significand, rounding to nearest
// even and every exception masked (so that a caller's unmasked trap cannot
// fire on an inexact or subnormal result).
constexpr std::uint16_t working_control_word(std::uint16_t saved) {
  return static_cast<std::uint16_t>((saved & ~kPrecisionAndRounding) |
                                    kExtendedPrecision | kAllExceptionsMasked);
}

// The precision window of a decimal conversion, in either direction: the
// working control word holds from the construction to leave(), and the
// caller finds its control word and its exception flags as they were. The
// operands are tied to the fldcw instructions, so the compiler cannot move
// an operation of the window out of it.
class ExtendedWindow {
 public:
  explicit ExtendedWindow(Extended& operand) {
    asm volatile("fnstcw %0\n\tfnstsw %1" : "=m"(saved_), "=m"(status_));
    const std::uint16_t working = working_control_word(saved_);
    asm volatile("fldcw %1" : "+t"(operand.hardware()) : "m"(working));
  }
  ExtendedWindow(const ExtendedWindow&) = delete;
  ExtendedWindow& operator=(const ExtendedWindow&) = delete;

  // Each leaves the window once its result exists. The operations inside
  // raise only inexact, underflow and denormal flags; clearing them when no
  // flag was set on entry keeps a caller who unmasked one of them from
  // trapping on it once its control word is back.
  void leave(Extended& result) {
    if (clean_on_entry()) {
      asm volatile("fnclex\n\tfldcw %1"
                   : "+t"(result.hardware())
                   : "m"(saved_));
    } else {
      asm volatile("fldcw %1" : "+t"(result.hardware()) : "m"(saved_));
    }
  }
  // A binary64 result is rounded by the working rounding control, so its
  // store lies inside the window; "+m" makes it exist before the restore.
  void leave(double& result) {
    if (clean_on_entry()) {
      asm volatile("fnclex\n\tfldcw %1" : "+m"(result) : "m"(saved_));
    } else {
      asm volatile("fldcw %1" : "+m"(result) : "m"(saved_));
    }
  }

 private:
  bool clean_on_entry() const { return (status_ & kExceptionFlags) == 0; }

  std::uint16_t saved_;
  std::uint16_t status_;
};
#else
// In software every operation already rounds to 64 bits, to nearest even,
// and no flag or trap exists: the window has nothing to do.
class ExtendedWindow {
 public:
  explicit ExtendedWindow(Extended&) {}
  ExtendedWindow(const ExtendedWindow&) = delete;
  ExtendedWindow& operator=(const ExtendedWindow&) = delete;
  void leave(Extended&) {}
  void leave(double&) {}
};
#endif

struct ScaleFactors {
  Extended units[8];
  Extended eights[8];
  Extended sixty_fours[6];
};

// Written as M * 2^q with the 64-bit significand M, so that each entry is
// exact; the unit test recomputes every entry with big integers.
inline constexpr ScaleFactors kPowersOfTen = {
    {scaled_significand(0x8000000000000000, -63),
     scaled_significand(0xA000000000000000, -60),
     scaled_significand(0xC800000000000000, -57),
     scaled_significand(0xFA00000000000000, -54),
     scaled_significand(0x9C40000000000000, -50),
     scaled_significand(0xC350000000000000, -47),
     scaled_significand(0xF424000000000000, -44),
     scaled_significand(0x9896800000000000, -40)},
    {scaled_significand(0x8000000000000000, -63),
     scaled_significand(0xBEBC200000000000, -37),
     scaled_significand(0x8E1BC9BF04000000, -10),
     scaled_significand(0xD3C21BCECCEDA100, 16),
     scaled_significand(0x9DC5ADA82B70B59E, 43),
     scaled_significand(0xEB194F8E1AE525FD, 69),
     scaled_significand(0xAF298D050E4395D7, 96),
     scaled_significand(0x82818F1281ED44A0, 123)},
    {scaled_significand(0x8000000000000000, -63),
     scaled_significand(0xC2781F49FFCFA6D5, 149),
     scaled_significand(0x93BA47C980E98CE0, 362),
     scaled_significand(0xE070F78D3927556B, 574),
     scaled_significand(0xAA7EEBFB9DF9DE8E, 787),
     scaled_significand(0x81842F29F2CCE376, 1000)},
};

inline constexpr ScaleFactors kInversePowersOfTen = {
    {scaled_significand(0x8000000000000000, -63),
     scaled_significand(0xCCCCCCCCCCCCCCCD, -67),
     scaled_significand(0xA3D70A3D70A3D70A, -70),
     scaled_significand(0x83126E978D4FDF3B, -73),
     scaled_significand(0xD1B71758E219652C, -77),
     scaled_significand(0xA7C5AC471B478423, -80),
     scaled_significand(0x8637BD05AF6C69B6, -83),
     scaled_significand(0xD6BF94D5E57A42BC, -87)},
    {scaled_significand(0x8000000000000000, -63),
     scaled_significand(0xABCC77118461CEFD, -90),
     scaled_significand(0xE69594BEC44DE15B, -117),
     scaled_significand(0x9ABE14CD44753B53, -143),
     scaled_significand(0xCFB11EAD453994BA, -170),
     scaled_significand(0x8B61313BBABCE2C6, -196),
     scaled_significand(0xBB127C53B17EC159, -223),
     scaled_significand(0xFB158592BE068D2F, -250)},
    {scaled_significand(0x8000000000000000, -63),
     scaled_significand(0xA87FEA27A539E9A5, -276),
     scaled_significand(0xDDD0467C64BCE4A1, -489),
     scaled_significand(0x91FF83775423CC06, -701),
     scaled_significand(0xC0314325637A193A, -914),
     scaled_significand(0xFD00B897478238D1, -1127)},
};

// x * 10^n as the chain of the octal digits of |n|: units, then eights,
// then sixty-fours, each product rounded to the working precision and a zero
// digit skipped. Precondition: |n| < 384. The caller sets the precision.
inline Extended multiply_by_power_of_ten(Extended x, int n) {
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
inline constexpr Extended kOneTenth =
    scaled_significand(0xCCCCCCCCCCCCCCCD, -67);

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
