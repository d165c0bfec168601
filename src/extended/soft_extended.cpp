#include "extended/soft_extended.h"

#include <bit>
#include <cassert>
#include <cstring>

namespace extended {

namespace {

__extension__ typedef unsigned __int128 u128;

constexpr std::uint64_t kLeadingBit = std::uint64_t{1} << 63;
// A NaN operand is returned quieted; an invalid operation gives the
// format's default NaN (sign set, quiet bit, zero payload).
constexpr std::uint64_t kQuietBit = std::uint64_t{1} << 62;
constexpr std::uint16_t kSignBit = 0x8000;
// The exponent of the last significand bit of the smallest subnormal.
constexpr int kMinLsbExponent = 1 - SoftExtended::kBias - 63;

SoftExtended default_nan() {
  return SoftExtended::from_bits(kSignBit | SoftExtended::kMaxExponent,
                                 kLeadingBit | kQuietBit);
}

SoftExtended quieted(SoftExtended nan) {
  return SoftExtended::from_bits(nan.sign_exponent(),
                                 nan.significand() | kQuietBit);
}

SoftExtended signed_zero(bool negative) {
  return SoftExtended::from_bits(negative ? kSignBit : 0, 0);
}

SoftExtended signed_infinity(bool negative) {
  return SoftExtended::from_bits(
      static_cast<std::uint16_t>((negative ? kSignBit : 0) |
                                 SoftExtended::kMaxExponent),
      kLeadingBit);
}

// A finite value as significand * 2^exponent, the significand normalised
// (leading bit at 63) unless the value is zero.
struct Unpacked {
  bool negative = false;
  int exponent = 0;
  std::uint64_t significand = 0;
};

Unpacked unpack(SoftExtended x) {
  Unpacked u;
  u.negative = x.negative();
  u.significand = x.significand();
  const int biased = x.biased_exponent();
  u.exponent = (biased == 0 ? 1 : biased) - SoftExtended::kBias - 63;
  if (u.significand != 0) {
    const int shift = std::countl_zero(u.significand);
    u.significand <<= shift;
    u.exponent -= shift;
  }
  return u;
}

// m >> shift, with every bit shifted out folded into the sticky flag.
u128 shift_right_sticky(u128 m, int shift, bool& sticky) {
  if (shift <= 0) return m;
  if (shift >= 128) {
    sticky = sticky || m != 0;
    return 0;
  }
  const u128 lost = m & ((u128{1} << shift) - 1);
  sticky = sticky || lost != 0;
  return m >> shift;
}

int bit_length(u128 m) {
  const auto high = static_cast<std::uint64_t>(m >> 64);
  if (high != 0) return 128 - std::countl_zero(high);
  return 64 - std::countl_zero(static_cast<std::uint64_t>(m));
}

// Rounds (m + a fraction below its last bit when sticky) * 2^exponent to
// `precision` bits, ties to even, with the last bit at least 2^min_lsb.
// Returns the rounded integer r and sets lsb so that the value is r * 2^lsb;
// r < 2^precision unless rounding carried, in which case r = 2^precision.
u128 round_bits(u128 m, int exponent, bool sticky, int precision, int min_lsb,
                int& lsb) {
  const int length = bit_length(m);
  lsb = exponent + length - precision;
  if (lsb < min_lsb) lsb = min_lsb;
  const int shift = lsb - exponent;
  if (shift <= 0) {
    // Every bit of m is kept; a sticky fraction is below half of its last.
    assert(length - shift <= 64);
    return m << -shift;
  }
  if (shift > 128) return 0;  // below half of the last kept bit
  const u128 kept = shift == 128 ? 0 : m >> shift;
  const bool half = ((m >> (shift - 1)) & 1) != 0;
  const bool rest =
      sticky || (shift >= 2 && (m & ((u128{1} << (shift - 1)) - 1)) != 0);
  return half && (rest || (kept & 1) != 0) ? kept + 1 : kept;
}

SoftExtended pack(bool negative, u128 m, int exponent, bool sticky) {
  if (m == 0) return signed_zero(negative);
  int lsb = 0;
  u128 rounded = round_bits(m, exponent, sticky, 64, kMinLsbExponent, lsb);
  if (rounded == 0) return signed_zero(negative);
  if (rounded >> 64 != 0) {  // carried into a 65th bit
    rounded >>= 1;
    lsb += 1;
  }
  const auto r = static_cast<std::uint64_t>(rounded);
  const std::uint16_t sign = negative ? kSignBit : 0;
  if ((r & kLeadingBit) == 0) {
    return SoftExtended::from_bits(sign, r);  // subnormal
  }
  const int biased = lsb + 63 + SoftExtended::kBias;
  if (biased >= SoftExtended::kMaxExponent) return signed_infinity(negative);
  return SoftExtended::from_bits(
      static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(biased)), r);
}

// The binary format with `precision` significand bits (leading one implied)
// and exponent bias `bias`.
std::uint64_t to_binary(SoftExtended x, int precision, int exponent_bits) {
  const int bias = (1 << (exponent_bits - 1)) - 1;
  const int fraction_bits = precision - 1;
  const std::uint64_t max_exponent = (std::uint64_t{1} << exponent_bits) - 1;
  const std::uint64_t sign = x.negative() ? std::uint64_t{1} : 0;
  const auto with_sign = [&](std::uint64_t bits) {
    return (sign << (exponent_bits + fraction_bits)) | bits;
  };
  if (x.is_nan()) {
    const std::uint64_t payload =
        (x.significand() & ~kLeadingBit) >> (63 - fraction_bits);
    return with_sign((max_exponent << fraction_bits) | payload |
                     (std::uint64_t{1} << (fraction_bits - 1)));
  }
  if (x.is_infinite()) return with_sign(max_exponent << fraction_bits);
  const Unpacked u = unpack(x);
  if (u.significand == 0) return with_sign(0);
  const int min_lsb = 1 - bias - fraction_bits;
  int lsb = 0;
  auto r = static_cast<std::uint64_t>(
      round_bits(u.significand, u.exponent, false, precision, min_lsb, lsb));
  if (r == std::uint64_t{1} << precision) {
    r >>= 1;
    lsb += 1;
  }
  if (r < (std::uint64_t{1} << fraction_bits)) return with_sign(r);
  const int biased = lsb + fraction_bits + bias;
  if (biased >= static_cast<int>(max_exponent)) {
    return with_sign(max_exponent << fraction_bits);
  }
  return with_sign((static_cast<std::uint64_t>(biased) << fraction_bits) |
                   (r & ((std::uint64_t{1} << fraction_bits) - 1)));
}

SoftExtended from_binary(std::uint64_t bits, int precision, int exponent_bits) {
  const int bias = (1 << (exponent_bits - 1)) - 1;
  const int fraction_bits = precision - 1;
  const std::uint64_t max_exponent = (std::uint64_t{1} << exponent_bits) - 1;
  const bool negative = ((bits >> (exponent_bits + fraction_bits)) & 1) != 0;
  const std::uint64_t exponent = (bits >> fraction_bits) & max_exponent;
  const std::uint64_t fraction =
      bits & ((std::uint64_t{1} << fraction_bits) - 1);
  const std::uint16_t sign = negative ? kSignBit : 0;
  if (exponent == max_exponent) {
    if (fraction == 0) return signed_infinity(negative);
    return SoftExtended::from_bits(
        static_cast<std::uint16_t>(sign | SoftExtended::kMaxExponent),
        kLeadingBit | kQuietBit | (fraction << (63 - fraction_bits)));
  }
  if (exponent == 0 && fraction == 0) return signed_zero(negative);
  const std::uint64_t significand =
      exponent == 0 ? fraction : fraction | (std::uint64_t{1} << fraction_bits);
  const int lsb =
      (exponent == 0 ? 1 : static_cast<int>(exponent)) - bias - fraction_bits;
  return pack(negative, significand, lsb, false);  // exact
}

// a + b for nonzero finite operands.
SoftExtended add_finite(const Unpacked& a, const Unpacked& b) {
  // 62 spare bits above the significands leave room for a carry; the
  // smaller operand's lost bits only matter through the sticky flag.
  constexpr int kGuard = 62;
  const bool a_bigger =
      a.exponent > b.exponent ||
      (a.exponent == b.exponent && a.significand >= b.significand);
  const Unpacked& big = a_bigger ? a : b;
  const Unpacked& small = a_bigger ? b : a;
  const u128 x = u128{big.significand} << kGuard;
  bool sticky = false;
  u128 y = shift_right_sticky(u128{small.significand} << kGuard,
                              big.exponent - small.exponent, sticky);
  const int exponent = big.exponent - kGuard;
  if (big.negative == small.negative) {
    return pack(big.negative, x + y, exponent, sticky);
  }
  // x - (y + f) with 0 < f < 1 is (x - y - 1) + (1 - f).
  if (sticky) y += 1;
  const u128 difference = x - y;
  if (difference == 0 && !sticky) return signed_zero(false);
  return pack(big.negative, difference, exponent, sticky);
}

SoftExtended add(SoftExtended a, SoftExtended b, bool negate_b) {
  if (a.is_nan()) return quieted(a);
  if (b.is_nan()) return quieted(b);
  const bool b_negative = b.negative() != negate_b;
  if (a.is_infinite() || b.is_infinite()) {
    if (a.is_infinite() && b.is_infinite() && a.negative() != b_negative) {
      return default_nan();
    }
    return a.is_infinite() ? a : signed_infinity(b_negative);
  }
  const Unpacked ua = unpack(a);
  Unpacked ub = unpack(b);
  ub.negative = b_negative;
  if (ua.significand == 0 && ub.significand == 0) {
    return signed_zero(ua.negative && ub.negative);
  }
  if (ua.significand == 0) {
    return pack(ub.negative, ub.significand, ub.exponent, false);
  }
  if (ub.significand == 0) {
    return pack(ua.negative, ua.significand, ua.exponent, false);
  }
  return add_finite(ua, ub);
}

}  // namespace

