// Record input: the (A20) name read, the (E17.8) data value read and the
// free-form integer read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "records/record_io.h"

namespace records {

inline constexpr int kReadOk = 0;
inline constexpr int kReadEnd = -1;

struct ReadLayout {
  enum class Kind { text, exponent };
  Kind kind;
  int width;
  int decimals;
};
inline constexpr ReadLayout kNameLayout{ReadLayout::Kind::text, 20,
                                        0};  // (A20)
inline constexpr ReadLayout kValueLayout{ReadLayout::Kind::exponent, 17,
                                         8};  // (E17.8)

// (A20) into a blank-padded text (its size is kept; 24 for fname).
// Returns kReadOk; with report_end false the end of input ends the run.
int read_formatted(RecordSource& source, ReadLayout layout, std::string& text,
                   bool report_end);
// (E17.8) into one binary64 value. Returns kReadOk, or kReadEnd (value left
// unchanged) when report_end is true and the input ended before the record.
int read_formatted(RecordSource& source, ReadLayout layout, double& value,
                   bool report_end);

// One free-form statement into one or two integers. Null values leave a
// variable unchanged. A value is converted as it is read, so a value text of
// any length (a redirected line may be longer than a console line) is taken
// whole: "0000...0007" is 7, a long run of digits overflows.
void read_free_form(RecordSource& source,
                    std::span<std::int32_t* const> variables);
inline void read_free_form(RecordSource& source, std::int32_t& a) {
  std::int32_t* vars[] = {&a};
  read_free_form(source, vars);
}
inline void read_free_form(RecordSource& source, std::int32_t& a,
                           std::int32_t& b) {
  std::int32_t* vars[] = {&a, &b};
  read_free_form(source, vars);
}

namespace detail {

// A parse outcome: the value, or the error code that ends the run (0: none).
struct NumberFieldResult {
  double value;
  int error;
};
// The value of a collected field text (blanks, leading zeros and the comma
// already handled), with `implied_decimals` for a text without a point:
// ("1.5", 8) -> 1.5, ("15", 8) -> 1.5e-7, ("1.5-3", 8) -> 0.0015,
// ("..", 8) -> error 6102, ("1E400", 8) -> error 6104. The value is that of a
// fixed chain of extended-precision products, which for rare inputs is one
// unit away from the correctly rounded binary64 value.
NumberFieldResult convert_number_field(std::string_view field_text,
                                       int implied_decimals);
// The number record of a file, its bytes before the LF, as read_formatted
// reads it: the field collected from the first layout.width bytes (to a
// CR at most), then converted.
NumberFieldResult convert_number_record(std::string_view record,
                                        ReadLayout layout);

struct IntegerResult {
  std::int32_t value;
  int error;
};
// A free-form integer value text: "7" -> 7, "-3" -> -3, "#1F" -> 31,
// "2#101" -> 5, "3.5" -> error 6101, "-2147483648" -> error 6100.
IntegerResult convert_integer_value(std::string_view text);

}  // namespace detail

}  // namespace records
