#include "records/record_input.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "records/channel.h"
#include "records/detail/extended_math.h"
#include "records/io_error.h"
#include "records/series_file.h"
#include "records/units.h"
#include "support/scratch_files.h"

namespace records {
namespace {

constexpr const char* kDataName = "DATA.TXT";

// Input from a string. Counts the console line rules and notes where the
// read stood at each after-read; can fail with a read error at one offset.
class StringSource : public RecordSource {
 public:
  StringSource(std::string text, bool console, std::string name = "CON")
      : text_(std::move(text)), console_(console), name_(std::move(name)) {}

  int peek() override {
    if (pos_ == fail_at_)
      raise_io_error(code::kReadFailed, Statement::read, name_);
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : kEnd;
  }
  int get() override {
    const int c = peek();
    if (c != kEnd) ++pos_;
    return c;
  }
  // A file's buffer: the bytes up to the next multiple of the piece size
  // (never past a read failure), as a unit offers what it holds.
  std::string_view plain_bytes() override {
    if (piece_ == 0 || console_ || pos_ >= text_.size()) return {};
    std::size_t end = std::min(text_.size(), (pos_ / piece_ + 1) * piece_);
    if (fail_at_ >= pos_) end = std::min(end, fail_at_);
    return std::string_view(text_).substr(pos_, end - pos_);
  }
  void take_plain(std::size_t n) override {
    ASSERT_LE(n, plain_bytes().size());
    pos_ += n;
  }
  void before_read() override {
    ++before_reads;
    events += 'B';
  }
  void after_read() override {
    ++after_reads;
    events += 'A';
    after_positions.push_back(pos_);
  }
  bool is_console() const override { return console_; }
  const std::string& name() const override { return name_; }

  std::string rest() const { return text_.substr(pos_); }
  void fail_at(std::size_t offset) { fail_at_ = offset; }
  // 0: byte by byte only.
  void offer_in_pieces(std::size_t piece) { piece_ = piece; }

  int before_reads = 0;
  int after_reads = 0;
  std::string events;
  std::vector<std::size_t> after_positions;

 private:
  std::string text_;
  bool console_;
  std::string name_;
  std::size_t pos_ = 0;
  std::size_t fail_at_ = std::string::npos;
  std::size_t piece_ = 0;
};

StringSource console(std::string text) {
  return StringSource(std::move(text), true);
}
StringSource data_file(std::string text, std::size_t piece = 0) {
  StringSource source(std::move(text), false, kDataName);
  source.offer_in_pieces(piece);
  return source;
}

// A file's reads byte by byte, and from buffers that end anywhere in a
// record, at its LF or past it.
constexpr std::size_t kPieces[] = {0, 1, 3, 17, 18, 1 << 20};

std::optional<IoError> error_of(const std::function<void()>& read) {
  try {
    read();
  } catch (const IoError& error) {
    return error;
  }
  return std::nullopt;
}

void expect_read_error(const std::optional<IoError>& error, int expected_code,
                       const std::string& unit_name) {
  ASSERT_TRUE(error.has_value()) << "expected F" << expected_code;
  EXPECT_EQ(error->code(), expected_code);
  EXPECT_EQ(error->statement(), Statement::read);
  EXPECT_EQ(error->unit_name(), unit_name);
}

std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

// What a file's reads give: the values' bits, then the end or the error
// code, and where the read stood.
struct FileReads {
  std::vector<std::uint64_t> values;
  int error = 0;
  std::string rest;
  bool operator==(const FileReads&) const = default;
};

FileReads read_all(const std::string& text, std::size_t piece) {
  StringSource source = data_file(text, piece);
  FileReads reads;
  double value = 0.0;
  for (;;) {
    int status = kReadOk;
    const std::optional<IoError> error = error_of(
        [&] { status = read_formatted(source, kValueLayout, value, true); });
    if (error) reads.error = error->code();
    if (error || status == kReadEnd) break;
    reads.values.push_back(bits(value));
  }
  reads.rest = source.rest();
  return reads;
}

// ---------------------------------------------------------------------------
// The exact model of the number conversion: the chain of products, each
// rounded to a 64-bit significand (ties to even), then one rounding to
// binary64, done in integers so that no floating-point setting is involved.
// The factors are the proven tables of records/detail/extended_math.h.

__extension__ typedef unsigned __int128 Uint128;

struct Extended {
  std::uint64_t significand;  // top bit set
  int exponent;               // value = significand * 2^exponent
};

Extended parts_of(detail::Extended value) {
  return {value.significand(),
          (value.sign_exponent() & 0x7FFF) - detail::kExtendedShift};
}

// Keeps the top 64 of `width` bits of q, rounded to nearest, ties to even.
Extended round_to_64(Uint128 q, int exponent) {
  int drop = 0;
  while ((q >> drop) >= (Uint128{1} << 64)) ++drop;
  if (drop == 0) return {static_cast<std::uint64_t>(q), exponent};
  Uint128 kept = q >> drop;
  const Uint128 rest = q & ((Uint128{1} << drop) - 1);
  const Uint128 half = Uint128{1} << (drop - 1);
  if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;
  if (kept == (Uint128{1} << 64)) {
    kept >>= 1;
    ++drop;
  }
  return {static_cast<std::uint64_t>(kept), exponent + drop};
}

Extended multiply(Extended a, Extended b) {
  return round_to_64(Uint128{a.significand} * b.significand,
                     a.exponent + b.exponent);
}

// M * 10^e by the chain, as binary64; nullopt where it overflows.
std::optional<double> model_value(std::uint64_t m, int e) {
  int shift = 0;
  while ((m << shift) < (std::uint64_t{1} << 63)) ++shift;
  Extended x{m << shift, -shift};
  const detail::ScaleFactors& factors =
      e < 0 ? detail::kInversePowersOfTen : detail::kPowersOfTen;
  const int magnitude = std::abs(e);
  if (magnitude % 8 != 0)
    x = multiply(x, parts_of(factors.units[magnitude % 8]));
  if (magnitude / 8 % 8 != 0) {
    x = multiply(x, parts_of(factors.eights[magnitude / 8 % 8]));
  }
  if (magnitude / 64 != 0) {
    x = multiply(x, parts_of(factors.sixty_fours[magnitude / 64]));
  }

  if (std::ldexp(static_cast<long double>(x.significand), x.exponent) >=
      static_cast<long double>(DBL_MAX)) {
    return std::nullopt;
  }
  // Bits below the binary64 quantum: 11 for a normal result, more below.
  const int top = x.exponent + 63;
  const int drop = top >= -1022 ? 11 : -1074 - x.exponent;
  if (drop > 64) return 0.0;
  const Uint128 q = Uint128{x.significand} >> drop;
  const Uint128 rest = Uint128{x.significand} & ((Uint128{1} << drop) - 1);
  const Uint128 half = Uint128{1} << (drop - 1);
  Uint128 kept = q;
  if (rest > half || (rest == half && (q & 1) != 0)) ++kept;
  return std::ldexp(static_cast<double>(static_cast<std::uint64_t>(kept)),
                    x.exponent + drop);
}

// A field text "d.ddd...E<n>" whose M and decimal exponent are known.
struct ModelCase {
  std::string text;
  std::uint64_t m;  // 18 digits
  int e;            // M * 10^e
};

ModelCase random_case(std::mt19937_64& random, int min_e, int max_e) {
  const int digit_count = std::uniform_int_distribution<int>(1, 17)(random);
  std::uniform_int_distribution<int> digit(0, 9);
  std::string digits(1, static_cast<char>('1' + digit(random) % 9));
  for (int i = 1; i < digit_count; ++i)
    digits += static_cast<char>('0' + digit(random));
  std::uint64_t m = 0;
  for (int i = 0; i < 18; ++i) {
    m = m * 10 + (i < digit_count
                      ? static_cast<std::uint64_t>(
                            digits[static_cast<std::size_t>(i)] - '0')
                      : 0);
  }
  const int e = std::uniform_int_distribution<int>(min_e, max_e)(random);
  // One digit before the point: p = 1, so E = 1 - 18 + n.
  const std::string text = digits.substr(0, 1) + "." + digits.substr(1) + "E" +
                           std::to_string(e + 17);
  return {text, m, e};
}

#if defined(__x86_64__)
// x87 control word of a caller: restored on leaving the scope.
class ControlWordScope {
 public:
  explicit ControlWordScope(std::uint16_t word) {
    asm volatile("fnstcw %0" : "=m"(saved_));
    asm volatile("fldcw %0" : : "m"(word));
  }
  ~ControlWordScope() { asm volatile("fldcw %0" : : "m"(saved_)); }
  ControlWordScope(const ControlWordScope&) = delete;
  ControlWordScope& operator=(const ControlWordScope&) = delete;

