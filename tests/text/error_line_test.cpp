// The one form of the programs' error lines.
#include "text/error_line.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(ErrorLine, FileLineOrProgram) {
  struct Row {
    const char* file;
    std::int64_t line;
    const char* expected;
  };
  // file      line  expected
  const Row rows[] = {
      {"a.dat", 3, "a.dat:3: not a number: 'x'"},
      {"a.dat", 0, "a.dat: not a number: 'x'"},
      {"", 0, "corrsum-d2: not a number: 'x'"},
      {"", 7, "corrsum-d2: not a number: 'x'"},  // no file, so no line
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(
        text::error_line("corrsum-d2", row.file, row.line, "not a number: 'x'"),
        row.expected);
  }
}

}  // namespace
