/*
 * Checks the bytes of a corrsum results file against its fixed layout and turns them into a
 * ResultsFile, or into a line number and a message. parse_results splits the text into numbered
 * lines, then parse_lines walks them in file order: three scalars, the level grid, the count block
 * and its closing line, and last the regrouping of the counts by dimension. Where a helper returns
 * an optional Failure, an empty result means success, so a caller can return at the first fault.
 * Header lines are looked up by their fixed numbers; only the end of the count block has to be
 * searched for.
 */
#include "estimate/results_reader.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/grid.h"
#include "text/number.h"
#include "text/terminal.h"

namespace estimate {
namespace {

constexpr std::size_t kCountsPerBlock = 700;  // counts between empty lines
constexpr std::size_t kLagLine = 1;
constexpr std::size_t kDim1Line = 2;
constexpr std::size_t kDim2Line = 3;
constexpr std::size_t kLevelsLine = 4;
constexpr std::size_t kFirstLevelLine = 5;
constexpr std::size_t kCepsLine = kFirstLevelLine + kLevelCount;
constexpr std::size_t kIntegerWidth = 5;
constexpr std::size_t kLevelWidth = 25;
constexpr std::size_t kLevelDecimals = 16;
constexpr std::size_t kCountWidth = 10;
constexpr int kCountDigits = 7;  // significant digits shown of a large count
constexpr double kLevelTolerance = 1e-13;  // relative; the lines show 16 digits

// A view into the text given to parse_results, without its line end, so it is valid only as long
// as that text. Numbers start at 1.
struct Line {
  std::string_view text;
  std::size_t number;
};

// Owns its message, which quotes pieces of the input, so it can outlive the lines it was made
// from.
struct Failure {
  std::size_t line;
  std::string message;
};

using text::quoted;

// Splits into lines; every line, the last included, must end with the same
// line end (CR LF or LF).
std::optional<Failure> split_lines(std::string_view text,
                                   std::vector<Line>& lines) {
  // Without this test an empty text would yield no lines and be reported as a missing lag.
  if (text.empty()) return Failure{1, "empty file, not a results file"};
  const std::size_t first_lf = text.find('\n');
  // The first line end sets the style for the whole text. The test for first_lf > 0 keeps the
  // index in range when the text starts with LF.
  const bool crlf = first_lf != std::string_view::npos && first_lf > 0 &&
                    text[first_lf - 1] == '\r';
  std::size_t pos = 0;
  std::size_t number = 1;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) {
      return Failure{number, "line has no line end (truncated file?)"};
    }
    std::string_view line = text.substr(pos, lf - pos);
    // One CR at most is taken off. A second one stays in the line's text, where the exact shapes
    // asked for later refuse it.
    const bool has_cr = !line.empty() && line.back() == '\r';
    if (crlf && !has_cr) {
      return Failure{number, "line ends with LF, earlier lines with CR LF"};
    }
    if (!crlf && has_cr) {
      return Failure{number, "line ends with CR LF, earlier lines with LF"};
    }
    if (has_cr) line.remove_suffix(1);
    lines.push_back({line, number});
    // After a final line end pos equals the size and the loop stops, so no extra empty line is
    // added at the end.
    pos = lf + 1;
    ++number;
  }
  return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An I5 field: right-aligned integer, or five asterisks (value too wide).
// Returns false when the text is neither.
bool parse_i5(std::string_view field, std::optional<std::int32_t>& value) {
  if (field.size() != kIntegerWidth) return false;
  // Asterisks are a valid field without a value: the result is true with value empty, which the
  // caller must tell apart from false.
  if (field == "*****") {
    value.reset();
    return true;
  }
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  bool negative = false;
  if (i < field.size() && field[i] == '-') {
    negative = true;
    ++i;
  }
  // Refuses a field of blanks only, or with nothing after the sign. Blanks after the sign or the
  // digits fail the digit test below: "   -3" gives -3, "-  3 " is refused.
  if (i == field.size()) return false;
  const std::string_view digits = field.substr(i);
  for (const char c : digits) {
    if (!is_digit(c)) return false;
  }
  // Five digits at most: never beyond the type.
  const text::ParsedInteger p = text::parse_integer(digits);
  if (p.status != text::NumberStatus::ok) return false;
  value = static_cast<std::int32_t>(negative ? -p.value : p.value);
  return true;
}

std::optional<Failure> parse_scalar(const Line& line, std::string_view prefix,
                                    std::optional<std::int32_t>& value) {
  const std::string_view t = line.text;
  // For " lag = [" the length must be 8 + 5 + 1 = 14. The length is tested first, so back() and
  // the later substr always have characters to work on.
  const bool shaped = t.size() == prefix.size() + kIntegerWidth + 1 &&
                      t.substr(0, prefix.size()) == prefix && t.back() == ']';
  if (!shaped || !parse_i5(t.substr(prefix.size(), kIntegerWidth), value)) {
    return Failure{line.number, "expected " + quoted(prefix) +
                                    ", an integer in 5 positions and ']', "
                                    "found " +
                                    quoted(t)};
  }
  return std::nullopt;
}

// The grid the program always writes (engine::corrsum_levels).
std::array<double, kLevelCount> expected_levels() {
  // The ratio is kept as the bits of a float, so the grid is computed from exactly that
  // single-precision value and not from a decimal rounding of it.
  return engine::corrsum_levels(std::bit_cast<float>(engine::kLevelRatioBits));
}

// An F25.16 field: blanks, optional integer digits, the point, 16 decimals.
std::optional<double> parse_level(std::string_view field) {
  if (field.size() != kLevelWidth) return std::nullopt;
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  // Marks the first character after the blanks, a digit or the point itself, so that the number is
  // parsed without its padding.
  const std::size_t start = i;
  while (i < field.size() && is_digit(field[i])) ++i;
  if (i >= field.size() || field[i] != '.') return std::nullopt;
  // With a width of 25 and 16 decimals the point can only be at index 8, which leaves room for up
  // to eight integer digits.
  if (field.size() - i - 1 != kLevelDecimals) return std::nullopt;
  for (std::size_t j = i + 1; j < field.size(); ++j) {
    if (!is_digit(field[j])) return std::nullopt;
  }
  // Shaped as checked above, below 10^9: always a finite number. The point
  // is a point whatever locale the process has set (a module's caller may
  // set one with a decimal comma).
  const text::ParsedNumber p = text::parse_number(field.substr(start));
  if (p.status != text::NumberStatus::ok) return std::nullopt;
  return p.value;
}

std::optional<Failure> check_level(const Line& line, std::string_view field,
                                   int level, double expected) {
  const std::optional<double> value = parse_level(field);
  if (!value) {
    return Failure{line.number, "expected level " + std::to_string(level) +
                                    " in 25 positions with 16 decimals, "
                                    "found " +
                                    quoted(line.text)};
  }
  // The value is only compared, not kept: a file that passes has the known grid, so ResultsFile
  // needs no levels. The tolerance scales with the level; at 0.5 it allows a difference of 5e-14.
  if (std::fabs(*value - expected) > kLevelTolerance * expected) {
    return Failure{
        line.number,
        "level " + std::to_string(level) + " is " +
            text::terminal_text(field.substr(field.find_first_not_of(' '))) +
            ", not the level grid of corrsum"};
  }
  return std::nullopt;
}

// An F10.0 count: blanks, digits, the point. Counts of 10^7 or more show 7
// significant digits and zeros after them.
std::optional<Failure> parse_count(const Line& line, std::int64_t& count,
                                   bool& rounded) {
  const std::string_view t = line.text;
  const auto fail = [&](std::string what) {
    return Failure{line.number, what + ", found " + quoted(t)};
  };
  if (t.size() != kCountWidth) {
    return fail("expected a count in 10 positions");
  }
  // Unlike the scalars, a count shown as asterisks is an error, since nothing else in the file
  // gives its value. The width test above must come first, because an empty text would also match
  // here.
  if (t.find_first_not_of('*') == std::string_view::npos) {
    return fail("count too wide for its field");
  }
  std::size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  if (i < t.size() && t[i] == '-') return fail("negative count");
  const std::size_t first = i;
  while (i < t.size() && is_digit(t[i])) ++i;
  const std::size_t digits = i - first;
  if (digits == 0 || i >= t.size() || t[i] != '.') {
    return fail("expected a whole number with a point");
  }
  // Text after the point is refused either way; the loop only picks the message. "    12.500" is
  // not a whole number, while "    12.5x " is malformed.
  if (i + 1 != t.size()) {
    for (std::size_t j = i + 1; j < t.size(); ++j) {
      if (!is_digit(t[j])) return fail("expected a whole number with a point");
    }
    return fail("count is not a whole number");
  }
  // A single 0 is a valid count; "       07." is not.
  if (digits > 1 && t[first] == '0') {
    return fail("count with a leading zero");
  }
  // At most 9 digits: the field has 10 positions with the point.
  const text::ParsedInteger parsed =
      text::parse_integer(t.substr(first, digits));
  if (parsed.status != text::NumberStatus::ok) {
    return fail("expected a whole number with a point");
  }
  const std::int64_t v = parsed.value;
  // With eight digits, " 12345670." passes and sets rounded, while " 12345678." fails at its last
  // digit. Seven digits or fewer are taken as exact.
  if (digits > static_cast<std::size_t>(kCountDigits)) {
    for (std::size_t j = first + kCountDigits; j < i; ++j) {
      if (t[j] != '0') {
        return fail(
            "count of 10^7 or more with more than 7 significant "
            "digits");
      }
    }
    // Set but never cleared here: the caller passes the same flag for every count, so one large
    // count marks the whole file.
    rounded = true;
  }
  count = v;
  return std::nullopt;
}

std::optional<Failure> parse_lines(const std::vector<Line>& lines,
                                   ResultsFile& file) {
  // Takes line numbers from 1, as in the messages, and gives null past the end. Each header line
  // is tested for null before it is used.
  const auto line_at = [&](std::size_t number) -> const Line* {
    return number <= lines.size() ? &lines[number - 1] : nullptr;
  };
  const auto missing = [&](std::size_t number, std::string what) {
    return Failure{number, "file ends before " + what};
  };

  if (!line_at(kLagLine)) return missing(kLagLine, "the lag");
  if (auto f = parse_scalar(*line_at(kLagLine), " lag = [", file.lag)) {
    return f;
  }
  // corrsum refuses a negative lag; its largest lags show as "*****".
  if (file.lag && *file.lag < 0) {
    return Failure{kLagLine, "lag " + std::to_string(*file.lag) +
                                 " below 0, which corrsum never writes"};
  }
  if (!line_at(kDim1Line)) return missing(kDim1Line, "dim1");
  if (auto f = parse_scalar(*line_at(kDim1Line), "dim1=[", file.dim1)) {
    return f;
  }
  if (!line_at(kDim2Line)) return missing(kDim2Line, "dim2");
  if (auto f = parse_scalar(*line_at(kDim2Line), "dim2=[", file.dim2)) {
    return f;
  }
  if (!line_at(kLevelsLine)) return missing(kLevelsLine, "'levels=['");
  if (line_at(kLevelsLine)->text != "levels=[") {
    return Failure{kLevelsLine, "expected 'levels=[', found " +
                                    quoted(line_at(kLevelsLine)->text)};
  }
  const std::array<double, kLevelCount> grid = expected_levels();
  for (int level = 1; level <= kLevelCount; ++level) {
    const std::size_t number =
        kFirstLevelLine + static_cast<std::size_t>(level - 1);
    const Line* line = line_at(number);
    if (!line) return missing(number, "level " + std::to_string(level));
    std::string_view field = line->text;
    // The last level shares its line with "];", which must come off before the 25-position check.
    // The size test keeps the subtraction from wrapping below zero.
    if (level == kLevelCount) {
      if (field.size() < 2 || field.substr(field.size() - 2) != "];") {
        return Failure{number,
                       "expected the last level followed by '];', "
                       "found " +
                           quoted(line->text)};
      }
      field.remove_suffix(2);
    }
    if (auto f = check_level(*line, field, level,
                             grid[static_cast<std::size_t>(level - 1)])) {
      return f;
    }
  }
  if (!line_at(kCepsLine)) return missing(kCepsLine, "'ceps=['");
  if (line_at(kCepsLine)->text != "ceps=[") {
    return Failure{kCepsLine, "expected 'ceps=[', found " +
                                  quoted(line_at(kCepsLine)->text)};
  }

  // The count block: count lines, empty lines where the layout puts them,
  // and the closing line.
  std::size_t close = kCepsLine + 1;
  while (close <= lines.size() && line_at(close)->text != " ];") ++close;
  if (close > lines.size()) return missing(close, "the closing ' ];'");
  // The search stopped at the first closing line, so whatever follows it, even an empty line, is a
  // fault.
  if (close != lines.size()) {
    return Failure{close + 1, "text after the closing ' ];'"};
  }
  // The total is needed before the walk, because the empty lines expected depend on which count is
  // the last.
  std::size_t n = 0;
  for (std::size_t i = kCepsLine + 1; i < close; ++i) {
    if (!line_at(i)->text.empty()) ++n;
  }
  std::vector<std::int64_t> counts;
  counts.reserve(n);
  std::size_t number = kCepsLine + 1;
  // Steps over one required empty line. The closing line is not empty, so a missing empty line is
  // reported there and number never moves past close.
  const auto expect_empty = [&](std::string why) -> std::optional<Failure> {
    const Line& line = *line_at(number);
    if (!line.text.empty()) {
      return Failure{line.number, "expected an empty line " + why + ", found " +
                                      quoted(line.text)};
    }
    ++number;
    return std::nullopt;
  };
  for (std::size_t i = 1; i <= n; ++i) {
    const Line& line = *line_at(number);
    if (line.text.empty()) {
      return Failure{line.number, "unexpected empty line among the counts"};
    }
    std::int64_t value = 0;
    if (auto f = parse_count(line, value, file.rounded_counts)) return f;
    counts.push_back(value);
    ++number;
    // An empty line follows each full block except when the counts end with it. The test after the
    // loop covers the end: 1000 counts need one after count 700 and one before the closing line,
    // 700 counts need none, and no counts at all need one.
    if (i % kCountsPerBlock == 0 && i != n) {
      if (auto f = expect_empty("after count " + std::to_string(i))) return f;
    }
  }
  if (n % kCountsPerBlock != 0 || n == 0) {
    if (auto f = expect_empty("before ' ];'")) return f;
  }
  // All n counts have been read by now, so only surplus empty lines can be left before the closing
  // line.
  if (number != close) {
    return Failure{number, "unexpected empty line after the last count"};
  }

  // The table: level by level, the dimensions of a level together.
  const auto levels = static_cast<std::size_t>(kLevelCount);
  if (n % levels != 0) {
    return Failure{close, std::to_string(n) +
                              " counts, not a whole number of rows of 100 "
                              "levels"};
  }
  const std::size_t k = n / levels;
  if (k > static_cast<std::size_t>(kMaxDimensions)) {
    return Failure{close, std::to_string(k) +
                              " dimensions, more than the 10 that corrsum "
                              "counts"};
  }
  // Only with both ends readable can the range be checked against the table: dim1 1 and dim2 5
  // call for 500 counts. A dim2 below dim1 means an empty table. With one end unreadable, k alone
  // sets the size.
  if (file.dim1 && file.dim2) {
    const std::int64_t span = *file.dim2 >= *file.dim1
                                  ? std::int64_t{*file.dim2} - *file.dim1 + 1
                                  : 0;
    if (span != static_cast<std::int64_t>(k)) {
      return Failure{close, std::to_string(n) + " counts, but dim1 " +
                                std::to_string(*file.dim1) + " and dim2 " +
                                std::to_string(*file.dim2) + " call for " +
                                std::to_string(span * kLevelCount)};
    }
  }
  int first = 1;
  if (file.dim1 && file.dim2) {
    first = *file.dim1;
  } else if (file.dim1) {
    first = *file.dim1;
  } else if (file.dim2) {
    // Counts back from the last dimension: dim2 8 with three dimensions in the table starts at 6.
    first = *file.dim2 - static_cast<int>(k) + 1;
  }
  file.numbered_by_position = k > 0 && !(file.dim1 && file.dim2);
  // corrsum counts only dimensions 1 to 10; nothing else reaches a table.
  const int last = first + static_cast<int>(k) - 1;
  // An empty table is exempt, since its last would lie below its first. With neither end readable
  // the range is 1 to k, and k is at most 10 here, so a failure always has a readable line to
  // point to.
  if (k > 0 && (first < 1 || last > kMaxDimensions)) {
    return Failure{file.dim1 ? kDim1Line : kDim2Line,
                   "dimensions " + std::to_string(first) + " to " +
                       std::to_string(last) +
                       " in the table, but corrsum counts dimensions 1 to " +
                       std::to_string(kMaxDimensions)};
  }
  file.dimensions.resize(k);
  for (std::size_t d = 0; d < k; ++d) {
    file.dimensions[d].dimension = first + static_cast<int>(d);
    for (std::size_t l = 0; l < levels; ++l) {
      // The file runs through all dimensions of one level before the next level. With k = 3, level
      // index 2 and d = 1 read counts[7], the eighth count.
      file.dimensions[d].counts[l] = counts[l * k + d];
    }
  }
  return std::nullopt;
}

}  // namespace

// A failure at either step drops the partly filled file, so a caller sees a complete result or
// none. The result holds no views into text, which may be released afterwards.
ReadResult parse_results(std::string_view text) {
  // corrsum-count's other format: say which one to use.
  if (text.starts_with("level,edge,")) {
    return {std::nullopt, 1,
            "a CSV table of corrsum-count; give its JSON instead (its "
            "default --format)"};
  }
  std::vector<Line> lines;
  if (auto f = split_lines(text, lines))
    return {std::nullopt, f->line, f->message};
  ResultsFile file;
  if (auto f = parse_lines(lines, file)) {
    return {std::nullopt, f->line, f->message};
  }
  return {std::move(file), 0, {}};
}

}  // namespace estimate
