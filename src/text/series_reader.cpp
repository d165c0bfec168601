#include "text/series_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "text/number.h"
#include "text/terminal.h"

namespace text {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kGzipMagic = "\x1F\x8B";
constexpr const char* kGzipMessage =
    "gzip-compressed: decompress it first (gunzip -k FILE)";
constexpr const char* kUtf16Message =
    "UTF-16 text (a spreadsheet's \"Unicode text\"): save it as UTF-8 or "
    "plain text";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Spreadsheets that write the decimal comma separate fields by semicolons:
// in a line with a semicolon (outside quotes) only semicolons separate, and
// a comma is part of a number.
bool has_semicolon(std::string_view line) {
  bool quoted_text = false;
  for (const char c : line) {
    if (c == '"') quoted_text = !quoted_text;
    if (c == ';' && !quoted_text) return true;
  }
  return false;
}

// A comma or semicolon outside quotes: the line is a delimited table.
bool has_delimiter(std::string_view line) {
  bool quoted_text = false;
  for (const char c : line) {
    if (c == '"') quoted_text = !quoted_text;
    if ((c == ';' || c == ',') && !quoted_text) return true;
  }
  return false;
}

// "0,5" as 0.5: one comma and no point, in a line separated by semicolons.
std::optional<std::string> with_decimal_point(std::string_view field) {
  const std::size_t comma = field.find(',');
  if (comma == std::string_view::npos ||
      field.find(',', comma + 1) != std::string_view::npos ||
      field.find('.') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string text(field);
  text[comma] = '.';
  return text;
}

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_integer_text(std::string_view s) {
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  return is_digits(s);
}

// "0,767" is two integers or one number written with a decimal comma; a
// file of nothing but such lines is worth a word.
bool looks_like_decimal_comma(std::string_view line) {
  const std::size_t comma = line.find(',');
  if (comma == std::string_view::npos) return false;
  std::string_view whole = line.substr(0, comma);
  if (!whole.empty() && (whole.front() == '-' || whole.front() == '+')) {
    whole.remove_prefix(1);
  }
  return is_digits(whole) && is_digits(line.substr(comma + 1));
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The error values a spreadsheet writes into a cell it cannot compute;
// "#N/A" begins like a comment but stands where a value should be.
bool is_spreadsheet_error(std::string_view field) {
  static constexpr std::string_view kErrors[] = {"#N/A",    "#NA",     "#NUM!",
                                                 "#DIV/0!", "#VALUE!", "#REF!",
                                                 "#NAME?",  "#NULL!"};
  field = trimmed(field);
  for (const std::string_view e : kErrors) {
    if (field.size() == e.size() &&
        std::equal(e.begin(), e.end(), field.begin(), [](char a, char b) {
          return a == (b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b);
        })) {
      return true;
    }
  }
  return false;
}

// "1,234.5" or "-12,345,678.25": commas between groups of three digits
// before a decimal point, as a spreadsheet writes a number formatted with
// thousands separators; the number without them. Without a point ("1,234")
// the comma may as well be a decimal comma, and nothing is returned.
std::optional<std::string> without_thousands(std::string_view field) {
  const std::size_t point = field.find('.');
  if (point == std::string_view::npos) return std::nullopt;
  std::string_view whole = field.substr(0, point);
  std::string out;
  if (!whole.empty() && (whole.front() == '-' || whole.front() == '+')) {
    out.push_back(whole.front());
    whole.remove_prefix(1);
  }
  const std::size_t first = whole.find(',');
  if (first == std::string_view::npos || first == 0 || first > 3) {
    return std::nullopt;
  }
  std::size_t group_start = 0;
  for (std::size_t i = 0; i <= whole.size(); ++i) {
    if (i < whole.size() && whole[i] != ',') {
      if (whole[i] < '0' || whole[i] > '9') return std::nullopt;
      continue;
    }
    const std::size_t length = i - group_start;
    if (group_start > 0 && length != 3) return std::nullopt;
    out.append(whole.substr(group_start, length));
    group_start = i + 1;
  }
  out.append(field.substr(point));
  return out;
}

// A field as a number; in a line split at semicolons a decimal comma is the
// point ("1,5" is 1.5).
ParsedNumber parse_field(std::string_view field, bool semicolons) {
  ParsedNumber parsed = parse_number(field);
  if (parsed.status != NumberStatus::not_a_number) return parsed;
  const auto text =
      semicolons ? with_decimal_point(field) : without_thousands(field);
  if (text) parsed = parse_number(*text);
  return parsed;
}

// A header names its columns: a line with a number in it ("a;1,5" split at
// semicolons), or of number-like typos ("0.5.3"), is not one and is read or
// reported instead of dropped.
bool is_header(const std::vector<std::string_view>& fields,
               bool semicolons = false) {
  bool letter = false;
  for (const std::string_view f : fields) {
    if (parse_field(f, semicolons).status != NumberStatus::not_a_number) {
      return false;
    }
    for (const char c : f) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) letter = true;
    }
  }
  return letter;
}

// A field that begins like a number ("1.5abc", "-2x"), not like a name.
bool has_number_like_field(const std::vector<std::string_view>& fields) {
  for (std::string_view f : fields) {
    if (!f.empty() && (f.front() == '-' || f.front() == '+')) {
      f.remove_prefix(1);
    }
    if (!f.empty() && f.front() == '.') f.remove_prefix(1);
    if (!f.empty() && f.front() >= '0' && f.front() <= '9') return true;
  }
  return false;
}

// The next line of `in` without its LF, read byte by byte so that neither
// an endless line nor NUL bytes (/dev/zero) are held: a line of more than
// kMaxLineBytes, or a NUL byte, ends the read at once. False at the end.
bool next_line(std::istream& in, std::string& line, const std::string& name,
               std::int64_t number) {
  line.clear();
  std::streambuf* buffer = in.rdbuf();
  if (buffer == nullptr || !in.good()) return false;
  using Traits = std::char_traits<char>;
  for (;;) {
    const Traits::int_type c = buffer->sbumpc();
    if (Traits::eq_int_type(c, Traits::eof())) {
      in.setstate(std::ios::eofbit);
      return !line.empty();
    }
    const char ch = Traits::to_char_type(c);
    if (ch == '\n') return true;
    if (ch == '\0') {
      // Spreadsheets save "Unicode text" as UTF-16: every other byte is NUL.
      if (number == 1 &&
          (line.starts_with("\xFF\xFE") || line.starts_with("\xFE\xFF"))) {
        throw SeriesError{name, 1, kUtf16Message};
      }
      if (number == 1 && line.starts_with(kGzipMagic)) {
        throw SeriesError{name, 1, kGzipMessage};
      }
      throw SeriesError{name, number, "a NUL byte: not a text file"};
    }
    if (line.size() >= kMaxLineBytes) {
      throw SeriesError{name, number,
                        "a line longer than " +
                            std::to_string(kMaxLineBytes >> 20) +
                            " MiB: not a series"};
    }
    line.push_back(ch);
  }
}

bool is_skipped(std::string_view line) {
  for (const char c : line) {
    if (is_blank(c)) continue;
    return c == '#';
  }
  return true;  // blank
}

std::string fields_text(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " field" : " fields");
}

