// The series reader: number forms (bit for bit), separators, the header and
// comment rules, columns, and the line each error names.
#include "count/series_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "count/error.h"

namespace {

using count::NumberStatus;
using count::parse_number;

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
    const count::ParsedNumber p = parse_number(row.field);
    ASSERT_EQ(p.status, NumberStatus::ok);
    EXPECT_EQ(bits_of(p.value), row.expected);
  }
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

TEST(SplitFields, Separators) {
  struct Row {
    const char* line;
    std::vector<std::string_view> expected;
  };
  // line                 fields
  const Row rows[] = {
      {"", {}},
      {"  \t ", {}},
      {"1.5", {"1.5"}},
      {"  1.5  ", {"1.5"}},
      {"1 2", {"1", "2"}},
      {"1 \t  2", {"1", "2"}},
      {"1,2", {"1", "2"}},
      {"1;2", {"1", "2"}},
      {"1 , 2", {"1", "2"}},
      {"1 ;2 ; 3", {"1", "2", "3"}},
      {"0;1,5", {"0", "1,5"}},
      {"1,5 ; -2,5", {"1,5", "-2,5"}},
      {"\"t\",\"x\"", {"t", "x"}},
      {"\"1.5\"", {"1.5"}},
      {"\"a;b\";2", {"a;b", "2"}},
      {"\"a,b\",2", {"a,b", "2"}},
      {" \"a b\" , 2", {"a b", "2"}},
      {"\"say \"\"x\"\"\",1", {"say \"\"x\"\"", "1"}},
      {"\"open,1", {"\"open,1"}},
      {"1,,3", {"1", "", "3"}},
      {"1,2,", {"1", "2", ""}},
      {",2", {"", "2"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(count::split_fields(row.line), row.expected);
  }
}

std::vector<double> read(const std::string& text, std::int32_t column = 1) {
  std::istringstream in(text);
  return count::read_series(in, "s.dat", column);
}

TEST(ReadSeries, Accepted) {
  struct Row {
    const char* name;
    std::string text;
    std::int32_t column;
    std::vector<double> expected;
  };
  // name                 text                                   column  values
  const Row rows[] = {
      {"one per line", "1.5\n-2e-3\n15\n", 1, {1.5, -0.002, 15}},
      {"no final newline", "1\n2", 1, {1, 2}},
      {"CR LF", "1\r\n2\r\n", 1, {1, 2}},
      {"blanks", "  1  \n\t2\t\n", 1, {1, 2}},
      {"blank lines", "1\n\n  \n2\n\n", 1, {1, 2}},
      {"comments", "# a\n1\n  # b\n2\n#", 1, {1, 2}},
      {"column of blanks", "0 1.5\n1   2.5\n", 2, {1.5, 2.5}},
      {"column of tabs", "0\t1.5\n1\t2.5\n", 2, {1.5, 2.5}},
      {"CSV", "0,1.5,9\n1,2.5,9\n", 2, {1.5, 2.5}},
      {"semicolons", "0;1.5\n1; 2.5\n", 2, {1.5, 2.5}},
      {"decimal commas with semicolons",
       "t;x\n0;1,5\n1;-2,5e-1\n",
       2,
       {1.5, -0.25}},
      {"decimal comma, one column", "x;\n1,5;\n", 1, {1.5}},
      {"quoted header and numbers",
       "\"t\",\"x\"\r\n0,\"1.5\"\r\n1,\"2.5\"\r\n",
       2,
       {1.5, 2.5}},
      {"header", "time,x\n0,1.5\n1,2.5\n", 2, {1.5, 2.5}},
      {"header after comments", "# run 3\n\nx\n1\n", 1, {1}},
      {"header with CR LF", "t x\r\n0 1\r\n", 2, {1}},
      {"other columns need not be numbers", "a 1\nb 2\n", 2, {1, 2}},
      {"short line, column 1", "1 2\n3\n", 1, {1, 3}},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "1\n2\n",
       1,
       {1, 2}},
      {"byte order mark, header", "\xEF\xBB\xBFx\n2\n", 1, {2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read(row.text, row.column), row.expected);
  }
}

TEST(ReadSeries, Errors) {
  struct Row {
    const char* name;
    std::string text;
    std::int32_t column;
    std::int64_t line;
    const char* message;
  };
  // name              text                 column line message
  const Row rows[] = {
      {"a word", "1\n2\nabc\n", 1, 3, "not a number: 'abc'"},
      {"NaN", "1\nNaN\n", 1, 2, "not a finite number: 'NaN'"},
      {"NaN first", "nan\n1\n", 1, 1, "not a finite number: 'nan'"},
      {"infinity", "1\n-inf\n", 1, 2, "not a finite number: '-inf'"},
      {"too large", "1\n1e999\n", 1, 2,
       "too large for a binary64 number: '1e999'"},
      {"a second header", "x\ny\n1\n", 1, 2, "not a number: 'y'"},
      {"header not first", "1\nx\n", 1, 2, "not a number: 'x'"},
      {"a typo is no header", "0.5.3\n1\n", 1, 1, "not a number: '0.5.3'"},
      {"BOM only at the start",
       "1\n\xEF\xBB\xBF"
       "2\n",
       1, 2,
       "not a number: '\xEF\xBB\xBF"
       "2'"},
      {"missing column", "1 2\n3\n", 2, 2, "no column 2: the line has 1 field"},
      {"column beyond", "1,2\n", 3, 1, "no column 3: the line has 2 fields"},
      {"empty field", "1,2,3\n1,,3\n", 2, 2, "column 2 is empty"},
      {"two decimal commas", "0;1,2,3\n", 2, 1, "not a number: '1,2,3'"},
      {"comma and point", "0;1,234.5\n", 2, 1, "not a number: '1,234.5'"},
      {"UTF-16, little-endian",
       std::string("\xFF\xFE"
                   "1\0\n\0",
                   6),
       1, 1,
       "UTF-16 text (a spreadsheet's \"Unicode text\"): save it as UTF-8 or "
       "plain text"},
      {"UTF-16, big-endian",
       std::string("\xFE\xFF\0"
                   "1\0\n",
                   6),
       1, 1,
       "UTF-16 text (a spreadsheet's \"Unicode text\"): save it as UTF-8 or "
       "plain text"},
      {"a NUL byte", std::string("1\n2\0\n", 5), 1, 2,
       "a NUL byte: not a text file"},
      {"no closing quote", "\"1.5\n", 1, 1, "not a number: '\"1.5'"},
      {"empty input", "", 1, 1, "no values: the input is empty"},
      {"only comments", "# a\n\n# b\n", 1, 3, "no values in the input"},
      {"only a header", "x\n", 1, 1, "no values in the input"},
      {"long field cut", "1\n" + std::string(60, 'z') + "\n", 1, 2,
       "not a number: 'zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz...'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      read(row.text, row.column);
      ADD_FAILURE() << "no error";
    } catch (const count::Error& e) {
      EXPECT_EQ(e.file, "s.dat");
      EXPECT_EQ(e.line, row.line);
      EXPECT_EQ(e.message, row.message);
    }
  }
}

TEST(ReadSeries, NoteOnWhatMayBeDecimalCommas) {
  struct Row {
    const char* name;
    std::string text;
    bool note;
  };
  const Row rows[] = {
      {"every line two integers", "0,767\n1,5\n-2,05\n", true},
      {"after a header", "x\n0,767\n1,5\n", true},
      {"one line has a point", "0,767\n1.5,2\n", false},
      {"blanks after the comma", "0, 767\n1, 5\n", false},
      {"semicolons", "0;767\n1;5\n", false},
      {"three columns", "0,767,1\n1,5,2\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::istringstream in(row.text);
    std::string note;
    count::read_series(in, "s.dat", 1, &note);
    EXPECT_EQ(!note.empty(), row.note) << note;
  }
}

}  // namespace
