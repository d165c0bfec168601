// Reading a series: one value per line, or one column of a table.
//
// Lines end with LF or CR LF. Blank lines and lines whose first non-blank
// character is '#' are skipped, anywhere. Fields are separated by blanks and
// tabs (a run of them is one separator) or by one comma or semicolon (with
// blanks around it allowed), so "1,,3" has an empty second field. In a line
// that holds a semicolon only semicolons separate, and a number may have a
// decimal comma ("0;1,5": 0 and 1.5), as spreadsheets write it in many
// locales. A field in double quotes is its content ("" is one quote). The first
// line that is neither blank nor a comment is a header, and skipped, when
// none of its fields is a number and it has a letter; it names the columns.
// A UTF-8 byte order
// mark at the start is ignored. Every value is converted correctly rounded
// to binary64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// The fields of one line (without its line end); `semicolons`, if given,
// says whether only semicolons separated them (and commas may be decimal).
//   split_fields(" 1.5\t2 ; 3") -> {"1.5", "2", "3"}
//   split_fields("1,,3")        -> {"1", "", "3"}
//   split_fields("0;1,5")       -> {"0", "1,5"}
//   split_fields("\"t\",\"1.5\"") -> {"t", "1.5"}
std::vector<std::string_view> split_fields(std::string_view line,
                                           bool* semicolons = nullptr);

// Which column of a table to read: by its number (from 1), by the name its
// header gives it, or neither: then the file must hold one column of
// numbers.
struct ColumnRequest {
  std::int32_t number = 0;  // 0: not by number
  std::string name;         // empty: not by name
};

// A remark on a file that may have been misread; the run goes on.
struct ReadWarning {
  std::string code;  // short and stable, e.g. "decimal-comma"
  std::string text;  // one sentence
};

// What a series reader refuses: where and why, for "FILE:LINE: message"
// (line 0: the file as a whole).
struct SeriesError {
  std::string file;
  std::int64_t line = 0;
  std::string message;
};

struct Series {
  std::vector<double> values;
  std::int32_t column = 1;  // the column read, from 1
  std::string column_name;  // from the header; empty without one
  std::vector<ReadWarning> warnings;
};

// The reader's limits: a line longer than this is no line of a series (a
// table of a hundred thousand columns still fits), and a series longer than
// the engine counts is refused as it is read. Memory is 8 bytes per value
// and one line.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;
inline constexpr std::int64_t kMaxSeriesValues = std::int64_t{1} << 32;

// The values of one column of every data line of `in`. `name` is the file
// name that error messages begin with. Throws SeriesError with the line number
// for a field that is not a finite number or a missing column, and for an input
// without values. Without a column asked for, a file whose first data line
// has more than one field of numbers is refused, the columns listed with
// their names and what their values look like; one column of numbers among
// text columns (dates, labels) is read.
// Names come from the header line, or, without one, from the comment line
// just before the data when it has one word per column (numpy's savetxt
// writes "# t x").
// A NUL byte, a line beyond kMaxLineBytes and more than kMaxSeriesValues
// values are errors; a skipped header that begins like a number ("1.5abc":
// a value with a typo?) is a warning that names the line.
Series read_series_table(std::istream& in, const std::string& name,
                         const ColumnRequest& request);

}  // namespace text
