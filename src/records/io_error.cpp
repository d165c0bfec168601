#include "records/io_error.h"

#include <string>

namespace records {

namespace {

std::string first_line(int code, Statement statement,
                       const std::string& unit_name) {
  std::string line = "run-time error F" + std::to_string(code);
  line += statement_tag(statement);
  line += unit_name;
  line += ')';
  return line;
}

}  // namespace

IoError::IoError(int code, Statement statement, std::string unit_name)
    : std::runtime_error(first_line(code, statement, unit_name)),
      code_(code),
      statement_(statement),
      unit_name_(std::move(unit_name)) {}

std::string IoError::report() const {
  std::string text = "\r\n";
  text += first_line(code_, statement_, unit_name_);
  text += "\r\n";
  std::string_view message = io_error_message(code_);
  if (!message.empty()) {
    text += "- ";
    text += message;
  }
  text += "\r\n";
  return text;
}

std::string_view statement_tag(Statement statement) {
  switch (statement) {
    case Statement::open:
      return ": OPEN(";
    case Statement::read:
      return ": READ(";
    case Statement::write:
      return ": WRITE(";
    case Statement::close:
      return ": CLOSE(";
  }
  return ": ?(";
}

std::string_view io_error_message(int error_code) {
  switch (error_code) {
    case code::kIntegerOverflow:
      return "integer overflow";
    case code::kIntegerInvalid:
      return "invalid integer";
    case code::kNumberTwoPoints:
      return "invalid number: more than one decimal point";
    case code::kNumberInvalid:
      return "invalid real";
    case code::kNumberOverflow:
      return "real value overflows";
    case code::kSecondHash:
      return "more than one radix sign in an integer";
    case code::kBadRadix:
      return "radix must be from 2 to 36";
    case code::kLineTooLong:
      return "console line longer than 130 characters";
    case code::kNameInvalid:
      return "invalid file name or request";
    case code::kAccessDenied:
      return "access denied";
    case code::kFileExists:
      return "file already exists";
    case code::kFileNotFound:
      return "file not found";
    case code::kTooManyFiles:
      return "too many open files";
    case code::kWriteDenied:
      return "write permission denied";
    case code::kDiskFull:
      return "no space left on device";
    case code::kReadFailed:
      return "read error";
    case code::kEndOfInput:
      return "end of file encountered";
    case code::kZeroRepeat:
      return "zero repetition factor";
    case code::kSecondRepeat:
      return "multiple repetition factors";
    case code::kNotAnInteger:
      return "type mismatch: integer expected";
    default:
      return {};
  }
}

void raise_io_error(int code, Statement statement, std::string_view unit_name) {
  throw IoError(code, statement, std::string(unit_name));
}

}  // namespace records
