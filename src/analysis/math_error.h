// Arithmetic failures of the computation. They end the run: main() writes
// the report to standard error and exits with the failure's status.
#pragma once

#include <stdexcept>
#include <string>

namespace analysis {

class MathError : public std::runtime_error {
 public:
  enum class Kind {
    log_of_zero,  // "M6202", "- log: SING error", status 1
    overflow,     // "M6104", "- floating-point error: overflow", status 132
  };

  explicit MathError(Kind kind);

  Kind kind() const { return kind_; }
  // "\r\nrun-time error M6202: MATH\r\n- log: SING error\r\n"
  std::string report() const;
  int exit_status() const;

 private:
  Kind kind_;
};

}  // namespace analysis