 private:
  std::uint16_t saved_;
};

std::uint16_t control_word() {
  std::uint16_t word;
  asm volatile("fnstcw %0" : "=m"(word));
  return word;
}
#endif

// ---------------------------------------------------------------------------
// Number field: syntax and value of a collected field text.

struct NumberRow {
  const char* text;
  double expected;  // when error == 0
  int error;
};

TEST(NumberField, AcceptedForms) {
  // clang-format off
  const NumberRow rows[] = {
      // text                     expected                 error
      {"1.5",                     1.5,                     0},
      {"15",                      1.5e-7,                  0},
      {"1.5E3",                   1500.0,                  0},
      {"1.5e3",                   1500.0,                  0},
      {"1.5D3",                   1500.0,                  0},
      {"1.5d3",                   1500.0,                  0},
      {"1.5E+3",                  1500.0,                  0},
      {"1.5+3",                   1500.0,                  0},
      {"1.5-3",                   0.0015,                  0},
      {"1.5E-3",                  0.0015,                  0},
      {".5",                      0.5,                     0},
      {"5.",                      5.0,                     0},
      {"+.5",                     0.5,                     0},
      {"-2.25",                   -2.25,                   0},
      {"15E1",                    1.5e-6,                  0},
      {"1.E2",                    100.0,                   0},
      {"E5",                      0.0,                     0},
      {".E5",                     0.0,                     0},
      {"",                        0.0,                     0},
      {".",                       0.0,                     0},
      {"+",                       0.0,                     0},
      {"+-5",                     0.0,                     0},
      {"--5",                     0.0,                     0},
      {"123456789",               1.23456789,              0},
      {".000012345",              1.2345e-5,               0},
      {"1234567.8E-2",            12345.678,               0},
      {"1.234567890123456",       1.234567890123456,       0},
      {"123456789012345678",      1234567890.12345678,     0},
      {"1E-400",                  0.0,                     0},
      {"1E-99999999999999",       0.0,                     0},
      {"4.9406564584124654E-324", 4.9406564584124654e-324, 0},
      {"2.2250738585072014E-308", 2.2250738585072014e-308, 0},
      {"1.7976931348623157E308",  DBL_MAX,                 0},
  };
  // clang-format on
  for (const NumberRow& row : rows) {
    SCOPED_TRACE(row.text);
    const detail::NumberFieldResult result =
        detail::convert_number_field(row.text, 8);
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(bits(result.value), bits(row.expected));
  }
}

TEST(NumberField, InvalidTexts) {
  // clang-format off
  const NumberRow rows[] = {
      // text                    expected error
      {"abc",                    0.0,     code::kNumberInvalid},
      {"1.2.3",                  0.0,     code::kNumberInvalid},
      {"1..",                    0.0,     code::kNumberInvalid},
      {".5.",                    0.0,     code::kNumberInvalid},
      {"1.5E",                   0.0,     code::kNumberInvalid},
      {"1.5E+",                  0.0,     code::kNumberInvalid},
      {"1.5-",                   0.0,     code::kNumberInvalid},
      {"1.5E3.",                 0.0,     code::kNumberInvalid},
      {"1.5E3E",                 0.0,     code::kNumberInvalid},
      {"1.5E3-2",                0.0,     code::kNumberInvalid},
      {"1.5EE3",                 0.0,     code::kNumberInvalid},
      {"1.5X3",                  0.0,     code::kNumberInvalid},
      {"+-",                     0.0,     code::kNumberInvalid},
      {"E",                      0.0,     code::kNumberInvalid},
      {"\x1a",                   0.0,     code::kNumberInvalid},
      {"1.5\x1a",                0.0,     code::kNumberInvalid},
      {"0.0abc",                 0.0,     code::kNumberInvalid},
      {"..",                     0.0,     code::kNumberTwoPoints},
      {"..5",                    0.0,     code::kNumberTwoPoints},
      {"-..",                    0.0,     code::kNumberTwoPoints},
      {"1E400",                  0.0,     code::kNumberOverflow},
      {"-1E400",                 0.0,     code::kNumberOverflow},
      {"1E999999999999",         0.0,     code::kNumberOverflow},
      // Above DBL_MAX, though a correctly rounded conversion would give it.
      {"1.7976931348623158E308", 0.0,     code::kNumberOverflow},
  };
  // clang-format on
  for (const NumberRow& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(detail::convert_number_field(row.text, 8).error, row.error);
  }
}

TEST(NumberField, ZeroSigns) {
  // A mantissa without a nonzero digit is +0.0; a negative value that
  // vanishes in the rounding keeps its sign.
  EXPECT_EQ(bits(detail::convert_number_field("-0.0", 8).value), bits(0.0));
  EXPECT_EQ(bits(detail::convert_number_field("-", 8).value), bits(0.0));
  EXPECT_EQ(bits(detail::convert_number_field("-0E5", 8).value), bits(0.0));
  EXPECT_EQ(bits(detail::convert_number_field("-1E-400", 8).value), bits(-0.0));
}

TEST(NumberField, DigitsAfterTheEighteenthAreTruncated) {
  // 0.1234567890123456789 keeps 123456789012345678; the 9 is not rounded in.
  const std::uint64_t m = 123456789012345678;
  EXPECT_EQ(bits(detail::convert_number_field(".1234567890123456789", 0).value),
            bits(*model_value(m, -18)));
  EXPECT_EQ(bits(detail::convert_number_field(".123456789012345678", 0).value),
            bits(*model_value(m, -18)));
  // Leading zeros do not count among the 18.
  EXPECT_EQ(
      bits(detail::convert_number_field("000.0001234567890123456789", 0).value),
      bits(*model_value(m, -21)));
}

TEST(NumberField, ImpliedDecimalsApplyOnlyWithoutPoint) {
  EXPECT_EQ(detail::convert_number_field("5", 8).value, 5e-8);
  EXPECT_EQ(detail::convert_number_field("5", 0).value, 5.0);
  EXPECT_EQ(detail::convert_number_field("5.", 8).value, 5.0);
  EXPECT_EQ(detail::convert_number_field("5E8", 8).value, 5.0);
}

TEST(NumberField, MatchesTheExactModelOfTheChain) {
  std::mt19937_64 random(20240501);
  for (int i = 0; i < 200000; ++i) {
    const ModelCase c = random_case(random, -346, 314);
    const std::optional<double> expected = model_value(c.m, c.e);
    const detail::NumberFieldResult result =
        detail::convert_number_field(c.text, 8);
    if (!expected) {
      ASSERT_EQ(result.error, code::kNumberOverflow) << c.text;
    } else {
      ASSERT_EQ(result.error, 0) << c.text;
      ASSERT_EQ(bits(result.value), bits(*expected)) << c.text;
    }
  }
}

TEST(NumberField, AgreesWithCorrectRoundingExceptRarely) {
  // Three roundings in extended precision, then one to binary64: the result
  // is the correctly rounded one but for values near a binary64 midpoint,
  // and then at most one unit off.
  std::mt19937_64 random(7);
  int differing = 0;
  constexpr int kCases = 100000;
  for (int i = 0; i < kCases; ++i) {
    const ModelCase c = random_case(random, -320, 290);
    const double value = detail::convert_number_field(c.text, 8).value;
    const double nearest = std::strtod(c.text.c_str(), nullptr);
    if (value != nearest) {
      ++differing;
      ASSERT_TRUE(value == std::nextafter(nearest, 0.0) ||
                  value == std::nextafter(nearest, HUGE_VAL))
          << c.text;
    }
  }
  EXPECT_LT(differing, kCases / 100);
}

// The x87 control word exists only on x86-64; the software form runs there
// too and must not depend on it either.
#if defined(__x86_64__)

TEST(NumberField, WorksUnderAnyCallerPrecisionAndRounding) {
  // A caller at 53-bit precision rounding toward zero must see the same
  // values, and get its control word back.
  std::mt19937_64 random(99);
  std::vector<ModelCase> cases;
  for (int i = 0; i < 5000; ++i)
    cases.push_back(random_case(random, -346, 314));
  std::vector<detail::NumberFieldResult> results;
  results.reserve(cases.size());
  constexpr std::uint16_t kDoublePrecisionTowardZero = 0x0E7F;
  std::uint16_t word_after = 0;
  {
    ControlWordScope scope(kDoublePrecisionTowardZero);
    for (const ModelCase& c : cases) {
      results.push_back(detail::convert_number_field(c.text, 8));
    }
    word_after = control_word();
  }
  EXPECT_EQ(word_after, kDoublePrecisionTowardZero);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::optional<double> expected = model_value(cases[i].m, cases[i].e);
    if (!expected) {
      ASSERT_EQ(results[i].error, code::kNumberOverflow) << cases[i].text;
    } else {
      ASSERT_EQ(bits(results[i].value), bits(*expected)) << cases[i].text;
    }
  }
}
#endif

TEST(NumberField, Regression) {
  // Inputs where the chain and a correctly rounded conversion part ways; the
  // chain is the rule.
  struct Row {
    const char* text;
    std::uint64_t m;
    int e;
  };
  // clang-format off
  const Row rows[] = {
      {"0.02414",                241400000000000000, -19},
      {"0.00026116",             261160000000000000, -21},
      {"6.3135775038839099E6",   631357750388390990, -11},
      {"1.4925677891727795E29",  149256778917277950, 12},
      {"1.7976931348623158E308", 179769313486231580, 291},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const detail::NumberFieldResult result =
        detail::convert_number_field(row.text, 8);
    const std::optional<double> expected = model_value(row.m, row.e);
    if (!expected) {
      EXPECT_EQ(result.error, code::kNumberOverflow);
    } else {
      EXPECT_EQ(bits(result.value), bits(*expected));
      EXPECT_NE(bits(result.value), bits(std::strtod(row.text, nullptr)));
    }
  }
}

// ---------------------------------------------------------------------------
// The (E17.8) data read: collecting the field from a record.

struct ValueRow {
  const char* line;  // one record, LF added
  double expected;
};

TEST(ValueRead, CollectsTheFirstSeventeenCharacters) {
  // clang-format off
  const ValueRow rows[] = {
      // line                    expected
      {"1.5",                    1.5},
      {"0.5",                    0.5},
      {"15",                     1.5e-7},
      {"1,5",                    1e-8},
      {"1.5,7",                  1.5},
      {"1 234",                  1234e-8},
      {"\t1.\t5 E 3",            1500.0},
      {"",                       0.0},
      {"                 ",      0.0},
      {"                 1.5",   0.0},
      {"              1.5",      1.5},
      {"1.2345678901234567890",  1.234567890123456},
      {"1.5              99999", 1.5},
      {"0-5",                    -5e-8},              // the 0 is a leading zero
      {"-05",                    -5e-8},
      {"00000000000000001",      1e-8},
      {"000000000000000001",     0.0},                // the 1 is the 18th
      {"1.5\r",                  1.5},
      {"1.5\rjunk",              1.5},
      {"-0.0",                   0.0},
      {"-",                      0.0},
      {"E5",                     0.0},
      {"1E-400",                 0.0},
      {"  -1.25E-2   ",          -0.0125},
  };
  // clang-format on
  for (const ValueRow& row : rows) {
    for (const std::size_t piece : kPieces) {
      SCOPED_TRACE(testing::Message() << row.line << " piece " << piece);
      StringSource source =
          data_file(std::string(row.line) + "\nnext\n", piece);
      double value = -99.0;
      EXPECT_EQ(read_formatted(source, kValueLayout, value, true), kReadOk);
      EXPECT_EQ(bits(value), bits(row.expected));
      EXPECT_EQ(source.rest(), "next\n");
      EXPECT_EQ(source.before_reads + source.after_reads, 0);
    }
  }
}

TEST(ValueRead, InvalidFieldsEndTheRunNamingTheDataFile) {
  struct Row {
    const char* line;
    int error;
  };
  // clang-format off
  const Row rows[] = {
      // line    error
      {"abc",    code::kNumberInvalid},
      {"1.2.3",  code::kNumberInvalid},
      {"1.5E",   code::kNumberInvalid},
      {"1.5 E",  code::kNumberInvalid},
      {"1.5E,3", code::kNumberInvalid},
      {"\x1a",   code::kNumberInvalid},
      {"1.5 x",  code::kNumberInvalid},
      {"..",     code::kNumberTwoPoints},
      {"1E400",  code::kNumberOverflow},
  };
  // clang-format on
  for (const auto& row : rows) {
    for (const std::size_t piece : kPieces) {
      SCOPED_TRACE(testing::Message() << row.line << " piece " << piece);
      StringSource source = data_file(std::string(row.line) + "\n", piece);
      double value = -99.0;
      expect_read_error(
          error_of([&] { read_formatted(source, kValueLayout, value, true); }),
          row.error, kDataName);
      EXPECT_EQ(value, -99.0);
    }
  }
}

TEST(ValueRead, ReportsTheEndOnlyBeforeARecord) {
  for (const std::size_t piece : kPieces) {
    SCOPED_TRACE(piece);
    StringSource source = data_file("1.5\n2\n\n   \n-3.0", piece);
    std::vector<double> values;
    double value = 0.0;
    while (read_formatted(source, kValueLayout, value, true) == kReadOk) {
      values.push_back(value);
    }
    EXPECT_EQ(values, (std::vector<double>{1.5, 2e-8, 0.0, 0.0, -3.0}));
    EXPECT_EQ(value, -3.0);  // left unchanged by the read that met the end
    EXPECT_EQ(read_formatted(source, kValueLayout, value, true), kReadEnd);
  }
  double value = 0.0;

  StringSource empty = data_file("");
  value = 7.0;
  EXPECT_EQ(read_formatted(empty, kValueLayout, value, true), kReadEnd);
  EXPECT_EQ(value, 7.0);

  StringSource one_empty_line = data_file("\n");
  EXPECT_EQ(read_formatted(one_empty_line, kValueLayout, value, true), kReadOk);
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(read_formatted(one_empty_line, kValueLayout, value, true),
            kReadEnd);
}

TEST(ValueRead, EndWithoutReportEndsTheRun) {
  StringSource source = data_file("");
  double value = 1.0;
  expect_read_error(
      error_of([&] { read_formatted(source, kValueLayout, value, false); }),
      code::kEndOfInput, kDataName);
}

TEST(ValueRead, CtrlZLineInTheMiddle) {
  StringSource source = data_file("1.5\n\x1a\n3\n");
  double value = 0.0;
  EXPECT_EQ(read_formatted(source, kValueLayout, value, true), kReadOk);
  expect_read_error(
      error_of([&] { read_formatted(source, kValueLayout, value, true); }),
      code::kNumberInvalid, kDataName);
  EXPECT_EQ(value, 1.5);
}

TEST(ValueRead, OnTheConsoleAnInvalidFieldLeavesTheLineOpen) {
  // The conversion comes before the rest of the record is passed.
  StringSource bad = console("abc\n");
  double value = 0.0;
  expect_read_error(
      error_of([&] { read_formatted(bad, kValueLayout, value, false); }),
      code::kNumberInvalid, "CON");
  EXPECT_EQ(bad.events, "B");

  StringSource good = console("2.5\n");
  EXPECT_EQ(read_formatted(good, kValueLayout, value, false), kReadOk);
  EXPECT_EQ(good.events, "BA");
}

// ---------------------------------------------------------------------------
// The (A20) name read.

TEST(NameRead, FillsTheTextAndPadsWithBlanks) {
  struct Row {
    const char* input;
    const char* expected;  // 24 characters
    const char* rest;
  };
  // clang-format off
  const Row rows[] = {
      // input                        expected                     rest
      {"data.txt\nnext\n",            "data.txt                ",  "next\n"},
      {"  lead blanks \n",            "  lead blanks           ",  ""},
      {"a\tb\n",                      "a\tb                     ", ""},
      {"\n",                          "                        ",  ""},
      {"1234567890123456789012345\n", "12345678901234567890    ",  ""},
      {"name.dat\r\nnext\n",          "name.dat                ",  "next\n"},
      {"name\rhidden\n",              "name                    ",  ""},
      {"no-line-end",                 "no-line-end             ",  ""},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    StringSource source = console(row.input);
    std::string fname(24, '?');
    EXPECT_EQ(read_formatted(source, kNameLayout, fname, false), kReadOk);
    EXPECT_EQ(fname, row.expected);
    EXPECT_EQ(source.rest(), row.rest);
    EXPECT_EQ(source.events, "BA");
  }
}

TEST(NameRead, AfterReadComesAtTheLineEnd) {
  StringSource source = console("abc\r\nx\n");
  std::string fname(24, ' ');
  read_formatted(source, kNameLayout, fname, false);
  EXPECT_EQ(source.after_positions, (std::vector<std::size_t>{5}));
}

TEST(NameRead, EndOfConsoleInput) {
  StringSource source = console("");
  std::string fname(24, 'x');
  expect_read_error(
      error_of([&] { read_formatted(source, kNameLayout, fname, false); }),
      code::kEndOfInput, "CON");
  EXPECT_EQ(fname, std::string(24, 'x'));
  EXPECT_EQ(source.events, "B");  // the line was never taken
}

// ---------------------------------------------------------------------------
// Free-form integer values.

TEST(IntegerValue, Conversion) {
  struct Row {
    const char* text;
    std::int32_t expected;
    int error;
  };
  // clang-format off
  const Row rows[] = {
      // text                                 expected     error
      {"7",                                   7,           0},
      {"+7",                                  7,           0},
      {"-3",                                  -3,          0},
      {"007",                                 7,           0},
      {"2147483647",                          2147483647,  0},
      {"-2147483647",                         -2147483647, 0},
      {"-2147483648",                         0,           code::kIntegerOverflow},
      {"2147483648",                          0,           code::kIntegerOverflow},
      {"99999999999",                         0,           code::kIntegerOverflow},
      {"+",                                   0,           0},
      {"-",                                   0,           0},
      {"",                                    0,           0},
      {"#1F",                                 31,          0},
      {"#1f",                                 31,          0},
      {"0#1F",                                31,          0},
      {"16#ff",                               255,         0},
      {"2#101",                               5,           0},
      {"8#777",                               511,         0},
      {"36#Zz",                               1295,        0},
      {"-#1F",                                -31,         0},
      {"+2#11",                               3,           0},
      {"#",                                   0,           0},
      {"-#",                                  0,           0},
      {"#FFFFFFFF",                           -1,          0},
      {"#80000000",                           INT32_MIN,   0},
      {"-#80000000",                          INT32_MIN,   0},
      {"-#FFFFFFFF",                          1,           0},
      {"#0000000000FF",                       255,         0},
      {"#100000000",                          0,           code::kIntegerOverflow},
      {"2#111111111111111111111111111111111", 0,           code::kIntegerOverflow},
      {"1#1",                                 0,           code::kBadRadix},
      {"37#1",                                0,           code::kBadRadix},
      {"99999999999#1",                       0,           code::kBadRadix},
      {"#1#",                                 0,           code::kSecondHash},
      {"16#1#2",                              0,           code::kSecondHash},
      {"2#2",                                 0,           code::kIntegerInvalid},
      {"#G",                                  0,           code::kIntegerInvalid},
      {"10#1A",                               0,           code::kIntegerInvalid},
      {"#-1",                                 0,           code::kIntegerInvalid},
      {"3.0",                                 0,           code::kIntegerInvalid},
      {"3e2",                                 0,           code::kIntegerInvalid},
      {"abc",                                 0,           code::kIntegerInvalid},
      {"1+2",                                 0,           code::kIntegerInvalid},
      {"+-1",                                 0,           code::kIntegerInvalid},
      {"99999999999x",                        0,           code::kIntegerInvalid},
      {"\x1a",                                0,           code::kIntegerInvalid},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const detail::IntegerResult result =
        detail::convert_integer_value(row.text);
    EXPECT_EQ(result.error, row.error);
    if (row.error == 0) {
      EXPECT_EQ(result.value, row.expected);
    }
  }
}

constexpr std::int32_t kUnsetA = 111;
constexpr std::int32_t kUnsetB = 222;

struct FreeFormRow {
  std::string input;
  int count;  // variables: 1 or 2
  std::int32_t a;
  std::int32_t b;
  std::string rest;  // input left for the next statement
};

// One statement per row on a console of its own: the values served, the
// input left for the next statement, and one before-read rule per statement.
template <std::size_t N>
void expect_free_form(const FreeFormRow (&rows)[N]) {
  for (const FreeFormRow& row : rows) {
    SCOPED_TRACE(row.input);
    StringSource source = console(row.input);
    std::int32_t a = kUnsetA;
    std::int32_t b = kUnsetB;
    if (row.count == 1) {
      read_free_form(source, a);
    } else {
      read_free_form(source, a, b);
    }
    EXPECT_EQ(a, row.a);
    EXPECT_EQ(b, row.b);
    EXPECT_EQ(source.rest(), row.rest);
    EXPECT_EQ(source.before_reads, 1);
  }
}

TEST(FreeForm, ValuesSeparatorsAndNulls) {
  // clang-format off
  const FreeFormRow rows[] = {
      // input                        count a        b        rest
      {"2 5\n",                       2,    2,       5,       ""},
      {"2,5\n",                       2,    2,       5,       ""},
      {"2 , 5\n",                     2,    2,       5,       ""},
      {"2\t5\n",                      2,    2,       5,       ""},
      {"2\n5\n",                      2,    2,       5,       ""},
      {"\n\n   \n2 5\n",              2,    2,       5,       ""},
      {"2,\n5\n",                     2,    2,       5,       ""},
      {"2\n,5\n",                     2,    2,       5,       ""},
      {"2 \n , 5\n",                  2,    2,       5,       ""},
      {"2\r\n5\r\n",                  2,    2,       5,       ""},
      {"2\r7 8\n5\n",                 2,    2,       5,       ""},
      {"2 5",                         2,    2,       5,       ""},
      {"2\n5",                        2,    2,       5,       ""},
      {"+7 -3\n",                     2,    7,       -3,      ""},
      {"#1F 2#101\n",                 2,    31,      5,       ""},
      {"- +\n",                       2,    0,       0,       ""},
      {",5\n",                        2,    kUnsetA, 5,       ""},
      {"2,,5\n",                      2,    2,       kUnsetB, ""},
      {"2 ,,5\n",                     2,    2,       kUnsetB, ""},
      {",,\n",                        2,    kUnsetA, kUnsetB, ""},
      {"/\n",                         2,    kUnsetA, kUnsetB, ""},
      {"5/\n",                        2,    5,       kUnsetB, ""},
      {"5 / 9\nnext\n",               2,    5,       kUnsetB, "next\n"},
      {"2 5 7\nnext\n",               2,    2,       5,       "next\n"},
      {"2 5 'x (\nnext\n",            2,    2,       5,       "next\n"},
      {"2 5\nnext\n",                 2,    2,       5,       "next\n"},
      {"2 5,\nnext\n",                2,    2,       5,       "next\n"},
      {"3\nnext\n",                   1,    3,       kUnsetB, "next\n"},
      {"3 \nnext\n",                  1,    3,       kUnsetB, "next\n"},
      {"  3  \n",                     1,    3,       kUnsetB, ""},
      {"3",                           1,    3,       kUnsetB, ""},
      {std::string(200, '0') + "7\n", 1,    7,       kUnsetB, ""},
  };
  // clang-format on
  expect_free_form(rows);
}

TEST(FreeForm, RepeatCounts) {
  // clang-format off
  const FreeFormRow rows[] = {
      // input        count a        b        rest
      {"2*5\n",       2,    5,       5,       ""},
      {"3*7\nnext\n", 2,    7,       7,       "next\n"},
      {"1*5 6\n",     2,    5,       6,       ""},
      {"2* 5\n",      2,    kUnsetA, kUnsetB, ""},
      {"2*\nnext\n",  2,    kUnsetA, kUnsetB, "next\n"},
      {"2*,5\n",      2,    kUnsetA, kUnsetB, ""},
      {"1*,5\n",      2,    kUnsetA, 5,       ""},
      {"-1*3\n",      2,    3,       3,       ""},        // 65535
      {"65537*4 6\n", 2,    4,       6,       ""},        // 1
      {"#2*9\n",      2,    9,       9,       ""},
      {"3*5/\n",      2,    5,       5,       ""},
      {"2*/\n",       2,    kUnsetA, kUnsetB, ""},
      {"2*-4\n",      1,    -4,      kUnsetB, ""},
  };
  // clang-format on
  expect_free_form(rows);
}

TEST(FreeForm, FailuresEndTheRunKeepingServedValues) {
  struct Row {
    std::string input;
    int error;
    std::int32_t a;  // after the failure (two variables read)
    std::int32_t b;
  };
  // clang-format off
  const Row rows[] = {
      // input            error                   a        b
      {"3.5\n",           code::kIntegerInvalid,  kUnsetA, kUnsetB},
      {"2 3.5\n",         code::kIntegerInvalid,  2,       kUnsetB},
      {"abc 5\n",         code::kIntegerInvalid,  kUnsetA, kUnsetB},
      {"99999999999\n",   code::kIntegerOverflow, kUnsetA, kUnsetB},
      {"-2147483648\n",   code::kIntegerOverflow, kUnsetA, kUnsetB},
      {"1#5\n",           code::kBadRadix,        kUnsetA, kUnsetB},
      {"#1#2\n",          code::kSecondHash,      kUnsetA, kUnsetB},
      {"0*5\n",           code::kZeroRepeat,      kUnsetA, kUnsetB},
      {"*5\n",            code::kZeroRepeat,      kUnsetA, kUnsetB},
      {"65536*5\n",       code::kZeroRepeat,      kUnsetA, kUnsetB},
      {"a*5\n",           code::kIntegerInvalid,  kUnsetA, kUnsetB},
      {"2*3*4\n",         code::kSecondRepeat,    kUnsetA, kUnsetB},
      {"2**4\n",          code::kSecondRepeat,    kUnsetA, kUnsetB},
      {"'abc' 5\n",       code::kNotAnInteger,    kUnsetA, kUnsetB},
      {"(1,2)\n",         code::kNotAnInteger,    kUnsetA, kUnsetB},
      {"2*'x'\n",         code::kNotAnInteger,    kUnsetA, kUnsetB},
      {"4 'ab\ncd' 5\n",  code::kNotAnInteger,    4,       kUnsetB},
      {"5'\n",            code::kIntegerInvalid,  kUnsetA, kUnsetB},
      {"'never closed\n", code::kEndOfInput,      kUnsetA, kUnsetB},
      {"",                code::kEndOfInput,      kUnsetA, kUnsetB},
      {"\n\n  \n",        code::kEndOfInput,      kUnsetA, kUnsetB},
      {"5\n",             code::kEndOfInput,      5,       kUnsetB},
      {"5",               code::kEndOfInput,      5,       kUnsetB},
      {"1*5\n",           code::kEndOfInput,      5,       kUnsetB},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    StringSource source = console(row.input);
    std::int32_t a = kUnsetA;
    std::int32_t b = kUnsetB;
    expect_read_error(error_of([&] { read_free_form(source, a, b); }),
                      row.error, "CON");
    EXPECT_EQ(a, row.a);
    EXPECT_EQ(b, row.b);
  }
}

TEST(FreeForm, AfterReadTiming) {
  // The after-read rule applies when the read reaches a line end, so a value
  // ended by its line end fails after it, and one followed by more text
  // fails before it.
  struct Row {
    const char* input;
    int count;
    std::string events;
    int error;  // 0: none
  };
  // clang-format off
  const Row rows[] = {
      // input     count events  error
      {"3\n",      1,    "BA",   0},
      {"3 7\n",    1,    "BA",   0},
      {"\n\n3\n",  1,    "BAAA", 0},
      {"2\n5\n",   2,    "BAA",  0},
      {"5/ 6\n",   2,    "BA",   0},
      {"3.5\n",    1,    "BA",   code::kIntegerInvalid},
      {"3.5",      1,    "BA",   code::kIntegerInvalid},
      {"3.5 7\n",  1,    "B",    code::kIntegerInvalid},
      {"3.5,7\n",  1,    "B",    code::kIntegerInvalid},
      {"0*5\n",    1,    "B",    code::kZeroRepeat},
      {"'a'\n",    1,    "B",    code::kNotAnInteger},
      {"'a\nb'\n", 1,    "BA",   code::kNotAnInteger},
      {"",         1,    "B",    code::kEndOfInput},
      {"2\n",      2,    "BA",   code::kEndOfInput},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    StringSource source = console(row.input);
    std::int32_t a = 0;
    std::int32_t b = 0;
    const std::optional<IoError> error = error_of([&] {
      if (row.count == 1) {
        read_free_form(source, a);
      } else {
        read_free_form(source, a, b);
      }
    });
    EXPECT_EQ(source.events, row.events);
    EXPECT_EQ(error ? error->code() : 0, row.error);
  }
}

TEST(FreeForm, FromAFileTheConsoleRulesDoNotApply) {
  StringSource source = data_file("\n2 5\n");
  std::int32_t a = 0;
  std::int32_t b = 0;
  read_free_form(source, a, b);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 5);
  EXPECT_EQ(source.events, "");
  expect_read_error(error_of([&] { read_free_form(source, a); }),
                    code::kEndOfInput, kDataName);
}