bool SoftExtended::is_nan() const {
  return biased_exponent() == kMaxExponent &&
         (significand_ & ~kLeadingBit) != 0;
}

bool SoftExtended::is_infinite() const {
  return biased_exponent() == kMaxExponent &&
         (significand_ & ~kLeadingBit) == 0;
}

bool SoftExtended::is_zero() const {
  return biased_exponent() == 0 && significand_ == 0;
}

SoftExtended SoftExtended::from_double(double value) {
  return from_binary(std::bit_cast<std::uint64_t>(value), 53, 11);
}

SoftExtended SoftExtended::from_float(float value) {
  return from_binary(std::bit_cast<std::uint32_t>(value), 24, 8);
}

SoftExtended SoftExtended::from_int(std::int64_t value) {
  const bool negative = value < 0;
  const std::uint64_t magnitude = negative
                                      ? ~static_cast<std::uint64_t>(value) + 1
                                      : static_cast<std::uint64_t>(value);
  return pack(negative, magnitude, 0, false);
}

double SoftExtended::to_double() const {
  return std::bit_cast<double>(to_binary(*this, 53, 11));
}

float SoftExtended::to_float() const {
  return std::bit_cast<float>(
      static_cast<std::uint32_t>(to_binary(*this, 24, 8)));
}

