// Numbers from text: the decimal forms (bit for bit), what is refused and
// why, and the messages that refuse a field.
#include "text/number.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <bit>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using text::NumberStatus;
using text::parse_integer;
using text::parse_number;

std::uint64_t bits_of(double v) { return std::bit_cast<std::uint64_t>(v); }

TEST(ParseNumber, CorrectlyRounded) {
  struct Row {
    const char* field;
    std::uint64_t expected;
  };
  // field                              expected bits
  const Row rows[] = {
      {"1.5", 0x3FF8000000000000},
      {"-2e-3", 0xBF60624DD2F1A9FC},
      {"15", 0x402E000000000000},
      {"+3", 0x4008000000000000},
      {".5", 0x3FE0000000000000},
      {"5.", 0x4014000000000000},
      {"1E3", 0x408F400000000000},
      {"-0", 0x8000000000000000},
      {"0.1", 0x3FB999999999999A},
      {"1.234567890123456789e-01", 0x3FBF9ADD3746F65F},
      {"-5.174448258530300165e-01", 0xBFE08EE87390BDE2},
      {"0.767510186855743", 0x3FE88F7185FC8D70},
      // 2^53 + 1: a tie, to even.
      {"9007199254740993", 0x4340000000000000},
      {"2.2250738585072011e-308", 0x000FFFFFFFFFFFFF},
      {"1.7976931348623158e308", 0x7FEFFFFFFFFFFFFF},
      // Underflow: just above and below half the smallest subnormal.
      {"2.4703282292062328e-324", 0x0000000000000001},
      {"2.4703282292062327e-324", 0x0000000000000000},
      {"1e-400", 0x0000000000000000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.field);
    const text::ParsedNumber p = parse_number(row.field);
    ASSERT_EQ(p.status, NumberStatus::ok);
    EXPECT_EQ(bits_of(p.value), row.expected);
  }
}

// A caller of the module may set a locale with a decimal comma: the fields
// read alike there, those beyond the range of binary64 included.
TEST(ParseNumber, TheSameUnderADecimalCommaLocale) {
  char dir[] = "/tmp/number_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string build = std::string("localedef -i de_DE -f UTF-8 ") + dir +
                            "/de_DE.UTF-8 >/dev/null 2>&1";
  [[maybe_unused]] const int built = std::system(build.c_str());
  const char* saved = std::getenv("LOCPATH");
  const std::string restore = saved ? saved : "";
  setenv("LOCPATH", dir, 1);
  const bool set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  if (set) {
    EXPECT_STREQ(std::localeconv()->decimal_point, ",");
    struct Row {
      const char* field;
      NumberStatus status;
      std::uint64_t bits;
    };
    const Row rows[] = {
        {"1.5", NumberStatus::ok, 0x3FF8000000000000},
        {"1,5", NumberStatus::not_a_number, 0},
        {"1.5e999", NumberStatus::too_large, 0},
        {"2.4703282292062328e-324", NumberStatus::ok, 0x0000000000000001},
        {"1.5e-999", NumberStatus::ok, 0x0000000000000000},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.field);
      const text::ParsedNumber p = parse_number(row.field);
      EXPECT_EQ(p.status, row.status);
      EXPECT_EQ(bits_of(p.value), row.bits);
    }
  }
  std::setlocale(LC_NUMERIC, "C");
  if (saved) {
    setenv("LOCPATH", restore.c_str(), 1);
  } else {
    unsetenv("LOCPATH");
  }
  std::filesystem::remove_all(dir);
  if (!set)
    GTEST_SKIP() << "no de_DE locale could be built (localedef and "
                    "Debian's locales)";
}

TEST(ParseNumber, Rejected) {
  struct Row {
    const char* field;
    NumberStatus expected;
  };
  // field                       status
  const Row rows[] = {
      {"", NumberStatus::not_a_number},
      {"abc", NumberStatus::not_a_number},
      {"1.5.3", NumberStatus::not_a_number},
      {"1e", NumberStatus::not_a_number},
      {"0x10", NumberStatus::not_a_number},
      {"+-1", NumberStatus::not_a_number},
      {"++1", NumberStatus::not_a_number},
      {"+", NumberStatus::not_a_number},
      {"1.5d0", NumberStatus::not_a_number},
      {"nan", NumberStatus::not_finite},
      {"NaN", NumberStatus::not_finite},
      {"-inf", NumberStatus::not_finite},
      {"Infinity", NumberStatus::not_finite},
      {"1e999", NumberStatus::too_large},
      {"-1.7976931348623159e308", NumberStatus::too_large},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.field);
    EXPECT_EQ(parse_number(row.field).status, row.expected);
  }
}

TEST(ParseInteger, DecimalDigitsOnly) {
  struct Row {
    const char* field;
    NumberStatus status;
    std::int64_t value;
  };
  // field                     status                      value
  const Row rows[] = {
      {"0", NumberStatus::ok, 0},
      {"-12", NumberStatus::ok, -12},
      {"+7", NumberStatus::ok, 7},
      {"9223372036854775807", NumberStatus::ok, INT64_MAX},
      {"-9223372036854775808", NumberStatus::ok, INT64_MIN},
      {"9223372036854775808", NumberStatus::too_large, 0},
      {"99999999999999999999", NumberStatus::too_large, 0},
      {"", NumberStatus::not_a_number, 0},
      {"1e3", NumberStatus::not_a_number, 0},
      {"1.0", NumberStatus::not_a_number, 0},
      {"0x10", NumberStatus::not_a_number, 0},
      {" 1", NumberStatus::not_a_number, 0},
      {"1 ", NumberStatus::not_a_number, 0},
      {"+-1", NumberStatus::not_a_number, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.field);
    const text::ParsedInteger p = parse_integer(row.field);
    EXPECT_EQ(p.status, row.status);
    EXPECT_EQ(p.value, row.value);
  }
}

TEST(NumberError, OneFormWithTheFieldQuoted) {
  EXPECT_EQ(text::number_error(NumberStatus::not_a_number, "x"),
            "not a number: 'x'");
  EXPECT_EQ(text::number_error(NumberStatus::not_finite, "nan"),
            "not a finite number: 'nan'");
  EXPECT_EQ(text::number_error(NumberStatus::too_large, "1e999"),
            "too large for a binary64 number: '1e999'");
  EXPECT_EQ(text::integer_error(NumberStatus::not_a_number, "1.5"),
            "not a whole number: '1.5'");
  EXPECT_EQ(
      text::integer_error(NumberStatus::too_large, "99999999999999999999"),
      "too large: '99999999999999999999'");
  // A long field is cut.
  EXPECT_EQ(
      text::number_error(NumberStatus::not_a_number, std::string(50, 'a')),
      "not a number: '" + std::string(40, 'a') + "...'");
}

}  // namespace
