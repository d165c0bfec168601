#include "text/series_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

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

std::string columns_text(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " column" : " columns");
}

bool is_nan_text(std::string_view field) {
  if (!field.empty() && (field.front() == '-' || field.front() == '+')) {
    field.remove_prefix(1);
  }
  return field.size() == 3 && (field[0] | 0x20) == 'n' &&
         (field[1] | 0x20) == 'a' && (field[2] | 0x20) == 'n';
}

// R's NA and other spellings of a gap that are not numbers.
bool is_missing_text(std::string_view field) {
  return field == "NA" || field == "N/A";
}

// "1,5" or "1,234": digits with a comma, a decimal comma or thousands
// separators where this reader takes neither.
bool is_comma_number(std::string_view field) {
  return field.find(',') != std::string_view::npos &&
         field.find_first_of("0123456789") != std::string_view::npos;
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
  if (is_missing_text(field) ||
      (status == NumberStatus::not_finite && is_nan_text(field))) {
    return number_error(status, field) + kGap;
  }
  if (is_spreadsheet_error(field)) {
    return "a spreadsheet's error value " + quoted(trimmed(field)) +
           " where a number should be: compute or remove that cell";
  }
  std::string message = number_error(status, field);
  if (status == NumberStatus::not_a_number && is_comma_number(field)) {
    message +=
        " (a thousands separator or a decimal comma? save the numbers "
        "without thousands separators, with a decimal point)";
  }
  return message;
}

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
  }
  out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
}

// A header that is not UTF-8 comes, in practice, from a spreadsheet saved as
// "CSV" on Windows: its bytes are read as Windows-1252, so that the names
// show, go into the JSON and are typed with -c as the user sees them
// ("Temperatur (\xB0C)" -> "Temperatur (°C)"). The five bytes that code page
// leaves undefined become U+FFFD.
std::string windows_1252_as_utf8(std::string_view text) {
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
      0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  std::string out;
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else {
      append_utf8(out, b < 0xA0 ? kHigh[b - 0x80] : char32_t{b});
    }
  }
  return out;
}

// The names of a header line's fields, as UTF-8.
std::vector<std::string> header_names(
    const std::vector<std::string_view>& fields, std::string_view line) {
  const bool utf8 = is_utf8(line);
  std::vector<std::string> names;
  for (const std::string_view f : fields) {
    names.push_back(utf8 ? std::string(f) : windows_1252_as_utf8(f));
  }
  return names;
}

// pandas names the columns of a table without names 0, 1, 2, ... and
// writes them as its header: "0,1" without the index, ",0,1" after the
// index's empty name.
bool are_default_labels(const std::vector<std::string_view>& fields,
                        std::size_t from) {
  if (fields.size() <= from) return false;
  for (std::size_t j = from; j < fields.size(); ++j) {
    if (fields[j] != std::to_string(j - from)) return false;
  }
  return true;
}

