#include "count/error.h"

namespace count {

void report_error(const Error& error, std::ostream& err) {
  if (error.file.empty()) {
    err << "corrsum-count: " << error.message << "\n";
  } else if (error.line > 0) {
    err << error.file << ":" << error.line << ": " << error.message << "\n";
  } else {
    err << error.file << ": " << error.message << "\n";
  }
}

}  // namespace count
