#include "records/decimal_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "records/detail/extended_math.h"
#include "records/record_input.h"

namespace records {
namespace {

__extension__ typedef unsigned __int128 Uint128;

double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }
std::uint64_t to_bits(double value) {
  return std::bit_cast<std::uint64_t>(value);
}

// ---------------------------------------------------------------------------
// A small unsigned big integer: just enough to compare m * 2^a with 10^b
// exactly.

class BigInt {
 public:
  explicit BigInt(Uint128 value) {
    while (value != 0) {
      limbs_.push_back(static_cast<std::uint32_t>(value));
      value >>= 32;
    }
  }

  void multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs_) {
      const std::uint64_t product = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
  }

  void multiply_by_power_of_ten(int exponent) {
    for (; exponent >= 9; exponent -= 9) multiply(1000000000);
    for (; exponent > 0; --exponent) multiply(10);
  }

  void shift_left(int bits) {
    if (limbs_.empty()) return;
    limbs_.insert(limbs_.begin(), static_cast<std::size_t>(bits / 32), 0);
    const int rest = bits % 32;
    if (rest == 0) return;
    std::uint32_t carry = 0;
    for (std::uint32_t& limb : limbs_) {
      const std::uint32_t next = limb >> (32 - rest);
      limb = (limb << rest) | carry;
      carry = next;
    }
    if (carry != 0) limbs_.push_back(carry);
  }

  friend int compare(const BigInt& a, const BigInt& b) {
    if (a.limbs_.size() != b.limbs_.size()) {
      return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
    }
    for (std::size_t i = a.limbs_.size(); i-- > 0;) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
    }
    return 0;
  }

 private:
  std::vector<std::uint32_t> limbs_;  // least significant first
};

// The sign of m * 2^binary - 10^decimal.
int compare_with_power_of_ten(Uint128 m, int binary, int decimal) {
  BigInt left(m);
  BigInt right(1);
  if (binary >= 0) {
    left.shift_left(binary);
  } else {
    right.shift_left(-binary);
  }
  if (decimal >= 0) {
    right.multiply_by_power_of_ten(decimal);
  } else {
    left.multiply_by_power_of_ten(-decimal);
  }
  return compare(left, right);
}

// True when value is 10^decimal rounded to nearest (ties to even) in the
// extended format: within half a unit of its last place.
::testing::AssertionResult is_rounded_power_of_ten(detail::Extended value,
                                                   int decimal) {
  const detail::ExtendedParts parts = detail::decompose(value);
  if (parts.significand >> 63 == 0) {
    return ::testing::AssertionFailure() << "not normalised";
  }
  // value = M * 2^q; its neighbours' midpoints are (2M -+ 1) * 2^(q - 1).
  const int q = parts.exponent - detail::kExtendedShift;
  const Uint128 twice = Uint128{parts.significand} * 2;
  const int below = compare_with_power_of_ten(twice - 1, q - 1, decimal);
  const int above = compare_with_power_of_ten(twice + 1, q - 1, decimal);
  const bool even = (parts.significand & 1) == 0;
  if (below < 0 && above > 0) return ::testing::AssertionSuccess();
  if ((below == 0 || above == 0) && even) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "significand " << std::hex << parts.significand
         << " is not the nearest to 10^" << std::dec << decimal;
}

// ---------------------------------------------------------------------------
// The scaling constants and the exponent estimate.

TEST(ScaleFactors, EveryEntryIsTheCorrectlyRoundedPowerOfTen) {
  struct Row {
    const detail::Extended* up;
    const detail::Extended* down;
    int count;
    int step;
  };
  const Row rows[] = {
      {detail::kPowersOfTen.units, detail::kInversePowersOfTen.units, 8, 1},
      {detail::kPowersOfTen.eights, detail::kInversePowersOfTen.eights, 8, 8},
      {detail::kPowersOfTen.sixty_fours,
       detail::kInversePowersOfTen.sixty_fours, 6, 64},
  };
  int proven = 0;
  for (const Row& row : rows) {
    for (int c = 0; c < row.count; ++c) {
      const int j = c * row.step;
      SCOPED_TRACE("j = " + std::to_string(j));
      EXPECT_TRUE(is_rounded_power_of_ten(row.up[c], j));
      EXPECT_TRUE(is_rounded_power_of_ten(row.down[c], -j));
      if (c != 0) proven += 2;
    }
  }
  EXPECT_EQ(proven, 38);  // every factor that a chain can use
  EXPECT_TRUE(is_rounded_power_of_ten(detail::kOneTenth, -1));
}

