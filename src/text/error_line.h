// The one form of every program's error report: one line, naming the file
// and line where there are some.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// "FILE:LINE: message", "FILE: message" without a line (line 0), or
// "PROGRAM: message" without a file; no line end.
//   error_line("corrsum-count", "a.dat", 3, "not a number: 'x'")
//     -> "a.dat:3: not a number: 'x'"
//   error_line("corrsum-d2", "", 0, "no results file named")
//     -> "corrsum-d2: no results file named"
std::string error_line(std::string_view program, std::string_view file,
                       std::int64_t line, std::string_view message);

}  // namespace text
