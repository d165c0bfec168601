#include "count/series_reader.h"

#include <optional>
#include <string>

#include "count/error.h"
#include "text/number.h"

namespace count {

namespace {

using text::NumberStatus;
using text::parse_number;
using text::ParsedNumber;
using text::quoted;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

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

// A header names its columns: a line of number-like typos ("0.5.3") is not
// one and is reported instead of dropped.
bool is_header(const std::vector<std::string_view>& fields) {
  bool letter = false;
  for (const std::string_view f : fields) {
    if (parse_number(f).status != NumberStatus::not_a_number) return false;
    for (const char c : f) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) letter = true;
    }
  }
  return letter;
}

bool is_skipped(std::string_view line) {
  for (const char c : line) {
    if (is_blank(c)) continue;
    return c == '#';
  }
  return true;  // blank
}

}  // namespace

std::vector<std::string_view> split_fields(std::string_view line,
                                           bool* semicolons_out) {
  const bool semicolons = has_semicolon(line);
  if (semicolons_out) *semicolons_out = semicolons;
  const auto is_separator = [semicolons](char c) {
    return c == ';' || (c == ',' && !semicolons);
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
      while (pos < line.size() && !is_blank(line[pos]) &&
             !is_separator(line[pos])) {
        ++pos;
      }
      fields.push_back(line.substr(start, pos - start));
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

std::vector<double> read_series(std::istream& in, const std::string& name,
                                std::int32_t column, std::string* note) {
  std::vector<double> values;
  bool every_line_two_integers = true;
  std::string line;
  std::int64_t line_number = 0;
  bool first_data_line = true;
  const auto index = static_cast<std::size_t>(column - 1);
  while (std::getline(in, line)) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Some editors begin a UTF-8 file with a byte order mark.
    if (line_number == 1 && line.starts_with(kByteOrderMark)) {
      line.erase(0, kByteOrderMark.size());
    }
    // Spreadsheets save "Unicode text" as UTF-16: every other byte is NUL.
    if (line_number == 1 &&
        (line.starts_with("\xFF\xFE") || line.starts_with("\xFE\xFF"))) {
      throw Error{name, 1,
                  "UTF-16 text (a spreadsheet's \"Unicode text\"): save it as "
                  "UTF-8 or plain text"};
    }
    if (line.find('\0') != std::string::npos) {
      throw Error{name, line_number, "a NUL byte: not a text file"};
    }
    if (is_skipped(line)) continue;
    bool semicolons = false;
    const std::vector<std::string_view> fields =
        split_fields(line, &semicolons);
    if (first_data_line) {
      first_data_line = false;
      if (is_header(fields)) continue;
    }
    if (index >= fields.size()) {
      throw Error{name, line_number,
                  "no column " + std::to_string(column) + ": the line has " +
                      std::to_string(fields.size()) +
                      (fields.size() == 1 ? " field" : " fields")};
    }
    const std::string_view field = fields[index];
    ParsedNumber parsed = parse_number(field);
    if (parsed.status == NumberStatus::not_a_number && semicolons) {
      if (const auto text = with_decimal_point(field)) {
        parsed = parse_number(*text);
      }
    }
    if (every_line_two_integers) {
      every_line_two_integers =
          fields.size() == 2 && !semicolons && looks_like_decimal_comma(line);
    }
    if (parsed.status == NumberStatus::not_a_number && field.empty()) {
      throw Error{name, line_number,
                  "column " + std::to_string(column) + " is empty"};
    }
    if (parsed.status != NumberStatus::ok) {
      throw Error{name, line_number, text::number_error(parsed.status, field)};
    }
    values.push_back(parsed.value);
  }
  if (in.bad()) throw Error{name, 0, "cannot read the input"};
  if (values.empty()) {
    throw Error{name, std::max<std::int64_t>(line_number, 1),
                line_number == 0 ? "no values: the input is empty"
                                 : "no values in the input"};
  }
  if (note && every_line_two_integers) {
    *note =
        "every line is two integers split by a comma (such as 0,767): read "
        "as two columns; if they are numbers with a decimal comma, write "
        "decimal points or separate the columns by semicolons";
  }
  return values;
}

}  // namespace count