TEST(ScaleFactors, ProofRejectsAnEntryOneUnitOff) {
  // The check above must be able to fail: move entries by one unit.
  for (const detail::Extended value :
       {detail::kPowersOfTen.sixty_fours[5], detail::kOneTenth,
        detail::kInversePowersOfTen.eights[3]}) {
    detail::ExtendedParts parts = detail::decompose(value);
    parts.significand += 1;
    const detail::Extended off = detail::compose(parts);
    int matches = 0;
    for (int j = -320; j <= 320; ++j) {
      if (is_rounded_power_of_ten(off, j)) ++matches;
    }
    EXPECT_EQ(matches, 0);
  }
}

TEST(ExponentEstimate, NeverTooLargeAndAtMostOneTooSmall) {
  // Every binary64 magnitude has an extended exponent from that of the
  // smallest subnormal to that of the largest finite value. For each top
  // byte t, a lies in [t, t + 1) * 2^(E - 16446 + 56), and the estimate k
  // must satisfy 10^(k - 1) <= a < 10^(k + 1) over the whole interval.
  const int lowest = detail::kExtendedShift - 1074 - 63;
  const int highest = 2046 + detail::kDoubleToExtendedBias;
  for (int e = lowest; e <= highest; ++e) {
    const int binary = e - detail::kExtendedShift + 56;
    for (int t = 128; t <= 255; ++t) {
      const int k = detail::estimate_exponent(e, t);
      if (compare_with_power_of_ten(static_cast<Uint128>(t), binary, k - 1) <
              0 ||
          compare_with_power_of_ten(static_cast<Uint128>(t + 1), binary,
                                    k + 1) > 0) {
        FAIL() << "E = " << e << ", t = " << t << ", k = " << k;
      }
    }
  }
}

TEST(ExponentEstimate, KnownValues) {
  struct Row {
    double value;
    int k;
  };
  // Pins the formula itself (a different estimate changes the chain and so
  // the near-ties). 1.0, 10, 0.1 and 1e300 come out one too small and rely
  // on the range correction.
  const Row rows[] = {
      {1.0, 0}, {9.5, 1}, {10.0, 1}, {0.1, -1}, {1e300, 300}, {5e-324, -323},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    const std::uint64_t bits = to_bits(row.value);
    const int biased = static_cast<int>(bits >> 52);
    detail::ExtendedParts parts;
    if (biased == 0) {
      const int zeros = std::countl_zero(bits);
      parts = {bits << zeros, detail::kExtendedShift - 1074 - zeros};
    } else {
      parts = {
          ((bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52))
              << 11,
          biased + detail::kDoubleToExtendedBias};
    }
    EXPECT_TRUE(detail::compose(parts) == detail::Extended(row.value));
    EXPECT_EQ(detail::estimate_exponent(
                  parts.exponent, static_cast<int>(parts.significand >> 56)),
              row.k);
  }
}

TEST(WidenFloatBits, MatchesExactWideningOfFiniteValues) {
  std::mt19937 random(12345);
  std::vector<std::uint32_t> patterns;
  // Every subnormal fraction width, both signs, and random normal values.
  for (std::uint32_t width = 0; width <= 23; ++width) {
    for (std::uint32_t i = 0; i < 200; ++i) {
      const std::uint32_t fraction =
          width == 0 ? 0
                     : ((random() & ((1u << width) - 1)) | (1u << (width - 1)));
      patterns.push_back(fraction);
      patterns.push_back(fraction | 0x80000000u);
    }
  }
  for (int i = 0; i < 100000; ++i) {
    const std::uint32_t bits = static_cast<std::uint32_t>(random());
    if (((bits >> 23) & 0xFF) != 0xFF) patterns.push_back(bits);
  }
  for (const std::uint32_t bits : patterns) {
    const double widened = static_cast<double>(std::bit_cast<float>(bits));
    ASSERT_EQ(detail::widen_float_bits(bits), to_bits(widened))
        << std::hex << bits;
  }
}

TEST(WidenFloatBits, KeepsNanPayloadsAndTheQuietBit) {
  struct Row {
    std::uint32_t bits;
    std::uint64_t widened;
  };
  const Row rows[] = {
      {0x7F800000, 0x7FF0000000000000},  // +infinity
      {0xFF800000, 0xFFF0000000000000},  // -infinity
      {0xFFC00000, 0xFFF8000000000000},  // indefinite
      {0x7FC00000, 0x7FF8000000000000},  // quiet NaN
      {0x7F800001, 0x7FF0000020000000},  // signalling NaN stays signalling
      {0xFFFFFFFF, 0xFFFFFFFFE0000000},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(detail::widen_float_bits(row.bits), row.widened)
        << std::hex << row.bits;
  }
}

