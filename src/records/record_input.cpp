#include "records/record_input.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "records/detail/extended_math.h"
#include "records/io_error.h"

namespace records {
namespace {

constexpr int kLf = '\n';
constexpr int kCr = '\r';

// Longest text field a layout may name; fname's (A20) is well inside.
constexpr int kTextFieldMax = 64;
// Longest number field a layout may name; the data layout's E17.8 is inside.
constexpr int kNumberFieldMax = 64;

// Significant digits kept in M, the 18-digit integer of the mantissa.
constexpr int kSignificantDigits = 18;
// The decimal exponent is clamped to this range; beyond it a value
// overflows or vanishes anyway, and the chain stays inside the extended range.
constexpr std::int64_t kMinDecimalExponent = -346;
constexpr std::int64_t kMaxDecimalExponent = 314;
// Exponent digits stop accumulating here; the clamp gives the same result.
constexpr std::int64_t kExponentDigitsCap = 1'000'000'000;

// Only the low 16 bits of a repeat count count.
constexpr std::uint32_t kRepeatMask = 0xFFFF;
// A radix written before '#': none (or 0) means this one.
constexpr std::uint32_t kDefaultRadix = 16;
constexpr std::uint32_t kMinRadix = 2;
constexpr std::uint32_t kMaxRadix = 36;
constexpr std::uint64_t kMaxDecimalMagnitude = 2147483647;
// Decimal digits stop accumulating above this; any larger value is out of
// range both as an integer and as a radix, so saturation changes nothing.
constexpr std::uint64_t kDecimalDigitsCap = std::uint64_t{1} << 40;
constexpr std::uint64_t kUnsigned32Max = 0xFFFFFFFF;

bool is_blank(int c) { return c == ' ' || c == '\t'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_sign(int c) { return c == '+' || c == '-'; }
bool is_exponent_letter(int c) {
  return c == 'E' || c == 'e' || c == 'D' || c == 'd';
}

[[noreturn]] void fail(RecordSource& source, int error_code) {
  source.before_failure();
  raise_io_error(error_code, Statement::read, source.name());
}

// The end of the input where a record should begin.
int end_of_input(RecordSource& source, bool report_end) {
  if (!report_end) fail(source, code::kEndOfInput);
  return kReadEnd;
}

// A read that reports the end: a console line that was too long to be
// looked at whole when it began ends the input only once it has been read,
// and the read that met it then returns the end all the same.
template <typename Read>
int reporting_a_late_end(bool report_end, Read read) {
  try {
    return read();
  } catch (const IoError& error) {
    if (report_end && error.code() == code::kEndOfInput) return kReadEnd;
    throw;
  }
}

// Skips the rest of the record through its LF (a last record may end without
// one), then applies the after-read rule: the console line is ended.
void finish_record(RecordSource& source) {
  for (int c = source.get(); c != RecordSource::kEnd && c != kLf;
       c = source.get()) {
  }
  if (source.is_console()) source.after_read();
}

// M * 10^e in extended precision by the octal digits of |e|, each product
// rounded to 64 bits, then rounded once to binary64. Sets `overflow` instead
// when the extended magnitude reaches the largest binary64 value.
// With 10^17 <= M < 10^18 and -346 <= e <= 314 every partial product lies
// between 10^-329 and 10^332, far inside the normal extended range, so each
// product is rounded only to its 64-bit significand.
double scale_to_double(std::uint64_t m, int e, bool& overflow) {
  // exact: m < 10^18 < 2^63
  detail::Extended x(static_cast<std::int64_t>(m));

  detail::ExtendedWindow window(x);
  x = detail::multiply_by_power_of_ten(x, e);
  double result = 0.0;
  overflow = x >= detail::Extended(DBL_MAX);
  if (!overflow) result = x.to_double();
  window.leave(result);
  return result;
}

// A free-form integer value, converted character by character as it is
// read, so that a value text of any length needs no buffer.
class IntegerScanner {
 public:
  // Takes one character of the value text. The first fault found stays.
  void add(int c) {
    if (error_ != 0) return;
    switch (phase_) {
      case Phase::start:
        if (is_sign(c)) {
          negative_ = c == '-';
          phase_ = Phase::decimal;
          return;
        }
        [[fallthrough]];
      case Phase::decimal:
        if (is_digit(c)) {
          if (decimal_ <= kDecimalDigitsCap) {
            decimal_ = decimal_ * 10 + static_cast<std::uint64_t>(c - '0');
          }
          phase_ = Phase::decimal;
        } else if (c == '#') {
          start_radix_digits();
        } else {
          error_ = code::kIntegerInvalid;
        }
        return;
      case Phase::radix_digits:
        if (c == '#') {
          error_ = code::kSecondHash;
          return;
        }
        add_radix_digit(c);
        return;
    }
  }

  detail::IntegerResult finish() const {
    if (error_ != 0) return {0, error_};
    std::uint32_t bits;
    if (phase_ == Phase::radix_digits) {
      bits = static_cast<std::uint32_t>(radix_value_);
    } else {
      if (decimal_ > kMaxDecimalMagnitude) return {0, code::kIntegerOverflow};
      bits = static_cast<std::uint32_t>(decimal_);
    }
    // Unsigned negation: a radix form may hold the bits of -2^31.
    if (negative_) bits = 0u - bits;
    return {static_cast<std::int32_t>(bits), 0};
  }

 private:
  enum class Phase { start, decimal, radix_digits };

  void start_radix_digits() {
    // The decimal digits read so far are the radix.
    if (decimal_ == 0) {
      radix_ = kDefaultRadix;
    } else if (decimal_ < kMinRadix || decimal_ > kMaxRadix) {
      error_ = code::kBadRadix;
      return;
    } else {
      radix_ = static_cast<std::uint32_t>(decimal_);
    }
    phase_ = Phase::radix_digits;
  }

  void add_radix_digit(int c) {
    std::uint32_t digit;
    if (is_digit(c)) {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'Z') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'z') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
      error_ = code::kIntegerInvalid;
      return;
    }
    if (digit >= radix_) {
      error_ = code::kIntegerInvalid;
      return;
    }
    radix_value_ = radix_value_ * radix_ + digit;
    if (radix_value_ > kUnsigned32Max) error_ = code::kIntegerOverflow;
  }

