#include "analysis/math_error.h"

namespace analysis {

std::string math_error_report(MathErrorKind kind) {
  const bool log = kind == MathErrorKind::log_of_zero;
  std::string text = "\r\n";
  text += log ? "run-time error M6202: MATH" : "run-time error M6104: MATH";
  text += "\r\n";
  text += log ? "- log: SING error" : "- floating-point error: overflow";
  text += "\r\n";
  return text;
}

// A floating-point exception reports 128 plus its number (M6104: 4).
int math_error_status(MathErrorKind kind) {
  return kind == MathErrorKind::log_of_zero ? 1 : 132;
}

}  // namespace analysis
