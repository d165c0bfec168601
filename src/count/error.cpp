#include "count/error.h"

#include "text/error_line.h"

namespace count {

void report_error(const Error& error, std::ostream& err) {
  err << text::error_line("corrsum-count", error.file, error.line,
                          error.message)
      << "\n";
}

}  // namespace count