// ---------------------------------------------------------------------------
// Statements in a row, and failures of the platform read.

TEST(Dialogue, EachReadTakesItsOwnLines) {
  StringSource source = console("  data.txt\n\n3 9\n2\n5 extra\nleft\n");
  std::string fname(24, ' ');
  std::int32_t lag = 0;
  std::int32_t dim1 = 0;
  std::int32_t dim2 = 0;
  read_formatted(source, kNameLayout, fname, false);
  read_free_form(source, lag);
  read_free_form(source, dim1, dim2);
  EXPECT_EQ(fname, "  data.txt              ");
  EXPECT_EQ(lag, 3);
  EXPECT_EQ(dim1, 2);
  EXPECT_EQ(dim2, 5);
  EXPECT_EQ(source.rest(), "left\n");
  EXPECT_EQ(source.events, "BABAABAA");
}

TEST(Dialogue, ReadFailureLeavesTheVariable) {
  // A platform read error at each offset of the input: it passes through
  // unchanged, and the variable being read keeps its value.
  const std::string name_line = "data.txt\n";
  for (std::size_t at = 0; at < name_line.size(); ++at) {
    SCOPED_TRACE(at);
    StringSource source = console(name_line);
    source.fail_at(at);
    std::string fname(24, 'x');
    expect_read_error(
        error_of([&] { read_formatted(source, kNameLayout, fname, false); }),
        code::kReadFailed, "CON");
    EXPECT_EQ(fname, std::string(24, 'x'));
  }
  const std::string value_line = "1.5\n";
  for (std::size_t at = 0; at < value_line.size(); ++at) {
    SCOPED_TRACE(at);
    StringSource source = data_file(value_line);
    source.fail_at(at);
    double value = -1.0;
    expect_read_error(
        error_of([&] { read_formatted(source, kValueLayout, value, true); }),
        code::kReadFailed, kDataName);
    EXPECT_EQ(value, -1.0);
  }
}

