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

// The advice that follows a missing value and a number with commas.
const std::string kGap =
    ": a missing value? fill the gap, or count a stretch without one";
const std::string kCommas =
    " (a thousands separator or a decimal comma? save the numbers without "
    "thousands separators, with a decimal point)";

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
      // In a delimited line blanks only pad a cell: pandas' dates and times.
      {"2020-01-01 00:00:00,0.5", {"2020-01-01 00:00:00", "0.5"}},
      {" a b ; c ", {"a b", "c"}},
      // In a line with tabs, only tabs: a header of a tab-separated table.
      {"time (s)\tx (V)", {"time (s)", "x (V)"}},
      // Each tab separates: two in a row leave an empty cell, and a tab
      // first is an empty first cell (pandas' "\tx", its index unnamed).
      {"\t1.5 \t\t 2\t", {"", "1.5", "", "2", ""}},
      {"\tx", {"", "x"}},
      {"2\t", {"2", ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(count::split_fields(row.line), row.expected);
  }
}

std::vector<double> read(const std::string& text, std::int32_t column = 1) {
  std::istringstream in(text);
  return count::read_series(in, "s.dat", {column, ""}).values;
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
      {"blanks", "  1  \n 2\t\n", 1, {1, 2}},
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
      // A first line with a decimal comma in it is data, not a header.
      {"decimal comma, first line", "a;1,5\nb;2,5\n", 2, {1.5, 2.5}},
      {"decimal comma, first field", "1,5;x\n2,5;y\n", 1, {1.5, 2.5}},
      {"decimal comma, quoted", "\"a\";\"1,5\"\n\"b\";\"2\"\n", 2, {1.5, 2}},
      {"spreadsheet's sep= line",
       "sep=;\r\nt;x\r\n0;0,5\r\n1;2\r\n",
       2,
       {0.5, 2}},
      {"thousands separators",
       "x\n\"1,234.5\"\n\"-12,345,678.25\"\n",
       1,
       {1234.5, -12345678.25}},
      {"pandas dates", "date,x\n2020-01-01 00:00:00,0.5\n", 2, {0.5}},
      {"tab-separated, names with blanks",
       "time (s)\tx (V)\n0\t0.5\n",
       2,
       {0.5}},
      {"trailing empty cells", "t,x,,\n0,0.5,,\n", 2, {0.5}},
      {"tab-separated, empty cells", "0\t\t1.5\n1\t\t2.5\n", 3, {1.5, 2.5}},
      {"pandas labels after the index",
       ",0,1\n0,0.5,1.0\n1,-1.25,-2.5\n",
       3,
       {1, -2.5}},
      {"integers, not labels", "0,1\n2,3\n", 2, {1, 3}},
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
    std::string message;
  };
  // name              text                 column line message
  const Row rows[] = {
      {"a word", "1\n2\nabc\n", 1, 3, "not a number: 'abc'"},
      {"NaN", "1\nNaN\n", 1, 2, "not a finite number: 'NaN'" + kGap},
      {"NaN first", "nan\n1\n", 1, 1, "not a finite number: 'nan'" + kGap},
      {"signed NaN", "1\n-NAN\n", 1, 2, "not a finite number: '-NAN'" + kGap},
      {"infinity", "1\n-inf\n", 1, 2, "not a finite number: '-inf'"},
      {"too large", "1\n1e999\n", 1, 2,
       "too large for a binary64 number: '1e999'"},
      {"a second header", "x\ny\n1\n", 1, 2, "not a number: 'y'"},
      {"header not first", "1\nx\n", 1, 2, "not a number: 'x'"},
      {"a typo is no header", "0.5.3\n1\n", 1, 1, "not a number: '0.5.3'"},
      {"a tab first is an empty cell", "1\n\t2\n", 1, 2,
       "column 1 is empty" + kGap},
      {"BOM only at the start",
       "1\n\xEF\xBB\xBF"
       "2\n",
       1, 2,
       "not a number: '\xEF\xBB\xBF"
       "2'"},
      {"missing column", "1 2\n3\n", 2, 2, "no column 2: the line has 1 field"},
      {"column beyond", "1,2\n", 3, 1, "no column 3: the line has 2 fields"},
      {"empty field", "1,2,3\n1,,3\n", 2, 2, "column 2 is empty" + kGap},
      {"two decimal commas", "0;1,2,3\n", 2, 1,
       "not a number: '1,2,3'" + kCommas},
      {"comma and point", "0;1,234.5\n", 2, 1,
       "not a number: '1,234.5'" + kCommas},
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
      {"spreadsheet error value", "x\n1\n#N/A\n", 1, 3,
       "a spreadsheet's error value '#N/A' where a number should be: compute "
       "or remove that cell"},
      {"spreadsheet error in a cell", "0,1\n1,#DIV/0!\n", 2, 2,
       "a spreadsheet's error value '#DIV/0!' where a number should be: "
       "compute or remove that cell"},
      {"R's NA", "\"\",\"x\"\n\"1\",NA\n", 2, 2, "not a number: 'NA'" + kGap},
      {"thousands or decimal comma", "x\n\"1,250\"\n", 1, 2,
       "not a number: '1,250'" + kCommas},
      {"thousands in wrong groups", "x\n\"12,34.5\"\n", 1, 2,
       "not a number: '12,34.5'" + kCommas},
      {"gzip", "\x1F\x8B\x08" + std::string(1, '\0') + "\n", 1, 1,
       "gzip-compressed: decompress it first (gunzip -k FILE)"},
      {"gzip, no NUL soon", "\x1F\x8B\x08x\n", 1, 1,
       "gzip-compressed: decompress it first (gunzip -k FILE)"},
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
      {"a column, some without decimals", "x\n0,5\n2\n-1,25\n", true},
      {"integers only", "x\n2\n3\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::istringstream in(row.text);
    const count::Series s = count::read_series(in, "s.dat", {1, ""});
    ASSERT_EQ(s.warnings.size(), row.note ? 1u : 0u);
    if (row.note) {
      EXPECT_EQ(s.warnings[0].code, "decimal-comma");
    }
  }
}

