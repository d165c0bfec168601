#include "count/error.h"

#include "text/error_line.h"

namespace count {

Error distance_overflow(const std::string& name, const std::string& where) {
  return Error{name, 0,
               "values too large: a squared distance overflows binary64 (" +
                   where + ")"};
}

Error norm_overflow(const std::string& name, std::int32_t m) {
  return Error{name, 0,
               "values too large: a squared vector norm overflows (dimension " +
                   std::to_string(m) + ")"};
}

void report_error(const Error& error, std::ostream& err) {
  err << text::error_line("corrsum-count", error.file, error.line,
                          error.message)
      << "\n";
}

}  // namespace count