std::int32_t SoftExtended::to_int32() const {
  assert(!is_nan() && !is_infinite());
  const Unpacked u = unpack(*this);
  std::uint64_t magnitude = 0;
  if (u.exponent >= 0) {
    assert(u.exponent < 32);
    magnitude = u.significand << u.exponent;
  } else if (u.exponent > -64) {
    magnitude = u.significand >> -u.exponent;
  }
  assert(magnitude <= (std::uint64_t{1} << 31));
  const auto value = static_cast<std::int64_t>(magnitude);
  return static_cast<std::int32_t>(u.negative ? -value : value);
}

SoftExtended operator+(SoftExtended a, SoftExtended b) {
  return add(a, b, false);
}

SoftExtended operator-(SoftExtended a, SoftExtended b) {
  return add(a, b, true);
}

SoftExtended operator-(SoftExtended a) {
  return SoftExtended::from_bits(a.sign_exponent() ^ kSignBit, a.significand());
}

SoftExtended operator*(SoftExtended a, SoftExtended b) {
  if (a.is_nan()) return quieted(a);
  if (b.is_nan()) return quieted(b);
  const bool negative = a.negative() != b.negative();
  if (a.is_infinite() || b.is_infinite()) {
    if (a.is_zero() || b.is_zero()) return default_nan();
    return signed_infinity(negative);
  }
  const Unpacked ua = unpack(a);
  const Unpacked ub = unpack(b);
  if (ua.significand == 0 || ub.significand == 0) return signed_zero(negative);
  return pack(negative, u128{ua.significand} * ub.significand,
              ua.exponent + ub.exponent, false);
}