// ---------------------------------------------------------------------------
// Through the real units, which decide where the input ends.

TEST(WithUnits, DataFileWithCrLfLinesAndTrailingCtrlZ) {
  MemoryChannel standard_input;
  MemoryChannel standard_output;
  Units units(standard_input, standard_output, {});
  Unit& data = units.open_unit(11, CORRSUM_TEST_DATA "/input_series_ctrlz.txt",
                               OpenStatus::must_exist);
  std::vector<double> values;
  double value = 0.0;
  while (read_formatted(data, kValueLayout, value, true) == kReadOk) {
    values.push_back(value);
  }
  EXPECT_EQ(values, (std::vector<double>{1.5, -22.5, 0.0, 3e-8, 7.5}));
  EXPECT_FALSE(units.close_all_units().has_value());
}

// A file of many buffers, records of every length across their edges, CR
// LF and LF lines, trailing Ctrl-Z bytes: the unit's reads are the
// byte-by-byte reads of its text without them.
class WithUnitsFile : public test_support::ScratchDirTest {};

TEST_F(WithUnitsFile, LongFileReadsAsByteByByte) {
  std::mt19937_64 random(4);
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(random() % 1000);
    const std::string forms[] = {n + ".5",
                                 "  -" + n + ".25E-1",
                                 "0." + n + "1234567890123456789",
                                 n + ",5",
                                 "",
                                 n + "\r",
                                 "-0.000" + n + "D+03      x"};
    text += forms[random() % std::size(forms)];
    text += random() % 3 == 0 ? "\r\n" : "\n";
  }
  test_support::write_file("series.dat", text + "\x1a\x1a");

  MemoryChannel standard_input;
  MemoryChannel standard_output;
  Units units(standard_input, standard_output, {});
  Unit& data = units.open_unit(11, "series.dat", OpenStatus::must_exist);
  std::vector<std::uint64_t> values;
  double value = 0.0;
  while (read_formatted(data, kValueLayout, value, true) == kReadOk) {
    values.push_back(bits(value));
  }
  const FileReads expected = read_all(text, 0);
  EXPECT_EQ(expected.error, 0);
  EXPECT_EQ(values.size(), 3000u);
  EXPECT_EQ(values, expected.values);
  EXPECT_FALSE(units.close_all_units().has_value());
}

