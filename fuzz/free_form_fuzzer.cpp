// Arbitrary console bytes through the console units, read by free-form
// statements of one and two integers until the input ends. Every statement
// must take a value, a null or a slash, or end the run with a READ report
// of the console; none may stop taking input.
//
// Input: one byte of settings, then the console bytes.
//   bit 0     standard input and output are terminals (one shared unit)
//   bits 1-3  bytes per read of redirected input (0: as many as asked for)
//   bits 4-7  which statements take two integers (a repeating pattern)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "records/channel.h"
#include "records/io_error.h"
#include "records/record_input.h"
#include "records/units.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "free_form_fuzzer: %s\n", what);
  std::abort();
}

bool is_read_error(int code) {
  namespace c = records::code;
  switch (code) {
    case c::kIntegerOverflow:
    case c::kIntegerInvalid:
    case c::kSecondHash:
    case c::kBadRadix:
    case c::kLineTooLong:
    case c::kEndOfInput:
    case c::kZeroRepeat:
    case c::kSecondRepeat:
    case c::kNotAnInteger:
      return true;
    default:
      return false;
  }
}

// A decimal text alone must give its value or overflow.
void check_decimal(std::string_view text) {
  std::size_t sign =
      !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  std::string_view digits = text.substr(sign);
  if (digits.empty() || digits.size() > 18 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return;
  }
  long long expected = std::strtoll(std::string(text).c_str(), nullptr, 10);
  records::detail::IntegerResult r =
      records::detail::convert_integer_value(text);
  bool in_range = expected >= -2147483647LL && expected <= 2147483647LL;
  if (in_range && (r.error != 0 || r.value != expected))
    fail("a decimal integer misread");
  if (!in_range && r.error != records::code::kIntegerOverflow)
    fail("overflow not reported");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t settings = data[0];
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool terminal = (settings & 1) != 0;

  records::MemoryChannel in(input, terminal);
  records::MemoryChannel out({}, terminal);
  in.set_read_piece((settings >> 1) & 7);
  records::Units units(in, out, {});

  // Every statement takes at least one byte, so this many always suffice.
  const std::size_t most_statements = input.size() + 2;
  std::int32_t a = 0;
  std::int32_t b = 0;
  bool ended = false;
  for (std::size_t statement = 0; statement < most_statements; ++statement) {
    try {
      if ((settings >> (4 + statement % 4)) & 1) {
        records::read_free_form(units.console_in(), a, b);
      } else {
        records::read_free_form(units.console_in(), a);
      }
      // A record between reads, so that the line rules come into play.
      if (statement % 3 == 2) units.console_out().write_record(" x");
    } catch (const records::IoError& e) {
      if (!is_read_error(e.code()))
        fail("an error code that no free-form read raises");
      if (e.statement() != records::Statement::read || e.unit_name() != "CON") {
        fail("a report of the wrong statement or unit");
      }
      ended = true;
      break;
    }
  }
  if (!ended) fail("the statements kept going without taking input");
  if (units.close_all_units().has_value()) fail("closing the console failed");

  check_decimal(
      std::string_view(input).substr(0, input.find_first_of(" \t\r\n,/*")));
  return 0;
}