bool is_nan_text(std::string_view field) {
  if (!field.empty() && (field.front() == '-' || field.front() == '+')) {
    field.remove_prefix(1);
  }
  return field.size() == 3 && (field[0] | 0x20) == 'n' &&
         (field[1] | 0x20) == 'a' && (field[2] | 0x20) == 'n';
}

std::string field_error(std::string_view field, NumberStatus status,
                        int column) {
  // Missing values: a count needs evenly spaced values, so a gap is the
  // user's to fill or to cut, never skipped here.
  constexpr const char* kGap =
      ": a missing value? fill the gap, or count a stretch without one";
  if (status == NumberStatus::not_a_number && field.empty()) {
    return "column " + std::to_string(column) + " is empty" + kGap;
  }
  // A not-a-number (of any sign and case) marks a gap; an infinity is a
  // value too large, not a gap.
  if (field == "NA" || field == "N/A" ||
      (status == NumberStatus::not_finite && is_nan_text(field))) {
    return number_error(status, field) + kGap;
  }
  if (is_spreadsheet_error(field)) {
    return "a spreadsheet's error value " + quoted(trimmed(field)) +
           " where a number should be: compute or remove that cell";
  }
  std::string message = number_error(status, field);
  if (status == NumberStatus::not_a_number &&
      field.find(',') != std::string_view::npos &&
      field.find_first_of("0123456789") != std::string_view::npos) {
    message +=
        " (a thousands separator or a decimal comma? save the numbers "
        "without thousands separators, with a decimal point)";
  }
  return message;
}