  Phase phase_ = Phase::start;
  bool negative_ = false;
  std::uint64_t decimal_ = 0;  // saturates above kDecimalDigitsCap
  std::uint32_t radix_ = 0;
  std::uint64_t radix_value_ = 0;  // at most kUnsigned32Max while valid
  int error_ = 0;
};

// Events of the free-form reader besides the bytes 0 to 255.
constexpr int kLineEnd = -2;
constexpr int kInputEnd = -3;

// The console lines of one free-form statement as a stream of usable bytes
// and line ends. A CR ends the usable text of its line.
class LineReader {
 public:
  explicit LineReader(RecordSource& source) : source_(source) {}

  // The next usable byte, kLineEnd once at the end of every line (a last
  // line without LF included), or kInputEnd where a new line would begin.
  int next() {
    const int c = source_.peek();
    if (c == RecordSource::kEnd) return in_line_ ? line_end() : kInputEnd;
    source_.get();
    if (c == kLf) return line_end();
    if (c == kCr) {
      while (source_.peek() != RecordSource::kEnd && source_.get() != kLf) {
      }
      return line_end();
    }
    in_line_ = true;
    return c;
  }

  // Passes the rest of the current line.
  void skip_line() {
    for (int c = next(); c != kLineEnd && c != kInputEnd; c = next()) {
    }
  }

 private:
  // The read has reached the end of a line: the after-read rule applies now,
  // before anything found on that line is converted.
  int line_end() {
    in_line_ = false;
    if (source_.is_console()) source_.after_read();
    return kLineEnd;
  }

  RecordSource& source_;
  bool in_line_ = false;  // a byte of the current line has been taken
};

enum class Separator { blank, comma, slash };

// The field of a number record: " 1 234" -> "1234", "0.5" -> ".5",
// "1,5" -> "1": blanks and leading zeros are dropped, a comma ends the
// field early. Returns its length in `field`.
template <typename Next>
std::size_t collect_number_field(int width,
                                 std::array<char, kNumberFieldMax>& field,
                                 Next next) {
  std::size_t length = 0;
  for (int i = 0; i < width; ++i) {
    const int c = next();
    if (c == RecordSource::kEnd || c == ',') break;
    if (is_blank(c) || (c == '0' && length == 0)) continue;
    field[length++] = static_cast<char>(c);
  }
  return length;
}

// The field of a record's bytes (before its LF), and how many of them the
// byte-by-byte read takes for it.
detail::NumberFieldResult convert_record(std::string_view record,
                                         ReadLayout layout, std::size_t& at) {
  at = 0;
  std::array<char, kNumberFieldMax> field;
  const std::size_t length = collect_number_field(layout.width, field, [&] {
    if (at == record.size() || record[at] == '\r') return RecordSource::kEnd;
    return static_cast<int>(static_cast<unsigned char>(record[at++]));
  });
  return detail::convert_number_field(std::string_view(field.data(), length),
                                      layout.decimals);
}

// A number record read from the bytes the source offers at once, when they
// hold the whole record through its LF: the same field, value and failure
// as the byte-by-byte read. False (nothing taken) otherwise.
bool read_offered_number(RecordSource& source, ReadLayout layout,
                         double& value) {
  const std::string_view bytes = source.plain_bytes();
  const std::size_t lf = bytes.find('\n');
  if (lf == std::string_view::npos) return false;
  std::size_t at = 0;
  const detail::NumberFieldResult result =
      convert_record(bytes.substr(0, lf), layout, at);
  if (result.error != 0) {
    source.take_plain(at);
    fail(source, result.error);
  }
  source.take_plain(lf + 1);
  value = result.value;
  return true;
}

}  // namespace

