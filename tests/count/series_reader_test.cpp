// The series reader: separators, the header and comment rules, columns, and
// the line each error names (the number forms: tests/text/number_test.cpp).
#include "count/series_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "count/error.h"

namespace {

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