// The words of a comment line, "# t x" -> {"t", "x"}; empty unless they
// could be column names (no number among them, a letter in each).
std::vector<std::string> comment_fields(std::string_view line) {
  const std::size_t hash = line.find('#');
  if (hash == std::string_view::npos) return {};
  const std::string_view rest = line.substr(hash + 1);
  const std::vector<std::string_view> fields = split_fields(rest);
  for (const std::string_view f : fields) {
    if (!is_header({f})) return {};
  }
  return {fields.begin(), fields.end()};
}

// The column a header names `wanted`, from 0.
std::size_t column_named(const std::string& file, std::int64_t line,
                         const std::vector<std::string>& names,
                         const std::string& wanted) {
  if (names.empty()) {
    throw SeriesError{
        file, line,
        "-c " + terminal_text(wanted) +
            ": no header line names the columns; give the column's "
            "number"};
  }
  std::optional<std::size_t> found;
  std::string listed;
  for (std::size_t j = 0; j < names.size(); ++j) {
    listed += (j == 0 ? "" : ", ") + quoted(names[j]);
    if (names[j] != wanted) continue;
    if (found) {
      throw SeriesError{file, line,
                        "-c " + terminal_text(wanted) + ": columns " +
                            std::to_string(*found + 1) + " and " +
                            std::to_string(j + 1) +
                            " have that name; give the column's number"};
    }
    found = j;
  }
  if (!found) {
    throw SeriesError{file, line,
                      "-c " + terminal_text(wanted) +
                          ": no column has that name; the header "
                          "names " +
                          listed};
  }
  return *found;
}

// What a column of a table looks like, to say which one may be a time.
struct ColumnSummary {
  std::int64_t count = 0;  // numbers read
  double first = 0.0;
  double previous = 0.0;
  double lo = 0.0;
  double hi = 0.0;
  bool integers = true;
  bool increasing = true;
  bool constant_step = true;
  // The first field that is not a number; its values are then dropped.
  std::int64_t bad_line = 0;
  std::string bad_message;
  std::vector<double> values;

  void add(double v) {
    if (count == 0) {
      first = lo = hi = v;
    } else {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      const double step = v - previous;
      increasing = increasing && step > 0.0;
      // The first step is the reference; text rounds each value, so a
      // step may differ from it in its last digits.
      if (count >= 2) {
        const double reference = values_step_;
        const double slack = kStepTolerance * std::fabs(reference) +
                             kStepTolerance * std::max(std::fabs(v), 1.0);
        constant_step = constant_step && std::fabs(step - reference) <= slack;
      } else {
        values_step_ = step;
      }
    }
    integers = integers && v == std::trunc(v);
    previous = v;
    ++count;
    if (bad_line == 0) values.push_back(v);
  }
  void fail(std::int64_t line, std::string message) {
    if (bad_line != 0) return;
    bad_line = line;
    bad_message = std::move(message);
    values = {};
  }
  double step() const { return values_step_; }
  bool looks_like_time() const {
    return count >= 2 && increasing && constant_step;
  }

 private:
  static constexpr double kStepTolerance = 1e-9;
  double values_step_ = 0.0;
};

std::string number_text(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", v);
  return buffer;
}