// ---------------------------------------------------------------------------
// Worked examples and edge cases.

constexpr int kNoRequest = -1000;

struct Example {
  bool binary32;
  std::uint64_t bits;  // binary32 patterns in the low 32 bits
  const char* digits;
  int exponent;
  bool negative;
  int n;  // kNoRequest: convert only
  const char* rounded;
  int rounded_exponent;
  bool rounded_negative;
  bool carried;
};

DecimalDigits convert(const Example& row) {
  if (row.binary32) {
    return convert_to_decimal(
        std::bit_cast<float>(static_cast<std::uint32_t>(row.bits)));
  }
  return convert_to_decimal(from_bits(row.bits));
}

std::string describe(const Example& row) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %016llX n=%d",
                row.binary32 ? "binary32" : "binary64",
                static_cast<unsigned long long>(row.bits), row.n);
  return text;
}

void check_examples(const std::vector<Example>& rows) {
  for (const Example& row : rows) {
    SCOPED_TRACE(describe(row));
    DecimalDigits result = convert(row);
    EXPECT_EQ(result.special, SpecialValue::none);
    EXPECT_EQ(result.digits, row.digits);
    EXPECT_EQ(result.exponent, row.exponent);
    EXPECT_EQ(result.negative, row.negative);
    EXPECT_EQ(result.limit,
              row.binary32 ? kFloatDigitLimit : kDoubleDigitLimit);
    if (row.n == kNoRequest) continue;
    EXPECT_EQ(round_to_digits(result, row.n), row.carried);
    EXPECT_EQ(result.digits, row.rounded);
    EXPECT_EQ(result.exponent, row.rounded_exponent);
    EXPECT_EQ(result.negative, row.rounded_negative);
  }
}

TEST(ConvertToDecimal, WorkedExamples) {
  // For "d after the point" the request is n = e + d.
  // clang-format off
  const std::vector<Example> rows = {
  //  b32    bits                 digits              e     neg    n    rounded              e     neg    carried
    {false, 0x4020000000000000, "8",                  1,  false, 17, "8",                   1,  false, false},  // 8.0
    {false, 0x3FB999999999999A, "1",                  0,  false, 16, "1",                   0,  false, false},  // 0.1
    {false, 0x3FD5555555555555, "3333333333333333",   0,  false, 17, "3333333333333333",    0,  false, false},  // 1/3
    {false, 0x3FE5555555555555, "6666666666666666",   0,  false,  5, "66667",               0,  false, false},  // 2/3
    {false, 0x40C81CD6C8B43958, "12345678",           5,  false, 20, "12345678",            5,  false, false},  // 12345.678
    {false, 0x3FEEB851EB851EB8, "96",                 0,  false,  1, "10",                  1,  false, true },  // 0.96
    {false, 0x4023EB851EB851EC, "9960000000000001",   1,  false,  2, "100",                 2,  false, true },  // 9.96
    {false, 0x3FAEB851EB851EB8, "6",                 -1,  false,  0, "1",                   0,  false, true },  // 0.06
    {false, 0xBFA47AE147AE147B, "4",                 -1,  true,   0, "",                   -1,  false, false},  // -0.04
    {false, 0x3FA47AE147AE147B, "4",                 -1,  false,  0, "",                   -1,  false, false},  // 0.04
    {false, 0x3F50624DD2F1A9FC, "1",                 -2,  false, -1, "",                   -2,  false, false},  // 0.001
    {false, 0x3FBF9A6B50B0F279, "12345",              0,  false,  4, "1235",                0,  false, false},  // 0.12344999999999996
    {false, 0x4080568F5C28F5C3, "52282",              3,  false, kNoRequest, "", 0, false, false},              // 522.82
    {false, 0x430C6BF52634000C, "1000000000000001",  16,  false, kNoRequest, "", 0, false, false},              // 1000000000000001.5
    {true,  0x4B800000,         "16777216",           8,  false,  8, "1677722",             8,  false, false},  // 16777216
    {true,  0x4B3C614E,         "12345678",           8,  false,  8, "1234568",             8,  false, false},  // 12345678
    {true,  0x3DCCCCCD,         "1000000014901161",   0,  false,  8, "1000000",             0,  false, false},  // 0.1f
    {true,  0x4B3EB25C,         "124975",             8,  false,  8, "124975",              8,  false, false},  // 12497500
    {false, 0x0000000000000000, "0",                  0,  false,  0, "",                    0,  false, false},  // 0.0
    {false, 0x8000000000000000, "0",                  0,  false,  5, "0",                   0,  false, false},  // -0.0
    {false, 0x8000000000000000, "0",                  0,  false, -3, "",                    0,  false, false},
    {true,  0x80000000,         "0",                  0,  false,  7, "0",                   0,  false, false},  // -0.0f
  };
  // clang-format on
  check_examples(rows);
}

