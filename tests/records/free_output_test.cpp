#include "records/free_output.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/record_sinks.h"

namespace records {
namespace {

using test_support::ConsoleText;
using test_support::RecordList;

std::vector<std::string> write(std::initializer_list<FreeItem> items) {
  RecordList sink;
  write_free_form(sink, items);
  return sink.records;
}

std::string blanks(std::size_t n) { return std::string(n, ' '); }

double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// --- Item texts -----------------------------------------------------------

TEST(RealItemText, FixedAndExponentForms) {
  struct Row {
    std::uint64_t bits;
    std::string_view expected;
  };
  const Row rows[] = {
      // {bits, expected}  // value
      {0x3FF0000000000000, "1.000000000000000"},         // 1.0
      {0xC004000000000000, "-2.500000000000000"},        // -2.5
      {0x40C81CD6C8B43958, "12345.678000000000000"},     // 12345.678
      {0x4029000000000000, "12.500000000000000"},        // 12.5
      {0x416312CFE0000000, "9999999.000000000000000"},   // 9999999.0
      {0xC132D68780000000, "-1234567.500000000000000"},  // -1234567.5
      {0x416312D000000000, "1.000000000000000E+007"},    // 1.0e7
      {0x3F50624DD2F1A9FC, "1.000000000000000E-003"},    // 0.001
      {0x3FB999999999999A, "1.000000000000000E-001"},    // 0.1
      {0x3FEFFFFFFFFFFFFF, "9.999999999999999E-001"},    // below 1.0
      {0x3FD5555555555555, "3.333333333333333E-001"},    // 1/3
      {0x7E37E43C8800759C, "1.000000000000000E+300"},    // 1.0e300
      {0x7FEFFFFFFFFFFFFF, "1.797693134862316E+308"},    // largest
      {0x0000000000000001, "4.940656458412465E-324"},    // smallest
      {0xBF50624DD2F1A9FC, "-1.000000000000000E-003"},   // -0.001
      // Zero has exponent 0; negative zero is written as zero.
      {0x0000000000000000, "0.000000000000000E+000"},
      {0x8000000000000000, "0.000000000000000E+000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.bits);
    EXPECT_EQ(detail::real_item_text(from_bits(row.bits)), row.expected);
  }
}

TEST(RealItemText, SpecialValuesArePaddedWithPoints) {
  struct Row {
    std::uint64_t bits;
    std::string_view expected;
  };
  const Row rows[] = {
      // {bits, expected}  // value
      {0x7FF0000000000000, "1#INF................."},  // +inf
      {0xFFF0000000000000, "1#INF................."},  // -inf, no sign
      {0xFFF8000000000000, "1#IND................."},  // indefinite
      {0x7FF8000000000000, "1#NAN................."},  // quiet NaN
      {0x7FF0000000000001, "1#NAN................."},  // signalling NaN
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.bits);
    EXPECT_EQ(detail::real_item_text(from_bits(row.bits)), row.expected);
  }
}

// --- Placing --------------------------------------------------------------

TEST(WriteFreeForm, WorkedExample) {
  const std::string mname = "DATA.M" + blanks(18);
  RecordList sink;
  write_free_form(sink, {"np = ", 1234});
  write_free_form(
      sink, {"The first 10 data points are", 1.0, -2.5, 0.001, 12345.678, 0.0,
             1.0E7, -1234567.5, 9999999.0, 0.1, -0.0});
  write_free_form(sink, {"levels are:"});
  write_free_form(sink, {"Main loop: dim = ", 2});
  write_free_form(sink, {"istp = ", 1, "    ", "zmaxz = ", 12.5});
  write_free_form(sink, {"nj = ", 1230});
  write_free_form(sink, {"Saved file ", std::string_view(mname)});

  const std::vector<std::string> expected = {
      " np = " + blanks(7) + "1234",
      " The first 10 data points are" + blanks(7) + "1.000000000000000" +
          blanks(7) + "-2.500000000000000",
      blanks(3) + "1.000000000000000E-003" + blanks(4) +
          "12345.678000000000000" + blanks(3) + "0.000000000000000E+000",
      blanks(3) + "1.000000000000000E+007" + blanks(1) +
          "-1234567.500000000000000" + blanks(2) + "9999999.000000000000000",
      blanks(3) + "1.000000000000000E-001" + blanks(3) +
          "0.000000000000000E+000",
      " levels are:",
      " Main loop: dim = " + blanks(10) + "2",
      " istp = " + blanks(10) + "1" + blanks(4) + "zmaxz = " + blanks(6) +
          "12.500000000000000",
      " nj = " + blanks(7) + "1230",
      " Saved file DATA.M" + blanks(18),
  };
  EXPECT_EQ(sink.records, expected);
  const std::size_t lengths[] = {17, 78, 75, 75, 50, 12, 29, 55, 17, 36};
  ASSERT_EQ(sink.records.size(), std::size(lengths));
  for (std::size_t i = 0; i < std::size(lengths); ++i) {
    EXPECT_EQ(sink.records[i].size(), lengths[i]) << "record " << i + 1;
  }
}

TEST(WriteFreeForm, WorkedExampleOnTheConsole) {
  const std::string mname = "DATA.M" + blanks(18);
  ConsoleText console;
  write_free_form(console, {"np = ", 1234});
  write_free_form(console,
                  {"The first 10 data points are", 1.0, -2.5, 0.001, 12345.678,
                   0.0, 1.0E7, -1234567.5, 9999999.0, 0.1, -0.0});
  write_free_form(console, {"levels are:"});
  write_free_form(console, {"Main loop: dim = ", 2});
  write_free_form(console, {"istp = ", 1, "    ", "zmaxz = ", 12.5});
  write_free_form(console, {"nj = ", 1230});
  write_free_form(console, {"Saved file ", std::string_view(mname)});

  const char* const lines[] = {
      "np =        1234",
      "The first 10 data points are       1.000000000000000       "
      "-2.500000000000000",
      "  1.000000000000000E-003    12345.678000000000000   "
      "0.000000000000000E+000",
      "  1.000000000000000E+007 -1234567.500000000000000  "
      "9999999.000000000000000",
      "  1.000000000000000E-001   0.000000000000000E+000",
      "levels are:",
      "Main loop: dim =           2",
      "istp =           1    zmaxz =       12.500000000000000",
      "nj =        1230",
      "Saved file DATA.M                  ",
  };
  std::string expected;
  for (const char* line : lines) {
    if (!expected.empty()) expected += "\r\n";
    expected += line;
  }
  EXPECT_EQ(console.text, expected);
}

TEST(WriteFreeForm, IntegersAfterText) {
  struct Row {
    std::int32_t value;
    std::string_view record;
  };
  const Row rows[] = {
      // {value, record of {"np = ", value}}
      {0, " np =           0"},
      {-1, " np =          -1"},
      {2147483647, " np =  2147483647"},
      // The longest text fills all 11 columns, directly against the text.
      {INT32_MIN, " np = -2147483648"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(write({"np = ", row.value}),
              std::vector<std::string>{std::string(row.record)});
  }
}

TEST(WriteFreeForm, SeparatorBlankBetweenNumbersOnly) {
  // After a number the next one takes one more column; after a text not.
  EXPECT_EQ(write({1, 2, "x", 3}),
            std::vector<std::string>{blanks(11) + "1" + blanks(11) + "2" + "x" +
                                     blanks(10) + "3"});
  // A negative value with seven digits before the point fills 24 columns.
  EXPECT_EQ(write({1.0, -1234567.5}),
            std::vector<std::string>{blanks(8) + "1.000000000000000" +
                                     blanks(1) + "-1234567.500000000000000"});
  // A zero largest norm, and an infinity (no sign).
  EXPECT_EQ(write({"zmaxz = ", 0.0}),
            std::vector<std::string>{" zmaxz = " + blanks(2) +
                                     "0.000000000000000E+000"});
  EXPECT_EQ(write({"z", from_bits(0xFFF0000000000000)}),
            std::vector<std::string>{" z" + blanks(2) + "1#INF" +
                                     std::string(17, '.')});
}

TEST(WriteFreeForm, TenValuesGoTwoThreeThreeTwo) {
  // An empty data file echoes ten zeros; the pattern does not depend on the
  // values' forms.
  const std::string zero = blanks(2) + "0.000000000000000E+000";
  const std::string next = " " + zero;
  RecordList sink;
  write_free_form(sink, {"The first 10 data points are", 0.0, 0.0, 0.0, 0.0,
                         0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
  const std::vector<std::string> expected = {
      " The first 10 data points are" + zero + next,
      next + next + next,
      next + next + next,
      next + next,
  };
  EXPECT_EQ(sink.records, expected);
}

TEST(WriteFreeForm, NumberThatDoesNotFitStartsANewRecord) {
  // A real takes 24 columns after a text: it fits only when fewer than 24
  // columns of the 79 are used.
  const std::string text54(54, 't');
  const std::string text55(55, 't');
  const std::string one = blanks(7) + "1.000000000000000";
  EXPECT_EQ(write({std::string_view(text54), 1.0}),
            std::vector<std::string>{" " + text54 + one});
  EXPECT_EQ(write({std::string_view(text55), 1.0}),
            (std::vector<std::string>{" " + text55, one}));
  // The moved item keeps its separator blank and nothing more.
  const std::string text44(44, 't');
  EXPECT_EQ(write({std::string_view(text44), 1.0, 2.0, 3}),
            (std::vector<std::string>{
                " " + text44 + one,
                " " + blanks(7) + "2.000000000000000" + blanks(11) + "3"}));
}

TEST(WriteFreeForm, LongTextIsSplitAcrossRecords) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += static_cast<char>('a' + i % 26);
  const std::string_view t = text;

  // A record holds the first blank and 79 more; the rest goes on after a
  // new first blank.
  EXPECT_EQ(write({t}), (std::vector<std::string>{" " + text.substr(0, 79),
                                                  " " + text.substr(79, 79),
                                                  " " + text.substr(158)}));
  // After a number only the columns left are filled.
  EXPECT_EQ(write({1, t.substr(0, 80)}),
            (std::vector<std::string>{blanks(11) + "1" + text.substr(0, 68),
                                      " " + text.substr(68, 12)}));
  // A text that exactly fills the columns left ends the record; the next
  // item begins a new one after its first blank.
  EXPECT_EQ(write({t.substr(0, 79), 5}),
            (std::vector<std::string>{" " + text.substr(0, 79),
                                      " " + blanks(10) + "5"}));
  EXPECT_EQ(write({t.substr(0, 79), "x"}),
            (std::vector<std::string>{" " + text.substr(0, 79), " x"}));
  // At the end of the statement that new record is ended as it stands.
  EXPECT_EQ(write({t.substr(0, 79)}),
            (std::vector<std::string>{" " + text.substr(0, 79), ""}));
  // One short of the columns left still fits.
  EXPECT_EQ(write({t.substr(0, 78)}),
            std::vector<std::string>{" " + text.substr(0, 78)});
}

TEST(WriteFreeForm, TextsKeepTheirBlanks) {
  EXPECT_EQ(write({"  a  ", "b "}), std::vector<std::string>{"   a  b "});
  EXPECT_EQ(write({}), std::vector<std::string>{""});
}

TEST(WriteFreeForm, StatementsDoNotShareState) {
  RecordList sink;
  write_free_form(sink, {1});
  write_free_form(sink, {2});
  EXPECT_EQ(sink.records,
            (std::vector<std::string>{blanks(11) + "1", blanks(11) + "2"}));
}

}  // namespace
}  // namespace records
