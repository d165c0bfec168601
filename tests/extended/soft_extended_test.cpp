// The software extended format against the x87 hardware: every operation
// must give the same bits on random and special operands.
#include "extended/soft_extended.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace extended {
namespace {

static_assert(std::numeric_limits<long double>::digits == 64,
              "the reference is the x87 format");

struct Bits {
  std::uint64_t significand;
  std::uint16_t sign_exponent;
};

Bits bits_of(long double x) {
  Bits b{};
  std::memcpy(&b.significand, &x, 8);
  std::memcpy(&b.sign_exponent, reinterpret_cast<const char*>(&x) + 8, 2);
  return b;
}

long double hardware(SoftExtended x) {
  long double value = 0.0L;
  const std::uint64_t significand = x.significand();
  const std::uint16_t sign_exponent = x.sign_exponent();
  std::memcpy(&value, &significand, 8);
  std::memcpy(reinterpret_cast<char*>(&value) + 8, &sign_exponent, 2);
  return value;
}

SoftExtended soft(long double x) {
  const Bits b = bits_of(x);
  return SoftExtended::from_bits(b.sign_exponent, b.significand);
}

// Same bits, or both NaN (payload rules differ between operations and are
// never observed by the programs).
::testing::AssertionResult same(SoftExtended actual, long double expected) {
  const SoftExtended e = soft(expected);
  if (std::isnan(expected) && actual.is_nan()) {
    return ::testing::AssertionSuccess();
  }
  if (actual.sign_exponent() == e.sign_exponent() &&
      actual.significand() == e.significand()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << std::hex << "got " << actual.sign_exponent() << ":"
         << actual.significand() << " expected " << e.sign_exponent() << ":"
         << e.significand();
}

// Operands from every region: ordinary magnitudes, near 1, huge and tiny
// (subnormal results), the widened binary64 and binary32 values the
// programs use, and specials.
std::vector<long double> operands(std::mt19937_64& rng, int count) {
  std::vector<long double> v = {0.0L,
                                -0.0L,
                                1.0L,
                                -1.0L,
                                std::numeric_limits<long double>::infinity(),
                                -std::numeric_limits<long double>::infinity(),
                                std::numeric_limits<long double>::quiet_NaN(),
                                std::numeric_limits<long double>::min(),
                                std::numeric_limits<long double>::denorm_min(),
                                std::numeric_limits<long double>::max()};
  for (int i = 0; i < count; ++i) {
    const std::uint64_t significand = rng() | (std::uint64_t{1} << 63);
    const int kind = static_cast<int>(rng() % 6);
    int exponent = 16383;
    switch (kind) {
      case 0:
        exponent += static_cast<int>(rng() % 80) - 40;
        break;
      case 1:
        exponent += static_cast<int>(rng() % 4) - 2;
        break;
      case 2:
        exponent = static_cast<int>(rng() % 32766) + 1;
        break;
      case 3:
        exponent = static_cast<int>(rng() % 70) + 1;
        break;
      case 4: {
        const double d = std::bit_cast<double>(rng());
        if (std::isfinite(d)) v.push_back(d);
        continue;
      }
      default: {
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
        if (std::isfinite(f)) v.push_back(f);
        continue;
      }
    }
    const auto sign = static_cast<std::uint16_t>((rng() & 1) << 15);
    v.push_back(hardware(SoftExtended::from_bits(
        static_cast<std::uint16_t>(sign | exponent), significand)));
  }
  return v;
}

TEST(SoftExtended, ArithmeticMatchesHardware) {
  std::mt19937_64 rng(20261222);
  const std::vector<long double> a = operands(rng, 20000);
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (int pick = 0; pick < 8; ++pick) {
      const long double x = a[i];
      // Neighbours of x too, for cancellation in the subtraction.
      const long double y =
          pick == 0 ? std::nextafter(x, 0.0L) : a[rng() % a.size()];
      SCOPED_TRACE(::testing::Message() << x << " " << y);
      ASSERT_TRUE(same(soft(x) + soft(y), x + y));
      ASSERT_TRUE(same(soft(x) - soft(y), x - y));
      ASSERT_TRUE(same(soft(x) * soft(y), x * y));
      ASSERT_TRUE(same(soft(x) / soft(y), x / y));
      ASSERT_EQ(soft(x) < soft(y), x < y);
      ASSERT_EQ(soft(x) == soft(y), x == y);
    }
  }
}

TEST(SoftExtended, ConversionsMatchHardware) {
  std::mt19937_64 rng(7);
  for (const long double x : operands(rng, 200000)) {
    SCOPED_TRACE(::testing::Message() << x);
    const SoftExtended s = soft(x);
    const double d = static_cast<double>(x);
    const float f = static_cast<float>(x);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(s.to_double()),
              std::bit_cast<std::uint64_t>(d))
        << std::isnan(d);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(s.to_float()),
              std::bit_cast<std::uint32_t>(f));
    if (std::isfinite(d)) {
      ASSERT_TRUE(same(SoftExtended::from_double(d), d));
    }
    if (std::isfinite(f)) {
      ASSERT_TRUE(same(SoftExtended::from_float(f), f));
    }
    if (std::isfinite(x) && std::fabs(x) < 2147483647.0L) {
      ASSERT_EQ(s.to_int32(), static_cast<std::int32_t>(x));
    }
  }
  for (const std::int64_t n :
       {std::int64_t{0}, std::int64_t{1}, std::int64_t{-75}, INT64_MAX,
        INT64_MIN, std::int64_t{1} << 53}) {
    ASSERT_TRUE(same(SoftExtended::from_int(n), static_cast<long double>(n)));
  }
}

// The hardware logarithm is within one unit of the last place (up to 0.75
// seen); the software one is correctly rounded, so the two may differ in the
// last bit only.
TEST(SoftExtended, LogWithinOneUnitOfHardware) {
  std::mt19937_64 rng(11);
  for (const long double x : operands(rng, 200000)) {
    if (!(x > 0.0L) || !std::isfinite(x)) continue;
    const long double expected = logl(x);
    const long double actual = hardware(log(soft(x)));
    if (actual != expected) {
      ASSERT_TRUE(actual == std::nextafter(expected, 0.0L) ||
                  actual == std::nextafter(expected, 100000.0L))
          << x << " " << actual << " " << expected;
    }
  }
}

// Correctly rounded values, computed with 120-digit decimal arithmetic.
TEST(SoftExtended, LogIsCorrectlyRounded) {
  struct Case {
    long double x;
    std::uint16_t sign_exponent;
    std::uint64_t significand;
  };
  const Case cases[] = {
      // x                          ln(x)
      {2.0L, 0x3FFE, 0xB17217F7D1CF79ACu},
      {10.0L, 0x4000, 0x935D8DDDAAA8AC17u},
      {0.917004048824310302734375L, 0xBFFB, 0xB172172541111A4Fu},  // 2^-1/8
      {1.0L + 0x1p-63L, 0x3FBF, 0xFFFFFFFFFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x);
    const SoftExtended result = log(soft(c.x));
    EXPECT_EQ(result.sign_exponent(), c.sign_exponent);
    EXPECT_EQ(result.significand(), c.significand);
  }
  EXPECT_TRUE(same(log(soft(1.0L)), 0.0L));
  EXPECT_TRUE(
      same(log(soft(0.0L)), -std::numeric_limits<long double>::infinity()));
  EXPECT_TRUE(log(soft(-1.0L)).is_nan());
}

}  // namespace
}  // namespace extended