TEST(ConvertToDecimal, Extremes) {
  // clang-format off
  const std::vector<Example> rows = {
  //  b32    bits                 digits              e     neg    n
    {false, 0x3FF0000000000000, "1",                  1,  false, kNoRequest, "", 0, false, false},  // 1.0
    {false, 0x408F400000000000, "1",                  4,  false, kNoRequest, "", 0, false, false},  // 1000.0
    {false, 0x7FEFFFFFFFFFFFFF, "1797693134862316", 309,  false, kNoRequest, "", 0, false, false},  // largest finite
    {false, 0xFFEFFFFFFFFFFFFF, "1797693134862316", 309,  true,  kNoRequest, "", 0, false, false},
    {false, 0x0000000000000001, "4940656458412465",-323,  false, kNoRequest, "", 0, false, false},  // smallest subnormal
    {false, 0x000FFFFFFFFFFFFF, "2225073858507201",-307,  false, kNoRequest, "", 0, false, false},  // largest subnormal
    {false, 0x0010000000000000, "2225073858507201",-307,  false, kNoRequest, "", 0, false, false},  // smallest normal
    {false, 0x009C16C5C5253575, "1",               -304,  false, kNoRequest, "", 0, false, false},  // nearest to 1e-305, below it
    {false, 0x3FEFFFFFFFFFFFFF, "9999999999999999",   0,  false, kNoRequest, "", 0, false, false},  // 1 - 2^-53
    {true,  0x00000001,         "1401298464324817",-44,  false, kNoRequest, "", 0, false, false},  // smallest binary32
    {true,  0x7F7FFFFF,         "3402823466385289",  39,  false, kNoRequest, "", 0, false, false},  // largest binary32
  };
  // clang-format on
  check_examples(rows);
}

TEST(ConvertToDecimal, ExactPowersOfTenGiveASingleDigit) {
  double power = 1.0;
  for (int j = 0; j <= 22; ++j, power *= 10.0) {
    SCOPED_TRACE(j);
    const DecimalDigits result = convert_to_decimal(power);
    EXPECT_EQ(result.digits, "1");
    EXPECT_EQ(result.exponent, j + 1);
  }
}

TEST(ConvertToDecimal, SpecialPatterns) {
  struct Row {
    std::uint64_t bits;
    SpecialValue special;
    const char* text;
  };
  // clang-format off
  const Row rows[] = {
    {0x7FF0000000000000, SpecialValue::infinity,   "1#INF"},
    {0xFFF0000000000000, SpecialValue::infinity,   "1#INF"},
    {0xFFF8000000000000, SpecialValue::indefinite, "1#IND"},
    {0x7FF8000000000000, SpecialValue::nan,        "1#NAN"},  // the quiet NaN of the same fraction
    {0xFFF8000000000001, SpecialValue::nan,        "1#NAN"},  // low 48 bits decide first
    {0x7FF0000000000001, SpecialValue::nan,        "1#NAN"},
    {0xFFF0800000000000, SpecialValue::nan,        "1#NAN"},  // highest of the low 48 bits
    {0xFFF4000000000000, SpecialValue::nan,        "1#NAN"},
    {0xFFFC000000000000, SpecialValue::nan,        "1#NAN"},
    {0xFFF9000000000000, SpecialValue::nan,        "1#NAN"},
    {0x7FFFFFFFFFFFFFFF, SpecialValue::nan,        "1#NAN"},
    {0xFFF0000000010000, SpecialValue::nan,        "1#NAN"},
    {0xFFF0000100000000, SpecialValue::nan,        "1#NAN"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.bits);
    DecimalDigits result = convert_to_decimal(from_bits(row.bits));
    EXPECT_EQ(result.special, row.special);
    EXPECT_EQ(result.digits, row.text);
    EXPECT_EQ(result.exponent, 0);
    EXPECT_EQ(result.negative, (row.bits >> 63) != 0);
    // A special text is never cut back.
    EXPECT_FALSE(round_to_digits(result, 2));
    EXPECT_EQ(result.digits, row.text);
  }
}