// The series loader converts the records a file's buffer holds in pieces,
// in any order and on several threads: the values, the count and the
// failure are those of the reads one by one, which never look past the
// table's end, and slots past what was read keep what they held.
struct LoadOutcome {
  std::int32_t read = -1;
  std::vector<std::uint64_t> table;
  int error = 0;
  bool operator==(const LoadOutcome&) const = default;
};

LoadOutcome load(const std::string& path, std::size_t size,
                 const ParallelFor& parallel) {
  MemoryChannel standard_input;
  MemoryChannel standard_output;
  Units units(standard_input, standard_output, {});
  Unit& data = units.open_unit(11, path, OpenStatus::must_exist);
  std::vector<double> table(size, -7.0);
  LoadOutcome outcome;
  const std::optional<IoError> error =
      error_of([&] { outcome.read = load_series(data, table, parallel); });
  if (error) outcome.error = error->code();
  for (const double v : table) outcome.table.push_back(bits(v));
  units.close_all_units();
  return outcome;
}

TEST_F(WithUnitsFile, SeriesInPiecesAsOneByOne) {
  // Backwards, 37 records at a time; and on three threads at once.
  const ParallelFor backwards =
      [](std::int64_t n,
         const std::function<void(std::int64_t, std::int64_t)>& piece) {
        for (std::int64_t end = n; end > 0; end -= 37) {
          piece(std::max<std::int64_t>(0, end - 37), end);
        }
      };
  const ParallelFor threads =
      [](std::int64_t n,
         const std::function<void(std::int64_t, std::int64_t)>& piece) {
        std::vector<std::thread> team;
        for (std::int64_t t = 0; t < 3; ++t) {
          team.emplace_back([&, t] { piece(n * t / 3, n * (t + 1) / 3); });
        }
        for (std::thread& thread : team) thread.join();
      };
  std::mt19937_64 random(5);
  const auto records = [&](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(random() % 100000);
      text += random() % 2 ? "0." + n : " -" + n + ".5E-3";
      text += random() % 4 == 0 ? "\r\n" : "\n";
    }
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    std::size_t table;
  };
  const std::string many = records(3000);
  const Case cases[] = {
      {"many", many, 5000},
      {"a bad record", records(1700) + "1.2.3\n" + records(800), 5000},
      {"a bad record first", "x\n" + records(900), 5000},
      {"a bad record past the table", records(5000) + "junk\n", 5000},
      {"more than the table", many, 2000},
      {"no LF at the end", many + "4.25", 5000},
      {"few records", records(20), 5000},
      {"empty", "", 5000},
      {"trailing Ctrl-Z", many + "\x1a\x1a\x1a", 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::write_file("series.dat", c.text);
    const LoadOutcome one_by_one = load("series.dat", c.table, {});
    EXPECT_EQ(load("series.dat", c.table, backwards), one_by_one);
    EXPECT_EQ(load("series.dat", c.table, threads), one_by_one);
    const std::string name = c.name;
    EXPECT_EQ(one_by_one.error != 0,
              name == "a bad record" || name == "a bad record first");
  }
}

