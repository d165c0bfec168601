#include "records/formatted_output.h"

#include <cassert>
#include <cstdint>
#include <string>

#include "records/decimal_conversion.h"

namespace records {
namespace {

using Kind = LayoutItem::Kind;

std::string asterisks(int width) {
  return std::string(static_cast<std::size_t>(width), '*');
}

// Right-aligns `text` in `width` positions; a text that does not fit gives
// asterisks instead.
std::string right_aligned(const std::string& text, int width) {
  const auto w = static_cast<std::size_t>(width);
  if (text.size() > w) return asterisks(width);
  return std::string(w - text.size(), ' ') + text;
}

std::string fixed_text(DecimalDigits r, int width, int decimals) {
  assert(width >= 1 && decimals >= 0);
  if (r.special != SpecialValue::none) {
    // Never met by this program's values; the text keeps its meaning.
    return right_aligned(r.digits, width);
  }
  int shown = decimals + r.exponent;  // significant digits the field shows
  int before = r.exponent;            // of them before the point
  if (shown < 0) {
    // Too small for the field: no digits and no sign remain.
    round_to_digits(r, shown);
    shown = 0;
    before = -decimals;
  } else if (round_to_digits(r, shown)) {
    ++shown;
    ++before;
  }

  std::string text;
  if (r.negative) text += '-';
  std::size_t next = 0;  // next digit of r.digits; 0 once they are used up
  const auto take_digit = [&] {
    return next < r.digits.size() ? r.digits[next++] : '0';
  };
  for (int i = 0; i < before; ++i) text += take_digit();
  if (before == 0 && shown == 0) text += '0';  // only with no decimals
  text += '.';
  int after = 0;
  for (; after < -before; ++after) text += '0';
  for (; after < decimals; ++after) text += take_digit();
  return right_aligned(text, width);
}

// The position of one statement in its layout. A field with uses left is
// the current field; the group state belongs to the one open group.
class Engine {
 public:
  Engine(RecordSink& sink, const Layout& layout)
      : sink_(sink), items_(layout.items), reversion_(layout.reversion_point) {
    for (std::size_t i = reversion_; i < items_.size(); ++i) {
      if (is_field(items_[i].kind)) has_field_after_reversion_ = true;
    }
  }

  // Moves on to the next field for a waiting value. False when the layout
  // cannot take a value (it has no field to revert to).
  bool advance_to_field() {
    if (uses_left_ > 0) return true;
    for (;;) {
      if (pos_ == items_.size()) {
        // A field after the reversion point is always reached: every group
        // makes at least one pass.
        if (!has_field_after_reversion_) {
          assert(false && "values left but the layout has no field for them");
          return false;
        }
        end_record();
        pos_ = reversion_;
        continue;
      }
      const LayoutItem& item = items_[pos_];
      if (is_field(item.kind)) {
        uses_left_ = item.count;
        return true;
      }
      step(item);
    }
  }

  const LayoutItem& field() const { return items_[pos_]; }

  void put(const std::string& text) {
    record_ += text;
    if (--uses_left_ == 0) ++pos_;
  }

  // The list is exhausted: carries out what stands before the next field or
  // the end of the layout, then ends the current record.
  void finish() {
    if (uses_left_ == 0) {
      while (pos_ < items_.size() && !is_field(items_[pos_].kind)) {
        step(items_[pos_]);
      }
    }
    end_record();
  }

 private:
  static bool is_field(Kind kind) {
    return kind == Kind::integer_field || kind == Kind::fixed_field ||
           kind == Kind::exponent_field || kind == Kind::text_field;
  }

  // Acts on one item that is not a field and moves past it.
  void step(const LayoutItem& item) {
    switch (item.kind) {
      case Kind::literal:
        record_ += item.text;
        break;
      case Kind::record_break:
        end_record();
        break;
      case Kind::group_start:
        group_start_ = pos_;
        passes_left_ = item.count;
        break;
      case Kind::group_end:
        if (--passes_left_ > 0) {
          pos_ = group_start_ + 1;
          return;
        }
        break;
      default:
        assert(false && "fields are not stepped over");
    }
    ++pos_;
  }

  void end_record() {
    sink_.write_record(record_);
    record_.clear();
  }

  RecordSink& sink_;
  const std::vector<LayoutItem>& items_;
  std::size_t reversion_;
  bool has_field_after_reversion_ = false;
  std::size_t pos_ = 0;
  int uses_left_ = 0;
  std::size_t group_start_ = 0;
  int passes_left_ = 0;
  std::string record_;
};

// The text of one value in one field; a value that does not meet a field of
// its kind is a programming error and shows as asterisks.
std::string render(const FormatValue& value, const LayoutItem& field) {
  const int w = field.width;
  const int d = field.decimals;
  switch (field.kind) {
    case Kind::integer_field:
      if (const auto* i = std::get_if<std::int32_t>(&value)) {
        return detail::integer_field(*i, w);
      }
      break;
    case Kind::fixed_field:
      if (const auto* x = std::get_if<double>(&value)) {
        return detail::fixed_field(*x, w, d);
      }
      if (const auto* f = std::get_if<float>(&value)) {
        return detail::fixed_field(*f, w, d);
      }
      break;
    case Kind::text_field:
      if (const auto* s = std::get_if<std::string_view>(&value)) {
        return detail::text_field(*s, w);
      }
      break;
    default:
      break;
  }
  assert(false && "value does not match its field");
  return asterisks(w);
}

}  // namespace

namespace detail {

std::string integer_text(std::int32_t value) {
  // Widened first so that the magnitude of -2147483648 is representable.
  const std::int64_t v = value;
  std::string text = std::to_string(v < 0 ? -v : v);
  if (v < 0) text.insert(text.begin(), '-');
  return text;
}

std::string integer_field(std::int32_t value, int width) {
  assert(width >= 1);
  return right_aligned(integer_text(value), width);
}

std::string fixed_field(double value, int width, int decimals) {
  return fixed_text(convert_to_decimal(value), width, decimals);
}

std::string fixed_field(float value, int width, int decimals) {
  // Whole numbers of up to seven digits (the counts of the results file)
  // are shown digit for digit: their text without the decimal conversion.
  if (decimals == 0 && value >= 0.0f && value < 1e7f &&
      value == static_cast<float>(static_cast<std::int32_t>(value))) {
    return right_aligned(std::to_string(static_cast<std::int32_t>(value)) + '.',
                         width);
  }
  return fixed_text(convert_to_decimal(value), width, decimals);
}

std::string text_field(std::string_view value, int width) {
  assert(width >= 1);
  const auto w = static_cast<std::size_t>(width);
  if (w <= value.size()) return std::string(value.substr(0, w));
  return std::string(w - value.size(), ' ') + std::string(value);
}

}  // namespace detail

void write_formatted(RecordSink& sink, const Layout& layout,
                     std::span<const FormatValue> values) {
  Engine engine(sink, layout);
  for (const FormatValue& value : values) {
    if (!engine.advance_to_field()) break;
    engine.put(render(value, engine.field()));
  }
  engine.finish();
}

}  // namespace records
