// Run-time error reports of input and output failures.
//
// Every input or output failure ends the run. Code below main() throws an
// IoError; main() writes its report to standard error, closes every unit and
// exits with status 1.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace records {

// The statement that failed, as the report names it.
enum class Statement { open, read, write, close };

// Error numbers of the reports ("F" and four digits).
namespace code {
inline constexpr int kIntegerOverflow = 6100;
inline constexpr int kIntegerInvalid = 6101;
inline constexpr int kNumberTwoPoints = 6102;
inline constexpr int kNumberInvalid = 6103;
inline constexpr int kNumberOverflow = 6104;
inline constexpr int kSecondHash = 6302;
inline constexpr int kBadRadix = 6303;
inline constexpr int kLineTooLong = 6407;
inline constexpr int kNameInvalid = 6412;
inline constexpr int kAccessDenied = 6414;
inline constexpr int kFileExists = 6415;
inline constexpr int kFileNotFound = 6416;
inline constexpr int kTooManyFiles = 6417;
inline constexpr int kWriteDenied = 6421;
inline constexpr int kDiskFull = 6422;
inline constexpr int kReadFailed = 6500;
inline constexpr int kEndOfInput = 6501;
inline constexpr int kZeroRepeat = 6502;
inline constexpr int kSecondRepeat = 6503;
inline constexpr int kNotAnInteger = 6504;
}  // namespace code

class IoError : public std::runtime_error {
 public:
  IoError(int code, Statement statement, std::string unit_name);

  int code() const { return code_; }
  Statement statement() const { return statement_; }
  const std::string& unit_name() const { return unit_name_; }

  // The whole report as written to standard error, CR LF line ends:
  // "\r\nrun-time error F6416: OPEN(DATA.TXT)\r\n- file not found\r\n".
  std::string report() const;

 private:
  int code_;
  Statement statement_;
  std::string unit_name_;
};

// ": OPEN(", ": READ(", ": WRITE(" or ": CLOSE(".
std::string_view statement_tag(Statement statement);

// The fixed message of a code, or an empty view for a code without one.
std::string_view io_error_message(int code);

// Ends the run with the report of `code`; never returns.
[[noreturn]] void raise_io_error(int code, Statement statement,
                                 std::string_view unit_name);

}  // namespace records
