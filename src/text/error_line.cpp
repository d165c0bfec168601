#include "text/error_line.h"

namespace text {

std::string error_line(std::string_view program, std::string_view file,
                       std::int64_t line, std::string_view message) {
  std::string out(file.empty() ? program : file);
  if (!file.empty() && line > 0) {
    out += ':';
    out += std::to_string(line);
  }
  out += ": ";
  out += message;
  return out;
}

}  // namespace text
