#include "records/free_output.h"

#include <cassert>
#include <cstdlib>
#include <string>

#include "records/decimal_conversion.h"
#include "records/formatted_output.h"

namespace records {
namespace {

constexpr int kIntegerColumns = 11;
constexpr int kRealColumns = 24;
// Columns of a record after its first blank: a record holds at most 80
// characters.
constexpr int kRecordColumns = 79;
// Digits after the point in both real forms; the fixed form shows
// e + kFractionDigits digits, the exponent form 1 + kFractionDigits.
constexpr int kFractionDigits = 15;
// A special text is padded with points to the width of the exponent form.
constexpr std::size_t kSpecialTextLength = 22;
// Fixed form covers 16-digit forms from 1 up to, not including, 10^7.
constexpr int kFixedExponentMin = 1;
constexpr int kFixedExponentMax = 7;

// Writes the records of one statement. Pending blanks are owed in front of
// the next characters and written only together with them.
class FreeWriter {
 public:
  explicit FreeWriter(RecordSink& sink) : sink_(sink) {}

  void text(std::string_view text) {
    separator_due_ = false;
    // A text that does not fit (exactly filling counts) is split; its rest
    // continues in a new record after that record's first blank.
    while (static_cast<int>(text.size()) >= columns_left_) {
      const auto head = static_cast<std::size_t>(columns_left_);
      append(text.substr(0, head));
      end_record();
      text.remove_prefix(head);
      if (text.empty()) return;
    }
    append(text);
    columns_left_ -= static_cast<int>(text.size());
  }

  void number(const std::string& text, int columns) {
    if (separator_due_) ++columns;
    separator_due_ = true;
    pending_blanks_ += columns - static_cast<int>(text.size());
    if (columns >= columns_left_) {
      // The item moves to a new record with its separator and fill blanks;
      // that new record gets no blank of its own.
      sink_.write_record(record_);
      record_.clear();
      columns_left_ = kRecordColumns;
    }
    append(text);
    columns_left_ -= columns;
  }

  void finish() { sink_.write_record(record_); }

 private:
  void append(std::string_view characters) {
    record_.append(static_cast<std::size_t>(pending_blanks_), ' ');
    pending_blanks_ = 0;
    record_ += characters;
  }

  // Ends the record and begins one that starts with its own blank.
  void end_record() {
    sink_.write_record(record_);
    record_.clear();
    pending_blanks_ = 1;
    columns_left_ = kRecordColumns;
  }

  RecordSink& sink_;
  std::string record_;
  int pending_blanks_ = 1;
  int columns_left_ = kRecordColumns;
  bool separator_due_ = false;
};

}  // namespace

namespace detail {

std::string real_item_text(double value) {
  const DecimalDigits r = convert_to_decimal(value);
  if (r.special != SpecialValue::none) {
    std::string text = r.digits;
    if (text.size() < kSpecialTextLength) text.resize(kSpecialTextLength, '.');
    return text;
  }
  std::size_t next = 0;  // digits beyond the string show as 0
  const auto take_digit = [&] {
    return next < r.digits.size() ? r.digits[next++] : '0';
  };
  std::string text;
  if (r.negative) text += '-';
  const int e = r.exponent;
  const bool fixed = e >= kFixedExponentMin && e <= kFixedExponentMax;
  const int before = fixed ? e : 1;
  for (int i = 0; i < before; ++i) text += take_digit();
  text += '.';
  for (int i = 0; i < kFractionDigits; ++i) text += take_digit();
  if (!fixed) {
    // Zero has exponent 0 and shows E+000.
    const bool zero = r.digits == "0";
    const int shown = zero ? 0 : e - 1;
    text += 'E';
    text += shown < 0 ? '-' : '+';
    // Finite binary64 exponents lie within -324 to 308: three digits.
    int magnitude = std::abs(shown);
    assert(magnitude < 1000);
    for (int unit = 100; unit > 0; unit /= 10) {
      text += static_cast<char>('0' + magnitude / unit);
      magnitude %= unit;
    }
  }
  return text;
}

}  // namespace detail

void write_free_form(RecordSink& sink, std::span<const FreeItem> items) {
  FreeWriter writer(sink);
  for (const FreeItem& item : items) {
    if (const auto* s = std::get_if<std::string_view>(&item)) {
      writer.text(*s);
    } else if (const auto* i = std::get_if<std::int32_t>(&item)) {
      writer.number(detail::integer_text(*i), kIntegerColumns);
    } else {
      writer.number(detail::real_item_text(std::get<double>(item)),
                    kRealColumns);
    }
  }
  writer.finish();
}

}  // namespace records
