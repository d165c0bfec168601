#include "text/error_line.h"

#include "text/terminal.h"

namespace text {

std::string error_line(std::string_view program, std::string_view file,
                       std::int64_t line, std::string_view message) {
  // A file's name is as untrusted as its content (a name in a shared
  // directory may hold escape sequences or a line end).
  std::string out(file.empty() ? std::string(program) : terminal_text(file));
  if (!file.empty() && line > 0) {
    out += ':';
    out += std::to_string(line);
  }
  out += ": ";
  out += message;
  return out;
}

}  // namespace text
