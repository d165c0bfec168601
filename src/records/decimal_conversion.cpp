#include "records/decimal_conversion.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstdlib>

#include "records/detail/extended_math.h"

namespace records {
namespace {

__extension__ typedef unsigned __int128 Uint128;

constexpr std::uint64_t kFractionMask = (std::uint64_t{1} << 52) - 1;
constexpr int kExponentAllOnes = 0x7FF;
// NaN and infinity tests look at the low 48 and the top 4 fraction bits.
constexpr std::uint64_t kLowFractionMask = (std::uint64_t{1} << 48) - 1;
constexpr std::uint64_t kIndefiniteTop16 = 0xFFF8;

// The digit threshold offset, in units of 2^-64: digits round up from
// 0.5001828 units of the 16th digit on, and exactly one half rounds down.
constexpr std::uint64_t kThresholdUlps = 922;
// 1 - 922 * 2^-64, exact in the extended format.
constexpr detail::Extended kRangeLimit =
    detail::scaled_significand(~std::uint64_t{0} - (kThresholdUlps - 1), -64);
#if !CORRSUM_SOFT_EXTENDED
static_assert(kRangeLimit.hardware() ==
              1.0L - static_cast<long double>(kThresholdUlps) * 0x1p-64L);
#endif
constexpr int kDigitCount = 16;
[[maybe_unused]] constexpr std::uint64_t kTenTo15 = 1000000000000000;
constexpr std::uint64_t kTenTo16 = 10000000000000000;
// s is handled as the integer s * 2^72; s >= 1/16 makes that exact.
constexpr int kScaledFractionBits = 72;

DecimalDigits special_value(SpecialValue kind, const char* text,
                            bool negative) {
  DecimalDigits result;
  result.negative = negative;
  result.special = kind;
  result.digits = text;
  return result;
}

// s = a * 10^-k by octal digits of |k|, then the one range correction, in
// the working precision.
detail::Extended scale(detail::Extended a, int& k) {
  detail::ExtendedWindow window(a);
  detail::Extended s = detail::multiply_by_power_of_ten(a, -k);
  // The estimate is at most one too small, so one step by 1/10 suffices.
  if (s >= kRangeLimit) {
    ++k;
    s *= detail::kOneTenth;
  }
  window.leave(s);
  return s;
}

// D = floor((s + 922 * 2^-64) * 10^16), exact: 10^15 <= D < 10^16.
std::uint64_t leading_digits(detail::Extended s) {
  const detail::ExtendedParts parts = detail::decompose(s);
  // s = M * 2^(E - 16446), so s * 2^72 = M << (E - 16374); s lies in
  // [1/16, 1), where the shift is 5 to 8. The sum stays below 2^73 and
  // 10^16 below 2^54, so the product fits in 128 bits.
  const int shift =
      parts.exponent - detail::kExtendedShift + kScaledFractionBits;
  assert(shift >= 0 && shift <= 8);
  const Uint128 scaled =
      (Uint128{parts.significand} << shift) +
      (Uint128{kThresholdUlps} << (kScaledFractionBits - 64));
  const auto digits =
      static_cast<std::uint64_t>((scaled * kTenTo16) >> kScaledFractionBits);
  assert(digits >= kTenTo15 && digits < kTenTo16);
  return digits;
}

DecimalDigits convert_bits(std::uint64_t bits, int limit) {
  const bool sign = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> 52) & kExponentAllOnes);
  const std::uint64_t fraction = bits & kFractionMask;

  DecimalDigits result;
  result.limit = limit;
  if (biased == 0 && fraction == 0) {
    result.digits = "0";
    return result;
  }
  if (biased == kExponentAllOnes) {
    DecimalDigits special;
    if ((fraction & kLowFractionMask) != 0) {
      special = special_value(SpecialValue::nan, "1#NAN", sign);
    } else if ((fraction >> 48) == 0) {
      special = special_value(SpecialValue::infinity, "1#INF", sign);
    } else if ((bits >> 48) == kIndefiniteTop16) {
      special = special_value(SpecialValue::indefinite, "1#IND", sign);
    } else {
      special = special_value(SpecialValue::nan, "1#NAN", sign);
    }
    special.limit = limit;
    return special;
  }

  // |value| exactly as M * 2^(E - 16446) with the leading bit of M set.
  detail::ExtendedParts a;
  if (biased == 0) {
    const int zeros = std::countl_zero(fraction);
    a.significand = fraction << zeros;
    // fraction * 2^-1074 = (fraction << zeros) * 2^(-1074 - zeros).
    a.exponent = detail::kExtendedShift - 1074 - zeros;
  } else {
    a.significand = (fraction | (std::uint64_t{1} << 52)) << 11;
    a.exponent = biased + detail::kDoubleToExtendedBias;
  }
  int k = detail::estimate_exponent(a.exponent,
                                    static_cast<int>(a.significand >> 56));
  const detail::Extended s = scale(detail::compose(a), k);
  std::uint64_t digits = leading_digits(s);

  char text[kDigitCount];
  for (int i = kDigitCount - 1; i >= 0; --i) {
    text[i] = static_cast<char>('0' + digits % 10);
    digits /= 10;
  }
  int length = kDigitCount;
  while (text[length - 1] == '0') --length;  // the first digit is never 0
  result.digits.assign(text, static_cast<std::size_t>(length));
  result.exponent = static_cast<std::int16_t>(k);
  result.negative = sign;
  return result;
}

}  // namespace

DecimalDigits convert_to_decimal(double value) {
  return convert_bits(std::bit_cast<std::uint64_t>(value), kDoubleDigitLimit);
}

DecimalDigits convert_to_decimal(float value) {
  return convert_bits(
      detail::widen_float_bits(std::bit_cast<std::uint32_t>(value)),
      kFloatDigitLimit);
}

bool round_to_digits(DecimalDigits& result, int n) {
  // Special texts are not digits; they are shown as they stand.
  if (result.special != SpecialValue::none) return false;
  n = std::min(n, result.limit);
  if (n < 0) {
    result.digits.clear();
    result.negative = false;
    return false;
  }
  const auto kept = static_cast<std::size_t>(n);
  if (result.digits.size() <= kept) return false;

  const char dropped = result.digits[kept];
  result.digits.resize(kept);
  if (dropped < '5') {
    if (kept == 0) result.negative = false;
    return false;
  }
  // Half up on the digit string: 9s become 0 until a digit takes the one.
  for (std::size_t i = kept; i > 0; --i) {
    char& digit = result.digits[i - 1];
    if (digit != '9') {
      ++digit;
      return false;
    }
    digit = '0';
  }
  // Carried out of the first digit (or n = 0): 10^(old exponent).
  result.digits.insert(result.digits.begin(), '1');
  ++result.exponent;
  return true;
}

}  // namespace records