TEST(ConvertToDecimal, Binary32SpecialsFollowTheWidenedPattern) {
  struct Row {
    std::uint32_t bits;
    const char* text;
  };
  const Row rows[] = {
      {0x7F800000, "1#INF"}, {0xFF800000, "1#INF"}, {0xFFC00000, "1#IND"},
      {0x7FC00000, "1#NAN"}, {0x7F800001, "1#NAN"}, {0xFFE00000, "1#NAN"},
  };
  for (const Row& row : rows) {
    const DecimalDigits result =
        convert_to_decimal(std::bit_cast<float>(row.bits));
    EXPECT_EQ(result.digits, row.text) << std::hex << row.bits;
    EXPECT_EQ(result.limit, kFloatDigitLimit);
  }
}

// ---------------------------------------------------------------------------
// round_to_digits on digit strings alone.

TEST(RoundToDigits, DigitStringRules) {
  struct Row {
    const char* digits;
    int exponent;
    bool negative;
    int limit;
    int n;
    const char* rounded;
    int rounded_exponent;
    bool rounded_negative;
    bool carried;
  };
  // clang-format off
  const Row rows[] = {
  //  digits               e   neg    limit n    rounded              e   neg    carried
    {"12345",              3, false, 16,   5, "12345",              3, false, false},  // as many digits as asked
    {"12345",              3, false, 16,  40, "12345",              3, false, false},
    {"12345",              3, true,  16,   4, "1235",               3, true,  false},  // 5 rounds up
    {"12344999",           3, true,  16,   4, "1234",               3, true,  false},  // only digit n + 1 counts
    {"1295",               3, false, 16,   3, "130",                3, false, false},  // carry stops inside
    {"1995",               3, false, 16,   3, "200",                3, false, false},
    {"9995",              -2, false, 16,   3, "1000",              -1, false, true },  // carry out: 1 and n zeros
    {"95",                 0, true,  16,   1, "10",                 1, true,  true },
    {"5",                 -4, true,  16,   0, "1",                 -3, true,  true },  // n = 0, rounds up
    {"49",                -4, true,  16,   0, "",                  -4, false, false},  // n = 0, nothing left
    {"5",                 -4, true,  16,  -1, "",                  -4, false, false},  // n < 0 shows zero
    {"9999999999999999",   5, false, 16,  15, "1000000000000000",   6, false, true },
    {"9999999999999999",   5, false, 16,  17, "9999999999999999",   5, false, false},  // lowered to 16
    {"1000000014901161",   0, false,  7,  16, "1000000",            0, false, false},  // lowered to 7
    {"99999995",           8, false,  7,   8, "10000000",           9, false, true },
    {"123",                8, false,  7, -20, "",                   8, false, false},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << row.digits << " n=" << row.n << " limit=" << row.limit);
    DecimalDigits result;
    result.digits = row.digits;
    result.exponent = static_cast<std::int16_t>(row.exponent);
    result.negative = row.negative;
    result.limit = row.limit;
    EXPECT_EQ(round_to_digits(result, row.n), row.carried);
    EXPECT_EQ(result.digits, row.rounded);
    EXPECT_EQ(result.exponent, row.rounded_exponent);
    EXPECT_EQ(result.negative, row.rounded_negative);
    EXPECT_EQ(result.special, SpecialValue::none);
  }
}

TEST(RoundToDigits, CarriedResultIsThePowerOfTheOldExponent) {
  // 0.096 to 2 digits after the point: n = -1 + 2 = 1, 0.10 shown.
  DecimalDigits result = convert_to_decimal(0.096);
  ASSERT_EQ(result.exponent, -1);
  EXPECT_TRUE(round_to_digits(result, result.exponent + 2));
  EXPECT_EQ(result.digits, "10");
  EXPECT_EQ(result.exponent, 0);
}

// ---------------------------------------------------------------------------
// Precision and rounding settings of the caller. The x87 control word exists
// only on x86-64; the software form runs there too and must not depend on
// it either.
#if defined(__x86_64__)

std::uint16_t read_control_word() {
  std::uint16_t word;
  asm volatile("fnstcw %0" : "=m"(word));
  return word;
}

void load_control_word(std::uint16_t word) {
  asm volatile("fldcw %0" : : "m"(word));
}

std::uint16_t read_status_word() {
  std::uint16_t word;
  asm volatile("fnstsw %0" : "=m"(word));
  return word;
}

