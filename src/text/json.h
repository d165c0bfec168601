#pragma once

// The one way the programs and the module write JSON.
//
// Number policy: JSON has no infinity or NaN, so every non-finite number is
// written as null, wherever it occurs (a slope from C = 0, a ratio of nothing).
// A finite number keeps every bit: it reads back as the same binary64.

#include <nlohmann/json.hpp>
#include <string>

namespace text {

// v as a JSON value: the number, or null when v is not finite.
nlohmann::ordered_json json_number(double v);

// v as JSON text for a hand-laid document: "%.17g", or "null" when v is not
// finite.
std::string json_real(double v);

// s as a JSON string; bytes that are not UTF-8 become U+FFFD, so a file name
// with a stray byte cannot end the run.
std::string json_string(const std::string& s);

// value as JSON text, on one line (indent < 0) or indented by `indent`
// spaces, with the number policy above and strings as json_string.
std::string json_text(const nlohmann::ordered_json& value, int indent = -1);

}  // namespace text
