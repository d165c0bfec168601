// Free-form write statements: the layout follows from the items.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "records/record_io.h"

namespace records {

// A text (written with all its characters), a 32-bit integer (11 columns) or
// a binary64 value (24 columns).
using FreeItem = std::variant<std::string_view, std::int32_t, double>;

// One free-form write statement: one or more records of at most 80
// characters, each beginning with a blank.
void write_free_form(RecordSink& sink, std::span<const FreeItem> items);
inline void write_free_form(RecordSink& sink,
                            std::initializer_list<FreeItem> items) {
  write_free_form(sink, std::span<const FreeItem>(items.begin(), items.size()));
}

namespace detail {
// Item texts without their fill: "1.000000000000000", "-2.500000000000000",
// "1.000000000000000E-003", "1#INF.................".
std::string real_item_text(double value);
}  // namespace detail

}  // namespace records