//   "from 0 to 19999, strictly increasing by a constant step (1): a time or
//   an index"
std::string describe(const ColumnSummary& c) {
  if (c.count == 0) return "text (" + c.bad_message + ")";
  std::string out;
  if (c.lo == c.hi) {
    out = "constant (" + number_text(c.lo) + ")";
  } else if (c.looks_like_time()) {
    out = "from " + number_text(c.lo) + " to " + number_text(c.hi) +
          ", strictly increasing by a constant step (" + number_text(c.step()) +
          "): a time or an index";
  } else if (c.increasing) {
    out = "from " + number_text(c.lo) + " to " + number_text(c.hi) +
          ", strictly increasing: perhaps a time";
  } else if (c.integers) {
    out = "integers from " + number_text(c.lo) + " to " + number_text(c.hi);
  } else {
    out = "values from " + number_text(c.lo) + " to " + number_text(c.hi);
  }
  if (c.bad_line != 0) {
    out += ", but line " + std::to_string(c.bad_line) + ": " + c.bad_message;
  }
  return out;
}

}  // namespace

std::vector<std::string_view> split_fields(std::string_view line,
                                           bool* semicolons_out) {
  const bool semicolons = has_semicolon(line);
  if (semicolons_out) *semicolons_out = semicolons;
  const auto is_separator = [semicolons](char c) {
    return c == ';' || (c == ',' && !semicolons);
  };
  // A line with a comma or semicolon is split at those alone, so that a
  // cell with a blank in it (pandas' "2020-01-01 00:00:00") stays one field;
  // the blanks around a field are trimmed. A line with tabs and neither is
  // split at tabs (a run of them is one separator), so that a header name
  // "time (s)" stays one.
  const bool delimited = has_delimiter(line);
  const bool tabbed = !delimited && line.find('\t') != std::string_view::npos;
  const auto ends_field = [&](char c) {
    if (delimited) return is_separator(c);
    return tabbed ? c == '\t' : is_blank(c);
  };
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  const auto skip_blanks = [&] {
    while (pos < line.size() && is_blank(line[pos])) ++pos;
  };
  skip_blanks();
  if (pos == line.size()) return fields;
  while (true) {
    const std::size_t start = pos;
    if (line[pos] == '"') {
      // A quoted field, as spreadsheets write text: its content, separators
      // and blanks included, up to the closing quote ("" stands for ").
      std::size_t end = pos + 1;
      while (end < line.size()) {
        if (line[end] == '"') {
          if (end + 1 < line.size() && line[end + 1] == '"') {
            end += 2;
            continue;
          }
          break;
        }
        ++end;
      }
      if (end < line.size()) {
        fields.push_back(line.substr(start + 1, end - start - 1));
        pos = end + 1;
      } else {
        // No closing quote: the rest of the line, quote and all, is the
        // field, and cannot be a number.
        fields.push_back(line.substr(start));
        pos = line.size();
      }
    } else {
      while (pos < line.size() && !ends_field(line[pos])) ++pos;
      std::size_t end = pos;
      while (end > start && is_blank(line[end - 1])) --end;
      fields.push_back(line.substr(start, end - start));
    }
    skip_blanks();
    if (pos == line.size()) break;
    if (is_separator(line[pos])) {
      ++pos;
      skip_blanks();
      if (pos == line.size()) {
        fields.push_back(line.substr(pos, 0));  // "1,2," ends in an empty field
        break;
      }
    }
  }
  return fields;
}