SoftExtended operator/(SoftExtended a, SoftExtended b) {
  if (a.is_nan()) return quieted(a);
  if (b.is_nan()) return quieted(b);
  const bool negative = a.negative() != b.negative();
  if (a.is_infinite()) {
    return b.is_infinite() ? default_nan() : signed_infinity(negative);
  }
  if (b.is_infinite()) return signed_zero(negative);
  const Unpacked ua = unpack(a);
  const Unpacked ub = unpack(b);
  if (ub.significand == 0) {
    return ua.significand == 0 ? default_nan() : signed_infinity(negative);
  }
  if (ua.significand == 0) return signed_zero(negative);
  // Two steps of 64-bit long division: 63 or 64 quotient bits, then 64 more.
  const u128 numerator = u128{ua.significand} << 63;
  const u128 q1 = numerator / ub.significand;
  const u128 r1 = numerator % ub.significand;
  const u128 q2 = (r1 << 64) / ub.significand;
  const u128 r2 = (r1 << 64) % ub.significand;
  return pack(negative, (q1 << 64) | q2, ua.exponent - 63 - ub.exponent - 64,
              r2 != 0);
}

bool operator<(SoftExtended a, SoftExtended b) {
  if (a.is_nan() || b.is_nan()) return false;
  if (a.is_zero() && b.is_zero()) return false;
  const auto key = [](SoftExtended x) {
    return (u128{static_cast<std::uint16_t>(x.sign_exponent() & 0x7FFF)}
            << 64) |
           x.significand();
  };
  if (a.negative() != b.negative()) return a.negative();
  return a.negative() ? key(b) < key(a) : key(a) < key(b);
}

bool operator==(SoftExtended a, SoftExtended b) {
  if (a.is_nan() || b.is_nan()) return false;
  if (a.is_zero() && b.is_zero()) return true;
  return a.sign_exponent() == b.sign_exponent() &&
         a.significand() == b.significand();
}

SoftExtended fabs(SoftExtended x) {
  return SoftExtended::from_bits(x.sign_exponent() & 0x7FFF, x.significand());
}

