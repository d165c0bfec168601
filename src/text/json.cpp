#include "text/json.h"

#include <fmt/format.h>

#include <cmath>

namespace text {

nlohmann::ordered_json json_number(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

std::string json_real(double v) {
  if (!std::isfinite(v)) return "null";
  return fmt::format("{:.17g}", v);
}

std::string json_string(const std::string& s) {
  return json_text(nlohmann::ordered_json(s));
}

std::string json_text(const nlohmann::ordered_json& value, int indent) {
  // The library writes a non-finite number as null already; json_number
  // makes that explicit where a value is built.
  return value.dump(indent, ' ', false,
                    nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace text