int read_formatted(RecordSource& source, ReadLayout layout, std::string& text,
                   bool report_end) {
  assert(layout.kind == ReadLayout::Kind::text);
  assert(layout.width >= 1 && layout.width <= kTextFieldMax);
  if (source.is_console()) source.before_read();
  if (source.peek() == RecordSource::kEnd) {
    return end_of_input(source, report_end);
  }

  return reporting_a_late_end(report_end, [&] {
    // The field is held apart so that a failed read leaves the text
    // unchanged.
    std::array<char, kTextFieldMax> field;
    std::size_t taken = 0;
    for (int i = 0; i < layout.width; ++i) {
      const int c = source.peek();
      if (c == RecordSource::kEnd || c == kCr || c == kLf) break;
      field[taken++] = static_cast<char>(source.get());
    }
    finish_record(source);

    const std::size_t kept = std::min(taken, text.size());
    std::copy_n(field.begin(), kept, text.begin());
    std::fill(text.begin() + static_cast<std::ptrdiff_t>(kept), text.end(),
              ' ');
    return kReadOk;
  });
}

int read_formatted(RecordSource& source, ReadLayout layout, double& value,
                   bool report_end) {
  assert(layout.kind == ReadLayout::Kind::exponent);
  assert(layout.width >= 1 && layout.width <= kNumberFieldMax);
  if (source.is_console()) {
    source.before_read();
  } else if (read_offered_number(source, layout, value)) {
    return kReadOk;  // a file's record, whole in its buffer
  }
  if (source.peek() == RecordSource::kEnd) {
    return end_of_input(source, report_end);
  }

  return reporting_a_late_end(report_end, [&] {
    std::array<char, kNumberFieldMax> field;
    const std::size_t length = collect_number_field(layout.width, field, [&] {
      const int c = source.peek();
      if (c == RecordSource::kEnd || c == kCr || c == kLf) {
        return RecordSource::kEnd;
      }
      return source.get();
    });

    const detail::NumberFieldResult result = detail::convert_number_field(
        std::string_view(field.data(), length), layout.decimals);
    if (result.error != 0) fail(source, result.error);
    finish_record(source);
    value = result.value;
    return kReadOk;
  });
}

namespace detail {

NumberFieldResult convert_number_record(std::string_view record,
                                        ReadLayout layout) {
  assert(layout.kind == ReadLayout::Kind::exponent);
  std::size_t at = 0;
  return convert_record(record, layout, at);
}

}  // namespace detail

void read_free_form(RecordSource& source,
                    std::span<std::int32_t* const> variables) {
  if (source.is_console()) source.before_read();
  LineReader in(source);

  Separator last = Separator::comma;
  // A repeat count's remaining uses, with the value (or null) it repeats.
  std::uint32_t repeats_left = 0;
  bool repeat_null = true;
  std::int32_t repeat_value = 0;
  bool slash_seen = false;
  bool ended_by_line_end = false;

  for (std::int32_t* variable : variables) {
    if (repeats_left > 0) {
      --repeats_left;
      if (!repeat_null) *variable = repeat_value;
      continue;
    }
    if (slash_seen) break;

    IntegerScanner text;
    bool text_empty = true;     // no character since the start or the '*'
    bool repeat_given = false;  // a repeat count belongs to this value
    std::uint32_t repeat = 1;
    ended_by_line_end = false;
    for (;;) {
      const int c = in.next();
      const bool started = !text_empty || repeat_given;
      if (c == kInputEnd) fail(source, code::kEndOfInput);
      if (c == kLineEnd) {
        if (!started) continue;  // empty lines are passed over
        last = Separator::blank;
        ended_by_line_end = true;
        break;
      }
      if (is_blank(c)) {
        if (!started) continue;
        last = Separator::blank;
        break;
      }
      if (c == ',') {
        // "2 , 5": the comma joins the blank before it into one separator.
        if (!started && last == Separator::blank) {
          last = Separator::comma;
          continue;
        }
        last = Separator::comma;
        break;
      }
      if (c == '/') {
        last = Separator::slash;
        slash_seen = true;
        break;
      }
      if (c == '*') {
        if (repeat_given) fail(source, code::kSecondRepeat);
        const detail::IntegerResult count = text.finish();
        if (count.error != 0) fail(source, count.error);
        repeat = static_cast<std::uint32_t>(count.value) & kRepeatMask;
        if (repeat == 0) fail(source, code::kZeroRepeat);
        repeat_given = true;
        text = IntegerScanner();
        text_empty = true;
        continue;
      }
      if (text_empty && (c == '\'' || c == '(')) {
        // Read to its end, then refuse it: an integer cannot take it.
        const int closing = c == '\'' ? '\'' : ')';
        for (int d = in.next(); d != closing; d = in.next()) {
          if (d == kInputEnd) fail(source, code::kEndOfInput);
        }
        fail(source, code::kNotAnInteger);
      }
      text.add(c);
      text_empty = false;
    }

    repeat_null = text_empty;
    if (!text_empty) {
      const detail::IntegerResult result = text.finish();
      if (result.error != 0) fail(source, result.error);
      repeat_value = result.value;
      *variable = result.value;
    }
    repeats_left = repeat - 1;
  }

  // Values after the last one needed are ignored with the rest of its line.
  if (!ended_by_line_end) in.skip_line();
}