// A blank line between values may be a missing value (pandas writes the NaN
// of a one-column table so): it is skipped, and counted in a warning that
// names the first; blank lines before or after the values are not.
TEST(ReadSeries, BlankLinesAmongTheValuesAreCounted) {
  struct Row {
    const char* name;
    std::string text;
    std::string warning;  // empty: none
  };
  const Row rows[] = {
      {"leading and trailing", "\n\nx\n1\n2\n\n\n", ""},
      {"before the header", "\nx\n1\n", ""},
      {"one among the values", "x\n1\n\n2\n",
       "1 blank line among the values skipped (the first: line 3): if they "
       "stand for missing values, the values around them were joined as if "
       "consecutive; fill or cut the gaps"},
      {"several, CR LF", "1\r\n \r\n2\r\n\r\n\r\n3\r\n",
       "3 blank lines among the values skipped (the first: line 2): if they "
       "stand for missing values, the values around them were joined as if "
       "consecutive; fill or cut the gaps"},
      {"in a table", "0,1.5\n\n2,3.5\n",
       "1 blank line among the values skipped (the first: line 2): if they "
       "stand for missing values, the values around them were joined as if "
       "consecutive; fill or cut the gaps"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::istringstream in(row.text);
    const count::Series s = count::read_series(in, "s.dat", {1, ""});
    if (row.warning.empty()) {
      EXPECT_TRUE(s.warnings.empty());
    } else {
      ASSERT_EQ(s.warnings.size(), 1u);
      EXPECT_EQ(s.warnings[0].code, "blank-lines");
      EXPECT_EQ(s.warnings[0].text, row.warning);
    }
  }
}

// Without a column asked for: one column of numbers is read, more are
// refused with each one listed, so that an index or a time column is never
// counted by mistake.
TEST(ReadSeries, ColumnChosen) {
  struct Row {
    const char* name;
    std::string text;
    std::int32_t number;  // the request: by number, or by name
    const char* by_name;
    std::vector<double> expected;
    std::int32_t column;
    const char* column_name;
  };
  // name                text                       number, name  values  column
  const Row rows[] = {
      {"one column", "1\n2\n", 0, "", {1, 2}, 1, ""},
      {"one column, header", "x\n1\n2\n", 0, "", {1, 2}, 1, "x"},
      {"one column, later lines wider", "1\n2 3\n", 0, "", {1, 2}, 1, ""},
      {"numbers among text",
       "d,x\n2020-01-01,2\nmon,1\n",
       0,
       "",
       {2, 1},
       2,
       "x"},
      {"numbers beside an empty column",
       "x,,\n1,,\n2,,\n",
       0,
       "",
       {1, 2},
       1,
       "x"},
      {"pandas tab-separated",
       "\tx\n0\t0.5\n1\t-1.25\n",
       0,
       "x",
       {0.5, -1.25},
       2,
       "x"},
      {"Windows-1252 header, by name",
       "t;x (\xB5V)\n0;1,5\n",
       0,
       "x (\xC2\xB5V)",
       {1.5},
       2,
       "x (\xC2\xB5V)"},
      {"R write.table, by number",
       "\"x\"\n\"1\" 0.5\n\"2\" 1.5\n",
       2,
       "",
       {0.5, 1.5},
       2,
       ""},
      {"by name", "t,x\n0,1.5\n1,2.5\n", 0, "x", {1.5, 2.5}, 2, "x"},
      {"by quoted name", "\"t\";\"x y\"\n0;1,5\n", 0, "x y", {1.5}, 2, "x y"},
      {"by number, named", "t,x\n0,1.5\n", 2, "", {1.5}, 2, "x"},
      {"name from savetxt's comment",
       "# t x\n0 1.5\n1 2.5\n",
       0,
       "x",
       {1.5, 2.5},
       2,
       "x"},
      {"pandas index has no name", ",x\n0,1.5\n", 0, "x", {1.5}, 2, "x"},
      {"an earlier comment names nothing",
       "# t x\n\n0 1.5\n",
       2,
       "",
       {1.5},
       2,
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::istringstream in(row.text);
    const count::Series s =
        count::read_series(in, "s.dat", {row.number, row.by_name});
    EXPECT_EQ(s.values, row.expected);
    EXPECT_EQ(s.column, row.column);
    EXPECT_EQ(s.column_name, row.column_name);
  }
}

TEST(ReadSeries, ColumnRefused) {
  struct Row {
    const char* name;
    std::string text;
    std::int32_t number;  // the request: by number, or by name
    const char* by_name;
    std::int64_t line;
    std::string message;
  };
  const std::string two =
      "2 columns of numbers, and no -c to say which to "
      "count: ";
  const Row rows[] = {
      {"pandas to_csv", ",x\n0,1.5\n1,-2.5\n2,0.25\n", 0, "", 0,
       two + "column 1 (no name): from 0 to 2, strictly increasing by a "
             "constant step (1): a time or an index; column 2 'x': values "
             "from -2.5 to 1.5; choose one with -c 2 or -c x"},
      {"savetxt (time, value)", "0.0 3\n0.01 5\n0.02 4\n", 0, "", 0,
       two + "column 1 (no name): from 0 to 0.02, strictly increasing by a "
             "constant step (0.01): a time or an index; column 2 (no name): "
             "integers from 3 to 5; choose one with -c 2"},
      {"the time column second", "x t\n7 1\n7 3\n", 0, "", 0,
       two + "column 1 'x': constant (7); column 2 't': from 1 to 3, "
             "strictly increasing by a constant step (2): a time or an index; "
             "choose one with -c 1 or -c x"},
      {"uneven times, a gap", "1 5\n2 x\n4 7.5\n5 6\n", 0, "", 0,
       two + "column 1 (no name): from 1 to 5, strictly increasing: perhaps "
             "a time; column 2 (no name): values from 5 to 7.5, but line 2: "
             "not a number: 'x'; choose one with -c 1"},
      {"maybe decimal commas", "0,767\n1,5\n", 0, "", 0,
       two + "column 1 (no name): from 0 to 1, strictly increasing by a "
             "constant step (1): a time or an index; column 2 (no name): "
             "integers from 5 to 767; choose one with -c 2 (if they are "
             "numbers with a decimal comma, write decimal points or separate "
             "the columns by semicolons)"},
      {"a name to quote", "time (s)\tx (V)\n0\t0.5\n1\t0.25\n", 0, "", 0,
       two + "column 1 'time (s)': from 0 to 1, strictly increasing by a "
             "constant step (1): a time or an index; column 2 'x (V)': values "
             "from 0.25 to 0.5; choose one with -c 2 or -c 'x (V)'"},
      {"one column with a gap", "d,x\nmon,1\ntue,\n", 0, "", 3,
       "column 2 is empty" + kGap},
      {"no column of numbers", "a b\nc d\n", 0, "", 2, "not a number: 'c'"},
      {"name without a header", "0 1\n", 0, "x", 1,
       "-c x: no header line names the columns; give the column's number"},
      {"unknown name", "t,x\n0,1\n", 0, "y", 2,
       "-c y: no column has that name; the header names 't', 'x'"},
      {"name twice", "x,x\n0,1\n", 0, "x", 2,
       "-c x: columns 1 and 2 have that name; give the column's number"},
      // The one column of numbers is not taken for the series when the
      // series is another column that could not be read, or when it counts
      // time beside another column.
      {"quoted decimal commas beside a time", "t,x\n0,\"1,5\"\n1,\"2,5\"\n", 0,
       "", 2,
       "no number could be read in column 2 'x' (not a number: '1,5'" +
           kCommas +
           "), and the only column of numbers is column 1 't' (from 0 to 1, "
           "strictly increasing by a constant step (1): a time or an index); "
           "mend column 2 'x', or count column 1 't' with -c 1"},
      {"missing values beside an index", ",x\n0,NA\n1,NA\n2,NA\n", 0, "", 2,
       "no number could be read in column 2 'x' (not a number: 'NA'" + kGap +
           "), and the only column of numbers is column 1 (from 0 to 2, "
           "strictly increasing by a constant step (1): a time or an index); "
           "mend column 2 'x', or count column 1 with -c 1"},
      {"error values beside values", "a,x\n0.5,#N/A\n0.25,#N/A\n", 0, "", 2,
       "no number could be read in column 2 'x' (a spreadsheet's error value "
       "'#N/A' where a number should be: compute or remove that cell), and "
       "the only column of numbers is column 1 'a' (values from 0.25 to "
       "0.5); mend column 2 'x', or count column 1 'a' with -c 1"},
      {"values with units beside a time", "t,x\n0,1.5 V\n1,2.5 V\n", 0, "", 2,
       "no number could be read in column 2 'x' (not a number: '1.5 V'), and "
       "the only column of numbers is column 1 't' (from 0 to 1, strictly "
       "increasing by a constant step (1): a time or an index); mend column "
       "2 'x', or count column 1 't' with -c 1"},
      {"an empty column beside an index", ",x\n0,\n1,\n", 0, "", 2,
       "no number could be read in column 2 'x' (column 2 is empty" + kGap +
           "), and the only column of numbers is column 1 (from 0 to 1, "
           "strictly increasing by a constant step (1): a time or an index); "
           "mend column 2 'x', or count column 1 with -c 1"},
      {"R write.table, by name", "\"x\"\n\"1\" 0.5\n\"2\" 1.5\n", 0, "x", 2,
       "-c x: the header names 1 column and this line holds 2 (R's "
       "write.table leaves the row names' column unnamed), so a name does "
       "not tell the column; give the column's number"},
      {"R write.table", "\"x\"\n\"1\" 0.5\n\"2\" 1.5\n\"3\" 1\n", 0, "", 0,
       two + "column 1 (no name): from 1 to 3, strictly increasing by a "
             "constant step (1): a time or an index; column 2 (no name): "
             "values from 0.5 to 1.5; choose one with -c 2 (the header names "
             "1 column and the first line of values holds 2, so the names "
             "are not used)"},
      {"pandas labels are no names to type",
       ",0,1\n0,0.5,1.0\n1,-1.25,2.5\n2,0.25,2.0\n", 0, "", 0,
       "3 columns of numbers, and no -c to say which to count: column 1 (no "
       "name): from 0 to 2, strictly increasing by a constant step (1): a "
       "time or an index; column 2 '0': values from -1.25 to 0.5; column 3 "
       "'1': values from 1 to 2.5; choose one with -c 3"},
      {"a Windows-1252 name as typed", "t;x (\xB5V)\n0;1,5\n1;2,5\n2;2\n", 0,
       "", 0,
       two + "column 1 't': from 0 to 2, strictly increasing by a constant "
             "step (1): a time or an index; column 2 'x (\xC2\xB5V)': values "
             "from 1.5 to 2.5; choose one with -c 2 or -c 'x (\xC2\xB5V)'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::istringstream in(row.text);
    try {
      count::read_series(in, "s.dat", {row.number, row.by_name});
      ADD_FAILURE() << "no error";
    } catch (const count::Error& e) {
      EXPECT_EQ(e.line, row.line);
      EXPECT_EQ(e.message, row.message);
    }
  }
}

}  // namespace

// pandas writes the labels 0, 1, ... of unnamed columns as its header. After
// its index's empty name (",0,1") that is a header; without it ("0,1") it may
// as well be the first values (a series that begins at 0, written by %g): it
// is read as values, with a warning where the 0 of the column read lies
// outside all its other values.
TEST(ReadSeries, FirstLineOfPandasLabels) {
  struct Row {
    const char* name;
    std::string text;
    std::int32_t number;
    std::vector<double> expected;
    bool warned;
  };
  // name                     text                       column values  warned
  const Row rows[] = {
      {"a series", "0\n100.5\n101.25\n", 0, {0, 100.5, 101.25}, true},
      {"0 among the values", "0\n0.5\n-1.25\n", 0, {0, 0.5, -1.25}, false},
      {"a table, the column of 0",
       "0,1\n0.5,1.0\n1.25,2e-3\n",
       1,
       {0, 0.5, 1.25},
       true},
      {"a table, the column of 1",
       "0,1\n0.5,1.0\n1.25,2e-3\n",
       2,
       {1, 1.0, 0.002},
       false},
      {"integers, 0 inside", "0\n1\n-2\n", 0, {0, 1, -2}, false},
      // The rule sees no more than a 0 below all the rest.
      {"integers, 0 lowest", "0\n1\n2\n", 0, {0, 1, 2}, true},
      {"the only line", "0\n", 0, {0}, false},
      {"not the labels", "1\n0.5\n", 0, {1, 0.5}, false},
      {"after the index: no doubt", ",0\n0,0.5\n1,-1\n", 2, {0.5, -1}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::istringstream in(row.text);
    const count::Series s = count::read_series(in, "s.dat", {row.number, ""});
    EXPECT_EQ(s.values, row.expected);
    ASSERT_EQ(s.warnings.size(), row.warned ? 1u : 0u);
    if (row.warned) {
      EXPECT_EQ(s.warnings[0].code, "first-line-labels");
      EXPECT_TRUE(s.warnings[0].text.starts_with(
          "line 1 was read as the first value, 0, outside all the others"))
          << s.warnings[0].text;
    }
  }
}