// The fields up to the last one that is not empty.
std::size_t filled_width(const std::vector<std::string_view>& fields) {
  std::size_t n = fields.size();
  while (n > 0 && fields[n - 1].empty()) --n;
  return n;
}
std::size_t filled_width(const std::vector<std::string>& names) {
  std::size_t n = names.size();
  while (n > 0 && names[n - 1].empty()) --n;
  return n;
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
  return header_names(fields, rest);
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
  // A field that is not a number: a missing value or a number this reader
  // cannot take says that the column was meant to hold numbers.
  void note_field(std::string_view field, NumberStatus status) {
    if (!field.empty()) only_empty = false;
    if (status != NumberStatus::not_a_number || is_missing_text(field) ||
        is_spreadsheet_error(field) || is_comma_number(field)) {
      unreadable = true;
    }
  }
  bool only_empty = true;   // every field that failed was empty
  bool unreadable = false;  // some field was a missing or unreadable number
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
  // split at each tab, so that a header name "time (s)" stays one and two
  // tabs in a row leave an empty cell between them, as spreadsheets and
  // pandas write tab-separated tables ("\tx": an unnamed index column first).
  const bool delimited = has_delimiter(line);
  const bool tabbed = !delimited && line.find('\t') != std::string_view::npos;
  const auto ends_field = [&](char c) {
    if (delimited) return is_separator(c);
    return tabbed ? c == '\t' : is_blank(c);
  };
  const auto separates = [&](char c) {
    return tabbed ? c == '\t' : is_separator(c);
  };
  std::vector<std::string_view> fields;
  if (trimmed(line).empty()) return fields;
  std::size_t pos = 0;
  // In a tab-separated line a tab is a separator, never padding.
  const auto skip_blanks = [&] {
    while (pos < line.size() &&
           (tabbed ? line[pos] == ' ' : is_blank(line[pos])))
      ++pos;
  };
  skip_blanks();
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
    if (separates(line[pos])) {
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
  // A header that names more columns than the first data line holds, or
  // fewer (R's write.table leaves the row names' column unnamed), cannot say
  // which name belongs to which column: its names are then not used.
  std::optional<std::pair<std::size_t, std::size_t>> names_mismatch;
  // A first line that may be pandas' labels of unnamed columns ("0,1"), held
  // until the next data line is read.
  std::string pending;
  std::int64_t pending_line = 0;
  std::int64_t labels_line = 0;  // that line, read as values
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

  // The first data line fixes the names and the column read.
  const auto begin_data = [&](const std::vector<std::string_view>& fields,
                              std::int64_t number) {
    first_data_line = false;
    if (header) {
      const std::size_t width = filled_width(names);
      if (width < filled_width(fields) || width > fields.size()) {
        names_mismatch = {{width, filled_width(fields)}};
        names.clear();
      }
    } else if (comment_words.size() == fields.size() && fields.size() > 1) {
      names = comment_words;
    }
    if (!request.name.empty()) {
      if (names_mismatch) {
        throw SeriesError{
            name, number,
            "-c " + terminal_text(request.name) + ": the header names " +
                columns_text(names_mismatch->first) + " and this line holds " +
                std::to_string(names_mismatch->second) +
                " (R's write.table leaves the row names' column unnamed), "
                "so a name does not tell the column; give the column's "
                "number"};
      }
      index = column_named(name, number, names, request.name);
    }
    if (!index) {
      if (fields.size() == 1) {
        index = 0;
      } else {
        table.resize(fields.size());
      }
    }
  };
  // One data line: its value, or each column's field.
  const auto take = [&](const std::vector<std::string_view>& fields,
                        bool semicolons, std::string_view text,
                        std::int64_t number) {
    if (every_line_two_integers) {
      // A column of numbers with a decimal comma, saved with commas between
      // columns: "0,767" split in two, and "2" (no decimals) left whole.
      const bool split =
          fields.size() == 2 && !semicolons && looks_like_decimal_comma(text);
      const bool whole = fields.size() == 1 && is_integer_text(fields[0]);
      every_line_two_integers = split || whole;
      some_line_split = some_line_split || split;
    }
    if (!index) {
      for (std::size_t j = 0; j < table.size(); ++j) {
        if (j >= fields.size()) {
          table[j].fail(number, "no column " + std::to_string(j + 1) +
                                    ": the line has " +
                                    fields_text(fields.size()));
          continue;
        }
        const ParsedNumber parsed = parse_field(fields[j], semicolons);
        if (parsed.status == NumberStatus::ok) {
          table[j].add(parsed.value);
        } else {
          table[j].note_field(fields[j], parsed.status);
          table[j].fail(number, field_error(fields[j], parsed.status,
                                            static_cast<int>(j + 1)));
        }
      }
      return;
    }
    if (*index >= fields.size()) {
      throw SeriesError{name, number,
                        "no column " + std::to_string(*index + 1) +
                            ": the line has " + fields_text(fields.size())};
    }
    const std::string_view field = fields[*index];
    const ParsedNumber parsed = parse_field(field, semicolons);
    if (parsed.status != NumberStatus::ok) {
      throw SeriesError{
          name, number,
          field_error(field, parsed.status, static_cast<int>(*index + 1))};
    }
    if (std::ssize(out.values) >= kMaxSeriesValues) {
      throw SeriesError{name, number,
                        "more than " + std::to_string(kMaxSeriesValues) +
                            " values, the most a count can take"};
    }
    out.values.push_back(parsed.value);
  };
  // The held first line is data after all.
  const auto take_pending = [&] {
    bool semicolons = false;
    const std::vector<std::string_view> fields =
        split_fields(pending, &semicolons);
    begin_data(fields, pending_line);
    take(fields, semicolons, pending, pending_line);
    pending.clear();
  };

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
      if (first_data_line && !header && pending.empty()) {
        comment_words = comment_fields(line);
      }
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
      if (!header && pending.empty()) {
        if (is_header(fields, semicolons)) {
          header = true;
          names = header_names(fields, line);
          // "1.5abc" is a header by the rule, but may be a value with a typo.
          if (has_number_like_field(fields)) {
            out.warnings.push_back(
                {"header-skipped",
                 "line " + std::to_string(line_number) +
                     " skipped as a header: " + quoted(line)});
          }
          continue;
        }
        // pandas' header of unnamed columns after its index: ",0,1".
        if (fields.size() >= 2 && fields[0].empty() &&
            are_default_labels(fields, 1)) {
          header = true;
          names = header_names(fields, line);
          continue;
        }
        // "0,1" without the index: labels, or the values 0 and 1? The next
        // data line tells which is likely.
        if (are_default_labels(fields, 0)) {
          pending = line;
          pending_line = line_number;
          continue;
        }
      }
      // A series may well begin with 0 (written "0" by %g): the line stays
      // values; the end tells whether it looks like a header after all.
      if (!pending.empty()) {
        labels_line = pending_line;
        take_pending();
      }
      if (first_data_line) begin_data(fields, line_number);
    }
    take(fields, semicolons, line, line_number);
  }
  if (in.bad()) throw SeriesError{name, 0, "cannot read the input"};
  if (!pending.empty()) take_pending();  // the only data line
  every_line_two_integers = every_line_two_integers && some_line_split;
  const char* const decimal_comma_hint =
      "if they are numbers with a decimal comma, write decimal points or "
      "separate the columns by semicolons";
  // "column 2 'x'", or "column 2" without a name.
  const auto column_label = [&](std::size_t j) {
    std::string label = "column " + std::to_string(j + 1);
    if (j < names.size() && !names[j].empty()) label += " " + quoted(names[j]);
    return label;
  };
  // A name the user can type after -c as it is shown: not one that -c
  // would take for a number.
  const auto typed_name = [&](std::size_t j) -> std::optional<std::string> {
    if (j >= names.size() || names[j].empty()) return std::nullopt;
    const std::string& n = names[j];
    if (n.find_first_not_of("-0123456789") == std::string::npos) {
      return std::nullopt;
    }
    // A name with a blank or a shell's special character is shown as it
    // would be typed: in single quotes.
    const bool plain =
        n.find_first_of(" \t'\"$`\\!*?[](){}<>|&;#~") == std::string::npos;
    return plain ? terminal_text(n) : quoted(n);
  };
  if (!index && !table.empty()) {
    // A table read without a column asked for: one column of numbers is
    // read; more are refused, since any one of them may be a time.
    std::vector<std::size_t> numeric;
    for (std::size_t j = 0; j < table.size(); ++j) {
      if (table[j].count > 0) numeric.push_back(j);
    }
    // Padding: a column without a name whose every field is empty ("t,x,,").
    const auto is_padding = [&](std::size_t j) {
      return table[j].count == 0 && table[j].only_empty &&
             (j >= names.size() || names[j].empty());
    };
    if (numeric.size() == 1 && table[numeric.front()].bad_line == 0) {
      const std::size_t c = numeric.front();
      // The one column of numbers is not the series when another column
      // was meant to hold numbers and none could be read (decimal commas,
      // missing values), or when it counts time or rows beside a column of
      // anything else (empty cells, values with units): the series is the
      // other.
      std::optional<std::size_t> other;
      for (std::size_t j = 0; j < table.size() && !other; ++j) {
        if (j != c && table[j].count == 0 && table[j].unreadable) {
          other = j;
        }
      }
      if (!other && table[c].count >= 2 && table[c].increasing) {
        for (std::size_t j = 0; j < table.size() && !other; ++j) {
          if (j != c && !is_padding(j)) other = j;
        }
      }
      if (other) {
        const ColumnSummary& o = table[*other];
        throw SeriesError{
            name, o.bad_line,
            "no number could be read in " + column_label(*other) + " (" +
                o.bad_message + "), and the only column of numbers is " +
                column_label(c) + " (" + describe(table[c]) + "); mend " +
                column_label(*other) + ", or count " + column_label(c) +
                " with -c " + std::to_string(c + 1)};
      }
      index = c;
      out.values = std::move(table[c].values);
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
      if (const auto typed = typed_name(last)) message += " or -c " + *typed;
      if (names_mismatch) {
        message += " (the header names " + columns_text(names_mismatch->first) +
                   " and the first line of values holds " +
                   std::to_string(names_mismatch->second) +
                   ", so the names are not used)";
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
  // pandas' header "0" (or "0,1") of a table without names, read as a first
  // value 0, is worth a word where that 0 lies outside all the other values
  // (there it moves the scale); inside them it is one value among many.
  if (labels_line != 0 && out.values.size() >= 2) {
    const auto [lo, hi] =
        std::minmax_element(out.values.begin() + 1, out.values.end());
    if (out.values.front() < *lo || out.values.front() > *hi) {
      out.warnings.push_back(
          {"first-line-labels",
           "line " + std::to_string(labels_line) +
               " was read as the first value, 0, outside all the others (" +
               number_text(*lo) + " to " + number_text(*hi) +
               "), and it is how pandas names the columns of a table "
               "without names: if it is pandas' header, count from the "
               "next line (tail -n +" +
               std::to_string(labels_line + 1) +
               ") or write the table with names"});
    }
  }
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