std::vector<double> sample_values() {
  std::vector<double> values = {0.1,       1.0 / 3, 522.82, 0.12344999999999996,
                                9.96,      1e-305,  1e300,  5e-324,
                                12345.678, 0.96,    1e22,   1000000000000001.5};
  std::mt19937_64 random(77);
  while (values.size() < 2000) {
    const double value = from_bits(random());
    if (std::isfinite(value)) values.push_back(value);
  }
  return values;
}

TEST(PrecisionSettings, ResultsDoNotDependOnTheCallersControlWord) {
  const std::vector<double> values = sample_values();
  std::vector<DecimalDigits> expected;
  for (const double value : values)
    expected.push_back(convert_to_decimal(value));

  const std::uint16_t original = read_control_word();
  // Precision 24, 53 or 64 bits; rounding to nearest, down, up or toward
  // zero. All exceptions stay masked here.
  for (const std::uint16_t setting :
       {std::uint16_t{0x007F}, std::uint16_t{0x027F}, std::uint16_t{0x0A7F},
        std::uint16_t{0x067F}, std::uint16_t{0x0E7F}, std::uint16_t{0x077F},
        std::uint16_t{0x0F7F}}) {
    SCOPED_TRACE(testing::Message() << "control word " << std::hex << setting);
    load_control_word(setting);
    // The setting bites: 1/10 to 24 bits differs from the extended value.
    volatile long double probe = 1.0L;
    probe = probe / 10.0L;
    const long double seen = probe;
    std::vector<DecimalDigits> results;
    std::vector<std::uint16_t> after;
    for (const double value : values) {
      results.push_back(convert_to_decimal(value));
      after.push_back(read_control_word());
    }
    load_control_word(original);
    EXPECT_NE(seen, 0xCCCCCCCCCCCCCCCDp-67L);  // 1/10 in 64 bits
    for (std::size_t i = 0; i < values.size(); ++i) {
      ASSERT_EQ(results[i], expected[i]) << values[i];
      ASSERT_EQ(after[i], setting);
    }
  }
}