TEST(WithUnits, CtrlZLineInADataFileIsInvalid) {
  MemoryChannel standard_input;
  MemoryChannel standard_output;
  Units units(standard_input, standard_output, {});
  Unit& data = units.open_unit(11, CORRSUM_TEST_DATA "/input_ctrlz_line.txt",
                               OpenStatus::must_exist);
  double value = 0.0;
  EXPECT_EQ(read_formatted(data, kValueLayout, value, true), kReadOk);
  expect_read_error(
      error_of([&] { read_formatted(data, kValueLayout, value, true); }),
      code::kNumberInvalid, data.name());
  EXPECT_EQ(value, 1.5);
  units.close_all_units();
}

TEST(WithUnits, SharedConsoleLineRulesAndCtrlZEnd) {
  MemoryChannel standard_input("2 5\n\x1a\r\n", true);
  MemoryChannel standard_output("", true);
  Units units(standard_input, standard_output, {});
  ASSERT_TRUE(units.shared_console());
  std::int32_t a = 0;
  std::int32_t b = 0;
  units.console_out().write_record(" Dimensions?");
  read_free_form(units.console_in(), a, b);
  units.console_out().write_record(" next");
  expect_read_error(error_of([&] { read_free_form(units.console_in(), a); }),
                    code::kEndOfInput, "CON");
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 5);
  // The answer goes below the prompt; the echo of Enter ends its line.
  EXPECT_EQ(standard_output.output(), "Dimensions?\r\nnext\r\n");
  units.close_all_units();
}

