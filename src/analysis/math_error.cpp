#include "analysis/math_error.h"

namespace analysis {

namespace {

const char* first_line(MathError::Kind kind) {
  return kind == MathError::Kind::log_of_zero ? "run-time error M6202: MATH"
                                              : "run-time error M6104: MATH";
}

}  // namespace

MathError::MathError(Kind kind)
    : std::runtime_error(first_line(kind)), kind_(kind) {}

std::string MathError::report() const {
  std::string text = "\r\n";
  text += first_line(kind_);
  text += "\r\n";
  text += kind_ == Kind::log_of_zero ? "- log: SING error"
                                     : "- floating-point error: overflow";
  text += "\r\n";
  return text;
}

// A floating-point exception reports 128 plus its number (M6104: 4).
int MathError::exit_status() const {
  return kind_ == Kind::log_of_zero ? 1 : 132;
}

}  // namespace analysis