// Both conversions, to decimal and from it (the number reader), keep the
// caller's exception flags as found.
TEST(PrecisionSettings, InexactTrapOfTheCallerIsNotSetOff) {
  // With inexact unmasked, a flag left behind would trap at the caller's
  // next floating-point instruction; run in a child so a trap is a failure.
  // Texts that round (0.1), vanish into subnormals or zero, and are exact.
  const std::vector<std::string> texts = {
      ".1",     "1.5",    "123456789012345678",
      "1E-310", "1E-340", "4.9E-324",
      "2.5E-3", "7",      "1E22",
      "1E23"};
  EXPECT_EXIT(
      {
        const std::vector<double> values = sample_values();
        asm volatile("fnclex");
        load_control_word(0x035F);  // extended, nearest, inexact unmasked
        for (const double value : values) {
          const DecimalDigits result = convert_to_decimal(value);
          if ((read_status_word() & 0x3F) != 0) std::_Exit(2);
          if (result.digits.empty()) std::_Exit(3);
        }
        for (const std::string& text : texts) {
          const detail::NumberFieldResult result =
              detail::convert_number_field(text, 8);
          if ((read_status_word() & 0x3F) != 0) std::_Exit(4);
          if (result.error != 0) std::_Exit(5);
        }
        // Unmasked underflow too: the reader's subnormal results raise it.
        load_control_word(0x034F);
        for (const std::string& text : texts) {
          (void)detail::convert_number_field(text, 8);
          if ((read_status_word() & 0x3F) != 0) std::_Exit(6);
        }
        load_control_word(0x037F);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

#endif

// ---------------------------------------------------------------------------
// An integer model of the scaling chain: each product of two 64-bit
// significands rounded to 64 bits, to nearest, ties to even.

detail::ExtendedParts multiply_exactly(detail::ExtendedParts a,
                                       detail::ExtendedParts b) {
  const Uint128 product = Uint128{a.significand} * b.significand;
  const int shift = (product >> 127) != 0 ? 64 : 63;
  Uint128 kept = product >> shift;
  const Uint128 rest = product & ((Uint128{1} << shift) - 1);
  const Uint128 half = Uint128{1} << (shift - 1);
  if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;
  int exponent = a.exponent + b.exponent - detail::kExtendedShift + shift;
  if ((kept >> 64) != 0) {
    kept >>= 1;
    ++exponent;
  }
  return {static_cast<std::uint64_t>(kept), exponent};
}

// (digits as a 16-digit integer, exponent) of a finite nonzero value.
struct Digits16 {
  std::uint64_t value;
  int exponent;
};

Digits16 model_digits(double value) {
  const std::uint64_t bits = to_bits(value) & ~(std::uint64_t{1} << 63);
  const int biased = static_cast<int>(bits >> 52);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  detail::ExtendedParts s;
  if (biased == 0) {
    const int zeros = std::countl_zero(fraction);
    s = {fraction << zeros, detail::kExtendedShift - 1074 - zeros};
  } else {
    s = {(fraction | (std::uint64_t{1} << 52)) << 11,
         biased + detail::kDoubleToExtendedBias};
  }
  int k = detail::estimate_exponent(s.exponent,
                                    static_cast<int>(s.significand >> 56));
  const detail::ScaleFactors& factors =
      k < 0 ? detail::kPowersOfTen : detail::kInversePowersOfTen;
  const int magnitude = std::abs(k);
  const detail::Extended* chain[] = {factors.units, factors.eights,
                                     factors.sixty_fours};
  const int digit[] = {magnitude % 8, magnitude / 8 % 8, magnitude / 64};
  for (int i = 0; i < 3; ++i) {
    if (digit[i] != 0) {
      s = multiply_exactly(s, detail::decompose(chain[i][digit[i]]));
    }
  }
  // s >= 1 - 922 * 2^-64: s in [1/2, 1) with M >= 2^64 - 922, or s >= 1.
  const int half_exponent = detail::kExtendedBias - 1;
  if (s.exponent > half_exponent ||
      (s.exponent == half_exponent && s.significand >= -std::uint64_t{922})) {
    ++k;
    s = multiply_exactly(s, detail::decompose(detail::kOneTenth));
  }
  // floor((s * 2^72 + 922 * 2^8) * 10^16 / 2^72)
  const int shift = s.exponent - detail::kExtendedShift + 72;
  const Uint128 scaled = (Uint128{s.significand} << shift) + 922 * 256;
  const auto d =
      static_cast<std::uint64_t>((scaled * 10000000000000000ull) >> 72);
  return {d, k};
}

std::string strip_zeros(std::uint64_t value) {
  std::string text = std::to_string(value);
  while (text.size() > 1 && text.back() == '0') text.pop_back();
  return text;
}

// ---------------------------------------------------------------------------
// Correctly rounded digits, used as an oracle.

struct Correct {
  std::uint64_t digits;  // 16 digits, rounded to nearest even
  int exponent;
  double remainder;  // of the exact value beyond digit 16, in units of it
};

Correct correctly_rounded(double value) {
  char text[80];
  std::snprintf(text, sizeof text, "%.15e", std::fabs(value));
  Correct result{};
  std::string mantissa(text, 17);
  mantissa.erase(1, 1);
  result.digits = std::stoull(mantissa);
  result.exponent = std::atoi(text + 18) + 1;
  // 41 digits of the exact value: digits 17 to 41 give the remainder to
  // about 10^-25 units, far finer than the tolerance used on it.
  std::snprintf(text, sizeof text, "%.40e", std::fabs(value));
  std::string tail(text + 2, 40);
  result.remainder = std::stod("0." + tail.substr(15));
  return result;
}

// Distance in units of the 16th digit between our digits and the correct
// ones, aligned to the smaller exponent.
long long units_apart(Digits16 ours, const Correct& correct) {
  const auto a = static_cast<long long>(ours.value);
  const auto b = static_cast<long long>(correct.digits);
  if (ours.exponent == correct.exponent) return std::llabs(a - b);
  if (ours.exponent + 1 == correct.exponent) return std::llabs(a - 10 * b);
  if (ours.exponent == correct.exponent + 1) return std::llabs(10 * a - b);
  return 1000;
}

// Near a tie: the exact remainder beyond digit 16 within this many units of
// one half. The chain carries about 0.0005 units per unit of 2^-64 of error
// and the threshold sits 0.00018 units above one half.
constexpr double kNearTie = 0.005;

struct PropertyTally {
  int checked = 0;
  int differing = 0;
  double worst_tie_distance = 0;
};

void check_against_oracles(double value, int limit, PropertyTally& tally) {
  const DecimalDigits result =
      limit == kFloatDigitLimit ? convert_to_decimal(static_cast<float>(value))
                                : convert_to_decimal(value);
  const Digits16 model = model_digits(value);
  ASSERT_EQ(result.digits, strip_zeros(model.value));
  ASSERT_EQ(result.exponent, model.exponent);
  ASSERT_EQ(result.negative, std::signbit(value));
  ASSERT_EQ(result.limit, limit);
  ASSERT_GE(model.value, 1000000000000000u);
  ASSERT_LT(model.value, 10000000000000000u);

  const Correct correct = correctly_rounded(value);
  ++tally.checked;
  if (model.value == correct.digits && model.exponent == correct.exponent) {
    return;
  }
  ++tally.differing;
  const double distance = std::fabs(correct.remainder - 0.5);
  tally.worst_tie_distance = std::max(tally.worst_tie_distance, distance);
  ASSERT_LT(distance, kNearTie);
  ASSERT_LE(units_apart(model, correct), 1);
}

class RandomPatterns : public ::testing::Test {
 protected:
  std::mt19937_64 random_{20240611};
  PropertyTally tally_;

  void check(double value) {
    SCOPED_TRACE(testing::Message() << std::hex << to_bits(value));
    check_against_oracles(value, kDoubleDigitLimit, tally_);
  }
};

TEST_F(RandomPatterns, AllExponentRanges) {
  for (int i = 0; i < 200000 && !HasFatalFailure(); ++i) {
    const double value = from_bits(random_());
    if (std::isfinite(value) && value != 0) check(value);
  }
  // Each of the 2046 normal binades, at its ends and in between.
  for (std::uint64_t biased = 1; biased <= 2046 && !HasFatalFailure();
       ++biased) {
    for (const std::uint64_t fraction :
         {std::uint64_t{0}, (std::uint64_t{1} << 52) - 1,
          random_() & ((std::uint64_t{1} << 52) - 1)}) {
      check(from_bits((biased << 52) | fraction));
    }
  }
}

TEST_F(RandomPatterns, Subnormals) {
  for (int width = 1; width <= 52 && !HasFatalFailure(); ++width) {
    for (int i = 0; i < 500; ++i) {
      const std::uint64_t top = std::uint64_t{1} << (width - 1);
      const std::uint64_t fraction = (random_() & (top - 1)) | top;
      check(from_bits(fraction | (random_() & (std::uint64_t{1} << 63))));
    }
  }
}

TEST_F(RandomPatterns, ShortDecimals) {
  // Values read from data files are the nearest binary64 to a few decimal
  // digits; many of them lie close to a tie at the 17th digit.
  std::uniform_int_distribution<int> digit_count(1, 8);
  const long long powers[] = {1,      10,      100,      1000,     10000,
                              100000, 1000000, 10000000, 100000000};
  std::uniform_int_distribution<int> scale(-20, 20);
  std::uniform_int_distribution<int> wide_scale(-320, 300);
  for (int i = 0; i < 100000 && !HasFatalFailure(); ++i) {
    const int count = digit_count(random_);
    const long long mantissa = std::uniform_int_distribution<long long>(
        powers[count - 1], powers[count] - 1)(random_);
    const int power = i % 4 == 0 ? wide_scale(random_) : scale(random_);
    const std::string text =
        std::to_string(mantissa) + "e" + std::to_string(power);
    const double value = std::strtod(text.c_str(), nullptr);
    if (value != 0 && std::isfinite(value)) check(value);
  }
  EXPECT_GT(tally_.differing, 0) << "no near-tie was reached";
}

TEST_F(RandomPatterns, Binary32Widened) {
  for (int i = 0; i < 100000 && !HasFatalFailure(); ++i) {
    const auto bits = static_cast<std::uint32_t>(random_());
    const float value = std::bit_cast<float>(bits);
    if (std::isfinite(value) && value != 0) {
      SCOPED_TRACE(testing::Message() << std::hex << bits);
      check_against_oracles(static_cast<double>(value), kFloatDigitLimit,
                            tally_);
    }
  }
}

// ---------------------------------------------------------------------------
// Regression: near-ties from an independent exact model.

TEST(Regression, NearTiesFromTheRationalModel) {
  std::ifstream file(CORRSUM_TEST_DATA "/decimal_near_ties.txt");
  ASSERT_TRUE(file) << "missing decimal_near_ties.txt";
  std::string line;
  int rows = 0;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string bits_text, decimal, digits, correct;
    int exponent = 0;
    fields >> bits_text >> decimal >> digits >> exponent >> correct;
    ASSERT_TRUE(fields) << line;
    SCOPED_TRACE(line);
    const double value = from_bits(std::stoull(bits_text, nullptr, 16));
    EXPECT_EQ(value, std::strtod(decimal.c_str(), nullptr));
    const DecimalDigits result = convert_to_decimal(value);
    EXPECT_EQ(result.digits, digits);
    EXPECT_EQ(result.exponent, exponent);
    EXPECT_NE(result.digits, correct);
    ++rows;
  }
  EXPECT_GT(rows, 0);
}

}  // namespace
}  // namespace records
