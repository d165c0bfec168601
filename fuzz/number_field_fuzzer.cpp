// Arbitrary bytes as data file records read with (E17.8), checked against
// the field rules applied by hand, and arbitrary field texts converted
// directly. Every record must give a value or a READ error of the number
// field, and the read must stop right after the record's LF.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "records/io_error.h"
#include "records/record_input.h"

namespace {

constexpr std::size_t kFieldWidth = 17;
constexpr int kImpliedDecimals = 8;

// The bytes of a data file whose end is already decided, as a file unit
// delivers them.
class BytesSource final : public records::RecordSource {
 public:
  explicit BytesSource(std::string_view bytes) : bytes_(bytes) {}

  int peek() override {
    return pos_ < bytes_.size() ? static_cast<unsigned char>(bytes_[pos_])
                                : kEnd;
  }
  int get() override {
    int c = peek();
    if (c != kEnd) ++pos_;
    return c;
  }
  void before_read() override {}
  void after_read() override {}
  bool is_console() const override { return false; }
  const std::string& name() const override { return name_; }

  std::size_t position() const { return pos_; }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
  std::string name_ = "fuzz.dat";
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "number_field_fuzzer: %s\n", what);
  std::abort();
}

bool is_field_error(int code) {
  return code == records::code::kNumberTwoPoints ||
         code == records::code::kNumberInvalid ||
         code == records::code::kNumberOverflow;
}

bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The field text of the record at `at`, collected by the rules of the data
// file format, and the position of the record's next record.
struct Collected {
  std::string text;
  std::size_t next_record;
};

Collected collect(std::string_view bytes, std::size_t at) {
  Collected result;
  std::size_t i = at;
  for (std::size_t examined = 0; examined < kFieldWidth && i < bytes.size();
       ++examined) {
    char c = bytes[i];
    if (c == '\r' || c == '\n') break;
    ++i;
    if (c == ',') break;
    if (c == ' ' || c == '\t') continue;
    if (c == '0' && result.text.empty()) continue;
    result.text.push_back(c);
  }
  std::size_t lf = bytes.find('\n', i);
  result.next_record = lf == std::string_view::npos ? bytes.size() : lf + 1;
  return result;
}

void check_conversion(std::string_view text,
                      const records::detail::NumberFieldResult& r) {
  if (r.error != 0) {
    if (!is_field_error(r.error))
      fail("conversion gave an error code of no number field");
    return;
  }
  if (!std::isfinite(r.value))
    fail("conversion gave a value that is not finite");
  bool nonzero_digit = false;
  for (char c : text) {
    // Digits of the exponent may stand here too; only a nonzero value needs
    // one.
    if (c >= '1' && c <= '9') nonzero_digit = true;
  }
  if (!nonzero_digit && r.value != 0.0) fail("a value without a nonzero digit");
}

void read_records(std::string_view bytes) {
  BytesSource source(bytes);
  while (true) {
    std::size_t at = source.position();
    double value = -7.25;  // left unchanged at the end
    int status = 0;
    int error = 0;
    try {
      status =
          records::read_formatted(source, records::kValueLayout, value, true);
    } catch (const records::IoError& e) {
      error = e.code();
      if (e.statement() != records::Statement::read ||
          e.unit_name() != "fuzz.dat") {
        fail("a READ error with the wrong tag or unit name");
      }
    }
    if (at == bytes.size()) {
      if (error != 0 || status != records::kReadEnd || value != -7.25) {
        fail("the end of the records was not reported as the end");
      }
      return;
    }
    if (status == records::kReadEnd)
      fail("the end reported before the last record");

    Collected expected = collect(bytes, at);
    records::detail::NumberFieldResult direct =
        records::detail::convert_number_field(expected.text, kImpliedDecimals);
    check_conversion(expected.text, direct);
    if (error != direct.error)
      fail("read and direct conversion disagree on the error");
    if (error != 0) return;  // the run would end here
    if (!same_bits(value, direct.value))
      fail("read and direct conversion disagree");
    if (source.position() != expected.next_record)
      fail("the read did not end at the LF");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  read_records(bytes);

  // The same bytes as one field text, with and without implied decimals.
  std::string_view text = bytes.substr(0, kFieldWidth);
  for (int decimals : {kImpliedDecimals, 0}) {
    check_conversion(text,
                     records::detail::convert_number_field(text, decimals));
  }
  return 0;
}
