#include "records/formatted_output.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "records/layout.h"
#include "support/record_sinks.h"

namespace records {
namespace {

using test_support::ConsoleText;
using test_support::RecordList;

std::vector<std::string> write(std::string_view notation,
                               const std::vector<FormatValue>& values) {
  RecordList sink;
  write_formatted(sink, parse_layout(notation), values);
  return sink.records;
}

// The level grid: levels(100) = 8.0, each lower level the one above times the
// binary32 ratio 2^(-1/8) widened to binary64.
std::vector<double> level_grid() {
  const double ratio = std::bit_cast<float>(std::uint32_t{0x3F6AC0C7});
  std::vector<double> levels(100);
  levels[99] = 8.0;
  for (int k = 98; k >= 0; --k) {
    const auto i = static_cast<std::size_t>(k);
    levels[i] = levels[i + 1] * ratio;
  }
  return levels;
}

std::vector<FormatValue> as_values(const std::vector<double>& xs) {
  return std::vector<FormatValue>(xs.begin(), xs.end());
}

// --- Layout notation ------------------------------------------------------

// One word per item: "lit:<text>", "/", "(k", ")", "kIw", "kFw.d", "kEw.d",
// "kAw"; the reversion point follows "@".
std::string describe(const Layout& layout) {
  std::string out;
  for (const LayoutItem& item : layout.items) {
    if (!out.empty()) out += ' ';
    const std::string k = std::to_string(item.count);
    const std::string w = std::to_string(item.width);
    const std::string d = std::to_string(item.decimals);
    switch (item.kind) {
      using Kind = LayoutItem::Kind;
      case Kind::literal:
        out += "lit:" + item.text;
        break;
      case Kind::record_break:
        out += "/";
        break;
      case Kind::group_start:
        out += "(" + k;
        break;
      case Kind::group_end:
        out += ")";
        break;
      case Kind::integer_field:
        out += k + "I" + w;
        break;
      case Kind::fixed_field:
        out += k + "F" + w + "." + d;
        break;
      case Kind::exponent_field:
        out += k + "E" + w + "." + d;
        break;
      case Kind::text_field:
        out += k + "A" + w;
        break;
    }
  }
  return out + " @" + std::to_string(layout.reversion_point);
}

TEST(LayoutParse, NotationGivesItems) {
  struct Row {
    std::string_view notation;
    std::string_view items;
  };
  const Row rows[] = {
      // {notation, items then "@" and the reversion point}
      {R"((" Name of file containing data:"))",
       "lit: Name of file containing data: @0"},
      {"(4F18.12)", "4F18.12 @0"},
      {R"((" lag = [", I5, "]"))", "lit: lag = [ 1I5 lit:] @0"},
      {R"(("dim1=[", I5, "]", /, "dim2=[", I5, "]"))",
       "lit:dim1=[ 1I5 lit:] / lit:dim2=[ 1I5 lit:] @0"},
      {R"(("levels=[", 100(/, F25.16), "];"))",
       "lit:levels=[ (100 / 1F25.16 ) lit:]; @1"},
      {R"(("ceps=[", 700(/, F10.0)))", "lit:ceps=[ (700 / 1F10.0 ) @1"},
      {"(A3)", "1A3 @0"},
      {"(A20)", "1A20 @0"},
      {"(E17.8)", "1E17.8 @0"},
      // The reversion point is the start of the last group.
      {"(2(I1), \"b\", 3(I2), I3)", "(2 1I1 ) lit:b (3 1I2 ) 1I3 @4"},
      // A group without a count is passed once.
      {"((I1))", "(1 1I1 ) @0"},
      // Record breaks need no commas; blanks between items are skipped but
      // kept inside literals.
      {R"(  ( "a" / / "b",I2 ,  / )  )", "lit:a / / lit:b 1I2 / @0"},
      {R"(("  x  ",/"y"))", "lit:  x   / lit:y @0"},
      {"(//)", "/ / @0"},
      {"()", " @0"},
      {R"((""))", "lit: @0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.notation);
    const detail::LayoutParseResult result =
        detail::try_parse_layout(row.notation);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(describe(result.layout), row.items);
  }
}

TEST(LayoutParse, MalformedNotationIsReportedWithItsPosition) {
  struct Row {
    std::string_view notation;
    std::size_t position;
  };
  const Row rows[] = {
      // {notation, offset where the fault is reported}
      {"I5", 0},
      {"", 0},
      {"(I5", 3},
      {"(\"abc)", 1},
      {"(I5 I5)", 4},
      {"(\"a\" \"b\")", 5},
      {"(I5,)", 4},
      {"(,I5)", 1},
      {"(I)", 2},
      {"(F10)", 4},
      {"(F10.)", 5},
      {"(E17)", 4},
      {"(Q5)", 1},
      {"(0I5)", 1},
      {"(I0)", 2},
      {"(2(3(I1)))", 4},
      {"(2())", 3},
      {"(I5) x", 5},
      {"(99999999999I1)", 1},
      {"(2\"a\")", 2},
      {"(3)", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.notation);
    const detail::LayoutParseResult result =
        detail::try_parse_layout(row.notation);
    EXPECT_NE(result.error, "");
    EXPECT_EQ(result.position, row.position) << result.error;
  }
}

// --- Fields -------------------------------------------------------------

TEST(IntegerField, RightAlignedOrAsterisks) {
  struct Row {
    std::int32_t value;
    int width;
    std::string_view expected;
  };
  const Row rows[] = {
      // {value, width, expected}
      {3, 5, "    3"},
      {-5, 5, "   -5"},
      {0, 5, "    0"},
      {99999, 5, "99999"},
      {-1234, 5, "-1234"},
      {100000, 5, "*****"},
      {-12345, 5, "*****"},
      {INT32_MIN, 11, "-2147483648"},
      {INT32_MIN, 10, "**********"},
      {INT32_MAX, 12, "  2147483647"},
      {7, 1, "7"},
      {-7, 1, "*"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.value << " I" << row.width);
    EXPECT_EQ(detail::integer_field(row.value, row.width), row.expected);
  }
}

TEST(TextField, RightAlignedOrCut) {
  struct Row {
    std::string_view value;
    int width;
    std::string_view expected;
  };
  const Row rows[] = {
      // {value, width, expected}
      {"];", 3, " ];"}, {"];", 2, "];"},       {"abcdef", 3, "abc"},
      {"", 2, "  "},    {"a b ", 6, "  a b "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << '"' << row.value << "\" A" << row.width);
    EXPECT_EQ(detail::text_field(row.value, row.width), row.expected);
  }
}

struct FixedRow {
  std::uint64_t bits;  // binary64 input, or a binary32 pattern when is_float
  bool is_float;
  int width;
  int decimals;
  std::string_view expected;
};

void check_fixed(const FixedRow& row) {
  SCOPED_TRACE(testing::Message()
               << std::hex << row.bits << (row.is_float ? " (float)" : "")
               << std::dec << " F" << row.width << '.' << row.decimals);
  const std::string text =
      row.is_float
          ? detail::fixed_field(
                std::bit_cast<float>(static_cast<std::uint32_t>(row.bits)),
                row.width, row.decimals)
          : detail::fixed_field(std::bit_cast<double>(row.bits), row.width,
                                row.decimals);
  EXPECT_EQ(text, row.expected);
}

TEST(FixedField, ReferenceTable) {
  const FixedRow rows[] = {
      // {bits, binary32?, w, d, expected}  // value
      {0x4020000000000000, false, 25, 16, "       8.0000000000000000"},  // 8.0
      {0x3FF172B865BFFC80, false, 25, 16,  // 1.0905078863723077
       "       1.0905078863723080"},
      {0x3F58ACE63D546CBC, false, 25, 16,  // levels(1)
       "        .0015060661729141"},
      {0x3FF00000277B23E3, false, 18, 12,  // 1.0000001470782471
       "    1.000000147078"},
      {0x00000000, true, 10, 0, "        0."},           // 0.0f
      {0x41400000, true, 10, 0, "       12."},           // 12.0f
      {0x4B3C614E, true, 10, 0, " 12345680."},           // 12345678.0f
      {0x3FE0000000000000, false, 10, 4, "     .5000"},  // 0.5
      {0x0000000000000000, false, 10, 3, "      .000"},  // 0.0
      {0xBF3A36E2EB1C432D, false, 6, 3, "  .000"},       // -0.0004
      {0xBF43A92A30553261, false, 6, 3, " -.001"},       // -0.0006
      {0x4023FFF2E48E8A72, false, 6, 3, "10.000"},       // 9.9999
      {0x40FE240B33333333, false, 7, 1, "*******"},      // 123456.7
  };
  for (const FixedRow& row : rows) check_fixed(row);
}

TEST(FixedField, LeadingDigitAndSign) {
  const FixedRow rows[] = {
      // {bits, binary32?, w, d, expected}  // value
      // d = 0: below 0.5 gives "0.", from 0.5 up to 1 gives "1.".
      {0x3FD3333333333333, false, 10, 0, "        0."},  // 0.3
      {0x3FE0000000000000, false, 10, 0, "        1."},  // 0.5
      {0x3FEE666666666666, false, 10, 0, "        1."},  // 0.95
      {0x3FA47AE147AE147B, false, 10, 0, "        0."},  // 0.04
      // d > 0: no digit before the point while the rounded value is below 1.
      {0x3F50624DD2F1A9FC, false, 5, 1, "   .0"},  // 0.001, N < 0
      {0x3FAEB851EB851EB8, false, 5, 1, "   .1"},  // 0.06, carry at N 0
      {0x3FEEB851EB851EB8, false, 5, 1, "  1.0"},  // 0.96, carry
      {0x4023EB851EB851EC, false, 5, 1, " 10.0"},  // 9.96, carry
      {0x3FEFFFFFFFFFFFFF, false, 5, 3, "1.000"},  // below 1.0
      // No minus sign on a value that rounds to zero, nor on -0.0.
      {0x8000000000000000, false, 6, 2, "   .00"},  // -0.0
      {0x80000000, true, 6, 0, "    0."},           // -0.0f
      {0xBFA47AE147AE147B, false, 6, 1, "    .0"},  // -0.04
      {0xBFA47AE147AE147B, false, 6, 0, "    0."},  // -0.04
      {0xBFE0000000000000, false, 6, 0, "   -1."},  // -0.5
      {0xBFF8000000000000, false, 5, 1, " -1.5"},   // -1.5
      {0xBFF8000000000000, false, 3, 1, "***"},     // -1.5 needs 4
      {0x3FF8000000000000, false, 3, 1, "1.5"},     // exactly fills
  };
  for (const FixedRow& row : rows) check_fixed(row);
}

TEST(FixedField, DigitLimitsFillWithZeros) {
  const FixedRow rows[] = {
      // {bits, binary32?, w, d, expected}  // value
      {0x4B800000, true, 10, 0, " 16777220."},  // 16777216.0f
      {0x4B3EB25C, true, 10, 0, " 12497500."},  // 12497500.0f
      // Whole numbers up to seven digits, digit for digit (the counts),
      // and the first one past them, rounded to seven.
      {0x3F800000, true, 10, 0, "        1."},     // 1.0f
      {0x4B18967F, true, 10, 0, "  9999999."},     // 9999999.0f
      {0x4B189680, true, 10, 0, " 10000000."},     // 10000000.0f
      {0x4B18967F, true, 7, 0, "*******"},         // 9999999.0f needs 8
      {0x40200000, true, 6, 0, "    3."},          // 2.5f rounds up
      {0x3DCCCCCD, true, 12, 10, " .1000000000"},  // 0.1f: 7 digits
      {0x3FD5555555555555, false, 20, 17,          // 1/3: 16 digits
       "  .33333333333333330"},
      {0x4415AF1D78B58C40, false, 25, 1,  // 1.0e20
       "  100000000000000000000.0"},
      {0x3FB999999999999A, false, 25, 20,  // 0.1
       "    .10000000000000000000"},
      {0x7FEFFFFFFFFFFFFF, false, 20, 0,  // largest binary64
       "********************"},
  };
  for (const FixedRow& row : rows) check_fixed(row);
}

TEST(FixedField, SpecialValuesShowTheirText) {
  // No value of this program is special; the text is kept, without a sign.
  const FixedRow rows[] = {
      // {bits, binary32?, w, d, expected}  // value
      {0xFFF0000000000000, false, 10, 3, "     1#INF"},  // -inf
      {0x7FC00000, true, 8, 0, "   1#NAN"},              // binary32 NaN
      {0x7FF0000000000000, false, 4, 0, "****"},         // +inf, too wide
  };
  for (const FixedRow& row : rows) check_fixed(row);
}

// --- The engine ---------------------------------------------------------

TEST(WriteFormatted, LiteralOnlyLayoutWritesOneRecord) {
  EXPECT_EQ(write(R"((" Enter the lag for embedding:"))", {}),
            std::vector<std::string>{" Enter the lag for embedding:"});
  EXPECT_EQ(write("()", {}), std::vector<std::string>{""});
}

TEST(WriteFormatted, ResultsFileLayouts) {
  using Records = std::vector<std::string>;
  EXPECT_EQ(write(R"((" lag = [", I5, "]"))", {3}), Records{" lag = [    3]"});
  EXPECT_EQ(write(R"(("dim1=[", I5, "]", /, "dim2=[", I5, "]"))", {2, 10}),
            (Records{"dim1=[    2]", "dim2=[   10]"}));
  EXPECT_EQ(write("(A3)", {std::string_view("];")}), Records{" ];"});
}

TEST(WriteFormatted, LevelsEndWithClosingLiteral) {
  // The list ends exactly at the end of the last group pass: the "];" after
  // the last field goes on that record, and no empty record follows.
  const std::vector<std::string> records =
      write(R"(("levels=[", 100(/, F25.16), "];"))", as_values(level_grid()));
  ASSERT_EQ(records.size(), 101u);
  EXPECT_EQ(records[0], "levels=[");
  EXPECT_EQ(records[1], "        .0015060661729141");
  EXPECT_EQ(records[99], "       7.3360323905944820");
  EXPECT_EQ(records[100], "       8.0000000000000000];");
  for (std::size_t i = 1; i < 100; ++i) EXPECT_EQ(records[i].size(), 25u);
}

// The records of ("ceps=[", 700(/, F10.0)) with the counts 1, 2, ... n, in
// short: "ceps=[" as is, an empty record as "<>", a run of value records
// as "first-last" once each holds its own count in F10.0.
std::string ceps_shape(const std::vector<std::string>& records) {
  std::string shape;
  int run_first = 0;
  int run_last = 0;
  int expected_value = 1;
  const auto close_run = [&] {
    if (run_first == 0) return;
    shape += ' ' + std::to_string(run_first);
    if (run_last != run_first) shape += '-' + std::to_string(run_last);
    run_first = 0;
  };
  for (const std::string& record : records) {
    char field[16];
    std::snprintf(field, sizeof field, "%9d.", expected_value);
    if (record == field) {
      if (run_first == 0) run_first = expected_value;
      run_last = expected_value++;
      continue;
    }
    close_run();
    shape += ' ';
    shape += record.empty() ? "<>" : record;
  }
  close_run();
  return shape.substr(1);
}

TEST(WriteFormatted, CountTableReversion) {
  struct Row {
    int count;
    std::string_view shape;
  };
  const Row rows[] = {
      // values  records
      {0, "ceps=[ <>"},
      {1, "ceps=[ 1 <>"},
      {699, "ceps=[ 1-699 <>"},
      {700, "ceps=[ 1-700"},
      // After the 700th value the reversion ends one record and the group's
      // record break another.
      {701, "ceps=[ 1-700 <> 701 <>"},
      {1000, "ceps=[ 1-700 <> 701-1000 <>"},
      {1400, "ceps=[ 1-700 <> 701-1400"},
  };
  const Layout layout = parse_layout(R"(("ceps=[", 700(/, F10.0)))");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.count);
    std::vector<FormatValue> values;
    for (int i = 1; i <= row.count; ++i) {
      values.emplace_back(static_cast<float>(i));
    }
    RecordList sink;
    write_formatted(sink, layout, values);
    EXPECT_EQ(ceps_shape(sink.records), row.shape);
  }
}

TEST(WriteFormatted, RepeatedFieldWithoutGroupRevertsToTheStart) {
  const std::vector<double> levels = level_grid();
  const Layout layout = parse_layout("(4F18.12)");

  RecordList all;
  write_formatted(all, layout, as_values(levels));
  ASSERT_EQ(all.records.size(), 25u);
  for (const std::string& record : all.records) {
    EXPECT_EQ(record.size(), 72u);
  }

  RecordList six;
  write_formatted(six, layout, as_values({levels.begin(), levels.begin() + 6}));
  ASSERT_EQ(six.records.size(), 2u);
  EXPECT_EQ(six.records[0], all.records[0]);
  EXPECT_EQ(six.records[1], all.records[1].substr(0, 36));
}

TEST(WriteFormatted, LevelListingOnTheConsole) {
  ConsoleText console;
  write_formatted(console, parse_layout("(4F18.12)"), as_values(level_grid()));
  const std::string& text = console.text;
  const std::string first = text.substr(0, text.find("\r\n"));
  const std::string last = text.substr(text.rfind("\r\n") + 2);
  EXPECT_EQ(first,
            "    .001506066173     .001642376797     .001791024587     "
            ".001953126149");
  EXPECT_EQ(last,
            "   6.168843415045    6.727171404481    7.336032390594    "
            "8.000000000000");
  EXPECT_EQ(first.size(), 71u);
  EXPECT_EQ(text.size(), 25 * 71 + 24 * 2u);
}

TEST(WriteFormatted, ExhaustedList) {
  struct Row {
    std::string_view notation;
    std::vector<FormatValue> values;
    std::vector<std::string> records;
  };
  const Row rows[] = {
      // A repeated field with uses left stops the statement at once.
      {R"(("a", 3I3, "b"))", {1, 2}, {"a  1  2"}},
      {R"(("a", 3I3, "b"))", {1, 2, 3}, {"a  1  2  3b"}},
      // Without a group the reversion writes the leading literal again.
      {R"(("a", 3I3, "b"))", {1, 2, 3, 4}, {"a  1  2  3b", "a  4"}},
      // A group with passes to go goes back to its first item, which here is
      // the next field: nothing more is written.
      {R"(("x", 3(I2, "y"), "z"))", {1}, {"x 1y"}},
      {R"(("x", 3(I2, "y"), "z"))", {1, 2, 3}, {"x 1y 2y 3yz"}},
      // The reversion re-enters the group with its full count; the literal
      // before it is not written again.
      {R"(("x", 3(I2, "y"), "z"))", {1, 2, 3, 4}, {"x 1y 2y 3yz", " 4y"}},
      // Literals and record breaks before the next field are carried out.
      {R"((I2, "a", /, "b", I2))", {1}, {" 1a", "b"}},
      {R"((I2, /))", {1}, {" 1", ""}},
      {R"((/, "x", I2))", {}, {"", "x"}},
      {R"(("q", I2))", {}, {"q"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << row.notation << " with " << row.values.size());
    EXPECT_EQ(write(row.notation, row.values), row.records);
  }
}

TEST(WriteFormatted, ReversionGoesToTheLastGroup) {
  struct Row {
    std::string_view notation;
    std::vector<FormatValue> values;
    std::vector<std::string> records;
  };
  const Row rows[] = {
      // Items after the last group are written again on every pass.
      {R"(("a", 2(I2), "b", I3))", {1, 2, 3, 4}, {"a 1 2b  3", " 4"}},
      {R"(("a", 2(I2), "b", I3))",
       {1, 2, 3, 4, 5, 6},
       {"a 1 2b  3", " 4 5b  6"}},
      // With two groups only the last is re-entered.
      {R"(("a", 2(I1), "b", 2(I1), "c"))", {1, 2, 3, 4, 5}, {"a12b34c", "5"}},
      {R"(("a", 2(I1), "b", 2(I1), "c"))",
       {1, 2, 3, 4, 5, 6, 7, 8},
       {"a12b34c", "56c", "78c"}},
      // A literal inside the group is written on every pass, and the one
      // before the next field even when no value is left for it.
      {R"((2("<", A1, ">")))",
       {std::string_view("p"), std::string_view("q"), std::string_view("r")},
       {"<p><q>", "<r><"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << row.notation << " with " << row.values.size());
    EXPECT_EQ(write(row.notation, row.values), row.records);
  }
}

TEST(WriteFormatted, LongRecordIsNeverBroken) {
  std::vector<FormatValue> values;
  for (int i = 0; i < 60; ++i) values.emplace_back(i);
  const std::vector<std::string> records = write(R"(("x", 60I5))", values);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].size(), 301u);
  EXPECT_EQ(records[0].substr(records[0].size() - 5), "   59");
}

TEST(WriteFormatted, StatementsDoNotShareState) {
  // A statement that stopped inside a group leaves nothing behind.
  const Layout layout = parse_layout(R"(("x", 3(I2, "y"), "z"))");
  RecordList sink;
  write_formatted(sink, layout, {1});
  write_formatted(sink, layout, {2});
  EXPECT_EQ(sink.records, (std::vector<std::string>{"x 1y", "x 2y"}));
}

}  // namespace
}  // namespace records
