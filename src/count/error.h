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

// Writes the one line that tells the user what went wrong.
//   report_error({"a.dat", 3, "not a number: 'x'"}, err) -> "a.dat:3: not a
//   number: 'x'\n"
void report_error(const Error& error, std::ostream& err);

}  // namespace count
