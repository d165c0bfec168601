// Formatted write statements: a list of values written in a fixed layout.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "records/layout.h"
#include "records/record_io.h"

namespace records {

// One value of a write statement. An integer meets an I field, a double or
// float an F field, a text an A field.
using FormatValue = std::variant<std::int32_t, double, float, std::string_view>;

// One write statement: writes one or more whole records to `sink`.
void write_formatted(RecordSink& sink, const Layout& layout,
                     std::span<const FormatValue> values);
inline void write_formatted(RecordSink& sink, const Layout& layout,
                            std::initializer_list<FormatValue> values) {
  write_formatted(sink, layout,
                  std::span<const FormatValue>(values.begin(), values.size()));
}

namespace detail {
// Field texts, exposed for tests.
std::string integer_text(std::int32_t value);  // -5 -> "-5", never a plus
std::string integer_field(std::int32_t value, int width);        // I5: "    3"
std::string fixed_field(double value, int width, int decimals);  // F10.4
std::string fixed_field(float value, int width, int decimals);   // F10.0
std::string text_field(std::string_view value, int width);       // A3
}  // namespace detail

}  // namespace records