Series read_series_table(std::istream& in, const std::string& name,
                         const ColumnRequest& request) {
  Series out;
  bool every_line_two_integers = true;
  bool some_line_split = false;
  std::string line;
  std::int64_t line_number = 0;
  bool first_data_line = true;
  // The column names: from the header line, else from the comment line just
  // before the data.
  std::vector<std::string> names;
  std::vector<std::string> comment_words;
  bool header = false;
  // The column read, once known; a table read without a column asked for is
  // summarised column by column instead until its end.
  std::optional<std::size_t> index;
  if (request.number > 0) index = static_cast<std::size_t>(request.number - 1);
  std::vector<ColumnSummary> table;
  // Blank lines between data lines: skipped, and counted for a warning.
  std::int64_t blank_run = 0;
  std::int64_t blank_run_line = 0;
  std::int64_t blank_lines = 0;
  std::int64_t first_blank_line = 0;
  while (next_line(in, line, name, line_number + 1)) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Some editors begin a UTF-8 file with a byte order mark.
    if (line_number == 1 && line.starts_with(kByteOrderMark)) {
      line.erase(0, kByteOrderMark.size());
    }
    // Spreadsheets save "Unicode text" as UTF-16: every other byte is NUL.
    if (line_number == 1 &&
        (line.starts_with("\xFF\xFE") || line.starts_with("\xFE\xFF"))) {
      throw SeriesError{name, 1, kUtf16Message};
    }
    if (line_number == 1 && line.starts_with(kGzipMagic)) {
      throw SeriesError{name, 1, kGzipMessage};
    }
    // A spreadsheet's CSV may begin with "sep=;", the separator it used;
    // the separators are found line by line anyway.
    if (line_number == 1 && line.size() == 5 && line.starts_with("sep=")) {
      continue;
    }
    if (is_spreadsheet_error(line)) {
      throw SeriesError{name, line_number,
                        field_error(line, NumberStatus::not_a_number, 1)};
    }
    if (is_skipped(line)) {
      if (first_data_line && !header) comment_words = comment_fields(line);
      // A blank line among the values may be a missing one (pandas writes
      // a NaN of a one-column table as an empty line).
      if (!first_data_line && trimmed(line).empty()) {
        ++blank_run;
        if (blank_run == 1) blank_run_line = line_number;
      }
      continue;
    }
    if (blank_run > 0 && !first_data_line) {
      blank_lines += blank_run;
      if (first_blank_line == 0) first_blank_line = blank_run_line;
    }
    blank_run = 0;
    bool semicolons = false;
    const std::vector<std::string_view> fields =
        split_fields(line, &semicolons);
    if (first_data_line) {
      if (!header && is_header(fields, semicolons)) {
        header = true;
        names.assign(fields.begin(), fields.end());
        // "1.5abc" is a header by the rule, but may be a value with a typo.
        if (has_number_like_field(fields)) {
          out.warnings.push_back(
              {"header-skipped", "line " + std::to_string(line_number) +
                                     " skipped as a header: " + quoted(line)});
        }
        continue;
      }
      first_data_line = false;
      if (!header && comment_words.size() == fields.size() &&
          fields.size() > 1) {
        names = comment_words;
      }
      if (!request.name.empty()) {
        index = column_named(name, line_number, names, request.name);
      }
      if (!index) {
        if (fields.size() == 1) {
          index = 0;
        } else {
          table.resize(fields.size());
        }
      }
    }
    if (every_line_two_integers) {
      // A column of numbers with a decimal comma, saved with commas between
      // columns: "0,767" split in two, and "2" (no decimals) left whole.
      const bool split =
          fields.size() == 2 && !semicolons && looks_like_decimal_comma(line);
      const bool whole = fields.size() == 1 && is_integer_text(fields[0]);
      every_line_two_integers = split || whole;
      some_line_split = some_line_split || split;
    }
    if (!index) {
      for (std::size_t j = 0; j < table.size(); ++j) {
        if (j >= fields.size()) {
          table[j].fail(line_number, "no column " + std::to_string(j + 1) +
                                         ": the line has " +
                                         fields_text(fields.size()));
          continue;
        }
        const ParsedNumber parsed = parse_field(fields[j], semicolons);
        if (parsed.status == NumberStatus::ok) {
          table[j].add(parsed.value);
        } else {
          table[j].fail(line_number, field_error(fields[j], parsed.status,
                                                 static_cast<int>(j + 1)));
        }
      }
      continue;
    }
    if (*index >= fields.size()) {
      throw SeriesError{name, line_number,
                        "no column " + std::to_string(*index + 1) +
                            ": the line has " + fields_text(fields.size())};
    }
    const std::string_view field = fields[*index];
    const ParsedNumber parsed = parse_field(field, semicolons);
    if (parsed.status != NumberStatus::ok) {
      throw SeriesError{
          name, line_number,
          field_error(field, parsed.status, static_cast<int>(*index + 1))};
    }
    if (std::ssize(out.values) >= kMaxSeriesValues) {
      throw SeriesError{name, line_number,
                        "more than " + std::to_string(kMaxSeriesValues) +
                            " values, the most a count can take"};
    }
    out.values.push_back(parsed.value);
  }
  if (in.bad()) throw SeriesError{name, 0, "cannot read the input"};
  every_line_two_integers = every_line_two_integers && some_line_split;
  const char* const decimal_comma_hint =
      "if they are numbers with a decimal comma, write decimal points or "
      "separate the columns by semicolons";
  if (!index && !table.empty()) {
    // A table read without a column asked for: one column of numbers is
    // read; more are refused, since any one of them may be a time.
    std::vector<std::size_t> numeric;
    for (std::size_t j = 0; j < table.size(); ++j) {
      if (table[j].count > 0) numeric.push_back(j);
    }
    if (numeric.size() == 1 && table[numeric.front()].bad_line == 0) {
      index = numeric.front();
      out.values = std::move(table[*index].values);
    } else if (numeric.size() <= 1) {
      const ColumnSummary& c = table[numeric.empty() ? 0 : numeric.front()];
      throw SeriesError{name, c.bad_line, c.bad_message};
    } else {
      std::string message =
          std::to_string(numeric.size()) +
          " columns of numbers, and no -c to say which to count: ";
      // A table of thousands of columns would make a message of
      // megabytes: the first ones are listed, the rest counted.
      constexpr std::size_t kListedColumns = 12;
      for (std::size_t j = 0; j < table.size(); ++j) {
        if (j > 0) message += "; ";
        if (j == kListedColumns) {
          message += std::to_string(table.size() - j) + " more columns";
          break;
        }
        message +=
            "column " + std::to_string(j + 1) + " " +
            (j < names.size() && !names[j].empty() ? quoted(names[j])
                                                   : std::string("(no name)")) +
            ": " + describe(table[j]);
      }
      // The suggestion: the last whole column that does not look like a
      // time.
      std::size_t last = numeric.back();
      for (const std::size_t j : numeric) {
        if (table[j].bad_line == 0 && !table[j].looks_like_time()) last = j;
      }
      message += "; choose one with -c " + std::to_string(last + 1);
      if (last < names.size() && !names[last].empty()) {
        // A name with a blank or a shell's special character is shown as
        // it would be typed: in single quotes.
        const std::string typed = terminal_text(names[last]);
        const bool plain =
            names[last].find_first_of(" \t'\"$`\\!*?[](){}<>|&;#~") ==
            std::string::npos;
        message += " or -c " + (plain ? typed : quoted(names[last]));
      }
      if (every_line_two_integers) {
        message += std::string(" (") + decimal_comma_hint + ")";
      }
      throw SeriesError{name, 0, message};
    }
  }
  if (out.values.empty()) {
    throw SeriesError{name, std::max<std::int64_t>(line_number, 1),
                      line_number == 0 ? "no values: the input is empty"
                                       : "no values in the input"};
  }
  out.column = static_cast<std::int32_t>(*index + 1);
  if (*index < names.size()) out.column_name = names[*index];
  if (blank_lines > 0) {
    out.warnings.push_back(
        {"blank-lines",
         std::to_string(blank_lines) +
             (blank_lines == 1 ? " blank line" : " blank lines") +
             " among the values skipped (the first: line " +
             std::to_string(first_blank_line) +
             "): if they stand for missing values, the values around them "
             "were joined as if consecutive; fill or cut the gaps"});
  }
  if (every_line_two_integers) {
    out.warnings.push_back(
        {"decimal-comma",
         std::string("every line is two integers split by a comma (such as "
                     "0,767): read as two columns; ") +
             decimal_comma_hint});
  }
  return out;
}

}  // namespace text