// The end of the console input is decided by the content, whatever pieces
// the input arrives in and whatever the buffer holds: a run of end bytes of
// any length, and the Ctrl-Z CR LF end of a line of any length.
TEST(WithUnits, ConsoleEndIsDecidedByTheContentWhateverThePieces) {
  const auto line = [](std::string text, std::size_t length,
                       const std::string& end) {
    text.resize(length - end.size(), ' ');
    return text + end;
  };
  const std::string marker = "\x1a\r\n";
  const std::string mixed_run = [] {
    std::string run(700, '\0');
    for (std::size_t i = 0; i < run.size(); i += 2) run[i] = '\x1a';
    return run;
  }();
  struct Row {
    std::string label;
    std::string input;  // after a first line "5"
    bool name_read;     // (A20), else a free-form integer
    int code;           // of the second read; 0: it gives 7
  };
  std::vector<Row> rows;
  for (std::size_t length : {131u, 132u, 133u, 300u, 1100u}) {
    const std::string n = std::to_string(length);
    rows.push_back({"name, marked line of " + n, line("s.dat", length, marker),
                    true, code::kEndOfInput});
    rows.push_back({"value, marked line of " + n, line("7", length, marker),
                    false, code::kEndOfInput});
    rows.push_back({"invalid value, marked line of " + n,
                    line("x", length, marker), false, code::kEndOfInput});
    rows.push_back({"value then invalid text, marked line of " + n,
                    line("7 x", length, marker), false, code::kEndOfInput});
    rows.push_back({"invalid value, plain line of " + n,
                    line("x", length, "\n"), false, code::kIntegerInvalid});
    rows.push_back({"value, Ctrl-Z LF line of " + n,
                    line("7", length, "\x1a\n"), false, 0});
    rows.push_back({n + " trailing Ctrl-Z bytes", std::string(length, '\x1a'),
                    false, code::kEndOfInput});
    rows.push_back({n + " trailing NUL bytes", std::string(length, '\0'), false,
                    code::kEndOfInput});
    rows.push_back({n + " Ctrl-Z bytes before a value",
                    std::string(length, '\x1a') + "7\n", false,
                    code::kIntegerInvalid});
  }
  rows.push_back({"700 mixed end bytes", mixed_run, false, code::kEndOfInput});
  rows.push_back({"a value after 700 mixed end bytes on its own line",
                  "\n" + mixed_run + "\n7\n", false, code::kIntegerInvalid});
  rows.push_back({"700 mixed end bytes after a last line without LF",
                  "7" + mixed_run, false, 0});
  for (const Row& row : rows) {
    for (std::size_t piece : {1u, 3u, 131u, 132u, 133u, 0u}) {
      SCOPED_TRACE(testing::Message()
                   << row.label << ", read in pieces of " << piece);
      MemoryChannel standard_input("5\n" + row.input);
      MemoryChannel standard_output;
      standard_input.set_read_piece(piece);
      Units units(standard_input, standard_output, {});
      std::int32_t first = 0;
      read_free_form(units.console_in(), first);
      EXPECT_EQ(first, 5);
      std::int32_t value = 0;
      std::string name(24, ' ');
      const std::optional<IoError> error = error_of([&] {
        if (row.name_read)
          read_formatted(units.console_in(), kNameLayout, name, false);
        else
          read_free_form(units.console_in(), value);
      });
      if (row.code == 0) {
        EXPECT_FALSE(error.has_value()) << error->what();
        EXPECT_EQ(value, 7);
      } else {
        expect_read_error(error, row.code, "CON");
      }
      units.close_all_units();
    }
  }
}

