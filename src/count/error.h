// The one error type of corrsum-count. Whatever ends a run (a bad option, a
// bad value, an unreadable input, an unwritable output, a series the levels
// cannot scale) is thrown as an Error and reported in one place, run(), as
//   FILE:LINE: message      (or FILE: message when there is no line)
// with exit status kExitError.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace count {

inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 2;

struct Error {
  std::string file;       // empty: the message is about the program itself
  std::int64_t line = 0;  // 0: no line
  std::string message;
};

// The errors of a count that an engine::MathError ended, for file `name`:
//   distance_overflow("x.dat", "dimension 3") -> "values too large: a squared
//   distance overflows binary64 (dimension 3)"
//   norm_overflow("x.dat", 3) -> "values too large: a squared vector norm
//   overflows (dimension 3)"
Error distance_overflow(const std::string& name, const std::string& where);
Error norm_overflow(const std::string& name, std::int32_t m);

// Writes the one line that tells the user what went wrong.
//   report_error({"a.dat", 3, "not a number: 'x'"}, err) -> "a.dat:3: not a
//   number: 'x'\n"
void report_error(const Error& error, std::ostream& err);

}  // namespace count