namespace detail {

NumberFieldResult convert_number_field(std::string_view field_text,
                                       int implied_decimals) {
  const std::size_t n = field_text.size();
  std::size_t i = 0;
  bool negative = false;
  if (i < n && is_sign(field_text[i])) {
    negative = field_text[i] == '-';
    ++i;
  }

  // Mantissa: digits with at most one point anywhere among them.
  std::uint64_t m = 0;
  int kept = 0;  // digits of m
  std::int64_t digits_before_point = 0;
  std::int64_t leading_zeros = 0;  // digits before the first nonzero one
  bool point = false;
  bool any_digit = false;
  bool nonzero = false;
  for (; i < n; ++i) {
    const char c = field_text[i];
    if (is_digit(c)) {
      any_digit = true;
      if (!point) ++digits_before_point;
      if (!nonzero && c == '0') {
        ++leading_zeros;
        continue;
      }
      nonzero = true;
      // Digits after the 18th are ignored, not rounded.
      if (kept < kSignificantDigits) {
        m = m * 10 + static_cast<std::uint64_t>(c - '0');
        ++kept;
      }
    } else if (c == '.') {
      if (!point) {
        point = true;
        continue;
      }
      if (!any_digit) return {0.0, code::kNumberTwoPoints};  // ".."
      break;  // "1.2.3": the second point is left over
    } else {
      break;
    }
  }

  // Exponent: E or D with an optional sign, or a sign alone ("1.5-3").
  std::int64_t exponent = 0;
  if (i < n) {
    if (is_exponent_letter(field_text[i]))
      ++i;
    else if (!is_sign(field_text[i]))
      return {0.0, code::kNumberInvalid};
    bool exponent_negative = false;
    if (i < n && is_sign(field_text[i])) {
      exponent_negative = field_text[i] == '-';
      ++i;
    }
    if (i == n) return {0.0, code::kNumberInvalid};  // "1.5E", "1.5-"
    for (; i < n; ++i) {
      const char c = field_text[i];
      if (!is_digit(c)) return {0.0, code::kNumberInvalid};
      if (exponent < kExponentDigitsCap) exponent = exponent * 10 + (c - '0');
    }
    if (exponent_negative) exponent = -exponent;
  }

  if (!nonzero) return {0.0, 0};  // "-0.0", "-", "E5": +0.0

  for (; kept < kSignificantDigits; ++kept) m *= 10;
  // The point stands p digits after the first nonzero digit (p < 0: before).
  const std::int64_t p = digits_before_point - leading_zeros;
  const std::int64_t decimal_exponent =
      std::clamp(p - kSignificantDigits + exponent -
                     (point ? 0 : static_cast<std::int64_t>(implied_decimals)),
                 kMinDecimalExponent, kMaxDecimalExponent);

  bool overflow = false;
  const double magnitude =
      scale_to_double(m, static_cast<int>(decimal_exponent), overflow);
  if (overflow) return {0.0, code::kNumberOverflow};
  // After the rounding, so that a vanishing negative value is -0.0.
  return {negative ? -magnitude : magnitude, 0};
}

IntegerResult convert_integer_value(std::string_view text) {
  IntegerScanner scanner;
  for (const char c : text) scanner.add(static_cast<unsigned char>(c));
  return scanner.finish();
}

}  // namespace detail

}  // namespace records