// Values read from the console with the end reported (the console as the
// data file): a long line ending in Ctrl-Z CR LF is the end, as a short
// one is, whether its text is a value or not; the input stays ended.
TEST(WithUnits, ConsoleValueReadReportsTheEndOfALongMarkedLine) {
  for (const std::string& text : {std::string("2.5"), std::string("x")}) {
    for (std::size_t length : {10u, 131u, 300u}) {
      SCOPED_TRACE(testing::Message() << text << ", " << length);
      std::string line = text;
      line.resize(length - 3, ' ');
      MemoryChannel standard_input("1.5\n" + line + "\x1a\r\n7\n");
      MemoryChannel standard_output;
      Units units(standard_input, standard_output, {});
      double value = 0.0;
      EXPECT_EQ(read_formatted(units.console_in(), kValueLayout, value, true),
                kReadOk);
      EXPECT_EQ(value, 1.5);
      EXPECT_EQ(read_formatted(units.console_in(), kValueLayout, value, true),
                kReadEnd);
      EXPECT_EQ(value, 1.5);
      std::int32_t lag = 0;
      expect_read_error(
          error_of([&] { read_free_form(units.console_in(), lag); }),
          code::kEndOfInput, "CON");
      units.close_all_units();
    }
  }
}

// ---------------------------------------------------------------------------
// Arbitrary bytes: every read ends with a value or one of its own codes.

std::string random_bytes(std::mt19937_64& random, std::size_t max_length) {
  // Mostly characters that mean something to one of the readers.
  static const std::string kAlphabet =
      "0123456789+-.,/*#'() \t\r\nEeDdAFZz\x1a";
  std::uniform_int_distribution<std::size_t> length(0, max_length);
  std::uniform_int_distribution<int> pick(0, 3);
  std::uniform_int_distribution<std::size_t> from_alphabet(
      0, kAlphabet.size() - 1);
  std::uniform_int_distribution<int> any_byte(0, 255);
  std::string text(length(random), ' ');
  for (char& c : text) {
    c = pick(random) == 0 ? static_cast<char>(any_byte(random))
                          : kAlphabet[from_alphabet(random)];
  }
  return text;
}

TEST(ArbitraryInput, NumberFieldGivesAValueOrItsCodes) {
  std::mt19937_64 random(1);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = random_bytes(random, 40);
    const detail::NumberFieldResult result =
        detail::convert_number_field(text, 8);
    if (result.error == 0) {
      ASSERT_TRUE(std::isfinite(result.value));
    } else {
      ASSERT_TRUE(result.error == code::kNumberInvalid ||
                  result.error == code::kNumberTwoPoints ||
                  result.error == code::kNumberOverflow)
          << result.error;
    }
  }
}

TEST(ArbitraryInput, BufferedReadsAreTheBytewiseReads) {
  std::mt19937_64 random(3);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = random_bytes(random, 200);
    const FileReads bytewise = read_all(text, 0);
    for (const std::size_t piece :
         {std::size_t{5}, std::size_t{64}, text.size() + 1}) {
      ASSERT_EQ(read_all(text, piece), bytewise) << "piece " << piece;
    }
  }
}

TEST(ArbitraryInput, ReadsEndWithAValueOrTheirCodes) {
  std::mt19937_64 random(2);
  for (int i = 0; i < 5000; ++i) {
    const std::string text = random_bytes(random, 120);
    StringSource values = data_file(text);
    double value = 0.0;
    bool at_end = false;
    while (!at_end) {
      const std::optional<IoError> error = error_of([&] {
        at_end = read_formatted(values, kValueLayout, value, true) == kReadEnd;
      });
      if (error) {
        const int c = error->code();
        ASSERT_TRUE(c == code::kNumberInvalid || c == code::kNumberTwoPoints ||
                    c == code::kNumberOverflow)
            << c;
        break;
      }
    }

    StringSource typed = console(text);
    std::int32_t a = 0;
    std::int32_t b = 0;
    for (;;) {
      const std::optional<IoError> error =
          error_of([&] { read_free_form(typed, a, b); });
      if (error) {
        const int c = error->code();
        ASSERT_TRUE(c == code::kEndOfInput || c == code::kIntegerInvalid ||
                    c == code::kIntegerOverflow || c == code::kSecondHash ||
                    c == code::kBadRadix || c == code::kZeroRepeat ||
                    c == code::kSecondRepeat || c == code::kNotAnInteger)
            << c;
        break;
      }
    }
  }
}

}  // namespace
}  // namespace records
