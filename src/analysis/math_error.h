// How corrsum reports an arithmetic failure of the engine: main() writes
// the report to standard error and exits with the failure's status.
#pragma once

#include <string>

#include "engine/engine.h"

namespace analysis {

using MathErrorKind = engine::MathError::Kind;

// "\r\nrun-time error M6202: MATH\r\n- log: SING error\r\n" (log of zero) or
// "\r\nrun-time error M6104: MATH\r\n- floating-point error: overflow\r\n".
std::string math_error_report(MathErrorKind kind);
// 1 for the logarithm, 132 for the overflow.
int math_error_status(MathErrorKind kind);

}  // namespace analysis
