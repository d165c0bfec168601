// corrsum-count's series reader on arbitrary bytes: every input gives
// values (each finite) or one error with a one-line message that shows no
// control byte; each warning is one such line too.
//
// Input: a column byte (0: none asked for, else 1 to 3), then the bytes of
// the series.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "count/error.h"
#include "count/series_reader.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "count_series_fuzzer: %s\n", what);
  std::abort();
}

void check_line(const std::string& text) {
  if (text.find('\n') != std::string::npos) fail("a message of two lines");
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) fail("a raw control byte in a message");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1) return 0;
  const std::int32_t column = 1 + data[0] % 4;
  std::istringstream in(
      std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  try {
    // Column 0: none asked for (a table of several numbers is refused).
    count::ColumnRequest request;
    request.number = column - 1;
    const count::Series series = count::read_series(in, "f.dat", request);
    if (series.values.empty()) fail("no values and no error");
    for (const double v : series.values) {
      if (!std::isfinite(v)) fail("a value that is not finite");
    }
    for (const count::ReadWarning& w : series.warnings) check_line(w.text);
  } catch (const count::Error& e) {
    if (e.message.empty()) fail("an error without a message");
    check_line(e.message);
    return 0;
  }
  return 0;
}