namespace {

// A wide working number: m * 2^exponent with m normalised to bit 127 (or
// zero), truncated after every operation, so each step is accurate to
// about 2^-127 relative.
struct Wide {
  bool negative = false;
  int exponent = 0;
  u128 m = 0;
};

Wide normalised(bool negative, u128 m, int exponent) {
  if (m == 0) return {};
  const int shift = 128 - bit_length(m);
  return {negative, exponent - shift, m << shift};
}

u128 multiply_high(u128 a, u128 b) {
  const auto a1 = static_cast<std::uint64_t>(a >> 64);
  const auto a0 = static_cast<std::uint64_t>(a);
  const auto b1 = static_cast<std::uint64_t>(b >> 64);
  const auto b0 = static_cast<std::uint64_t>(b);
  const u128 low = u128{a0} * b0;
  const u128 mid1 = u128{a1} * b0;
  const u128 mid2 = u128{a0} * b1;
  const u128 high = u128{a1} * b1;
  const u128 carry = ((low >> 64) + static_cast<std::uint64_t>(mid1) +
                      static_cast<std::uint64_t>(mid2)) >>
                     64;
  return high + (mid1 >> 64) + (mid2 >> 64) + carry;
}

Wide multiply(const Wide& a, const Wide& b) {
  if (a.m == 0 || b.m == 0) return {};
  return normalised(a.negative != b.negative, multiply_high(a.m, b.m),
                    a.exponent + b.exponent + 128);
}

Wide add(const Wide& a, const Wide& b) {
  if (a.m == 0) return b;
  if (b.m == 0) return a;
  const bool a_bigger =
      a.exponent > b.exponent || (a.exponent == b.exponent && a.m >= b.m);
  const Wide& big = a_bigger ? a : b;
  const Wide& small = a_bigger ? b : a;
  // One spare bit for a carry.
  const u128 x = big.m >> 1;
  bool ignored = false;
  const u128 y =
      shift_right_sticky(small.m >> 1, big.exponent - small.exponent, ignored);
  const u128 sum = big.negative == small.negative ? x + y : x - y;
  return normalised(big.negative, sum, big.exponent + 1);
}

// n / d for integers, to 128 significant bits.
Wide ratio(bool negative, u128 n, u128 d) {
  assert(d != 0 && bit_length(d) <= 66);
  if (n == 0) return {};
  u128 q = 0;
  int exponent = 0;
  u128 r = n % d;
  q = n / d;
  // 61 bits at a time keep r << 61 below 2^127.
  while (bit_length(q) <= 128 - 61) {
    r <<= 61;
    q = (q << 61) | (r / d);
    r %= d;
    exponent -= 61;
  }
  return normalised(negative, q, exponent);
}

// ln 2 to 128 bits: 0.B17217F7D1CF79ABC9E3B39803F2F6AF (hex).
const Wide kLn2 = {false, -128,
                   (u128{0xB17217F7D1CF79ABu} << 64) | 0xC9E3B39803F2F6AFu};
// sqrt(2) * 2^63, truncated: significands above it take the next power of 2.
constexpr std::uint64_t kSqrt2Significand = 0xB504F333F9DE6484u;

SoftExtended to_extended(const Wide& w) {
  return pack(w.negative, w.m, w.exponent, true);
}

}  // namespace

SoftExtended log(SoftExtended x) {
  if (x.is_nan()) return quieted(x);
  if (x.is_zero()) return signed_infinity(true);
  if (x.negative()) return default_nan();
  if (x.is_infinite()) return x;
  const Unpacked u = unpack(x);
  // x = m * 2^k with m in [sqrt(1/2), sqrt(2)): ln x = k ln 2 + 2 atanh(t),
  // t = (m - 1) / (m + 1), |t| < 0.172.
  int k = u.exponent + 63;
  u128 one = u128{1} << 63;
  if (u.significand > kSqrt2Significand) {
    one <<= 1;
    k += 1;
  }
  const u128 significand = u.significand;
  const bool below_one = significand < one;
  const u128 numerator = below_one ? one - significand : significand - one;
  const Wide t = ratio(below_one, numerator, significand + one);
  Wide log_m;
  if (t.m != 0) {
    // atanh(t) / t = sum of t^(2i) / (2i + 1); t^2 < 0.0295 needs 26 terms
    // for 2^-128.
    constexpr int kTerms = 27;
    const Wide t2 = multiply(t, t);
    Wide sum = ratio(false, 1, 2 * kTerms + 1);
    for (int i = kTerms - 1; i >= 0; --i) {
      sum =
          add(ratio(false, 1, static_cast<u128>(2 * i + 1)), multiply(t2, sum));
    }
    log_m = multiply(t, sum);
    log_m.exponent += 1;
  }
  Wide result = log_m;
  if (k != 0) {
    const Wide kw = normalised(k < 0, static_cast<u128>(k < 0 ? -k : k), 0);
    result = add(multiply(kw, kLn2), log_m);
  }
  if (result.m == 0) return signed_zero(false);  // ln 1
  return to_extended(result);
}

}  // namespace extended
