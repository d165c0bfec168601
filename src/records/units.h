// Units: numbered connections to the console and to files.
//
// The console is one shared unit when standard input and standard output are
// both terminals, and otherwise two units (one reading, one writing), both
// named "CON". Console records follow the console line rules: a record's first
// character is a control position and is not shown, and a record is preceded
// by CR LF when the console line is open. File records end with CR LF.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/channel.h"
#include "records/io_error.h"
#include "records/record_io.h"

namespace io {
class OutputFile;
}  // namespace io

namespace records {

inline constexpr std::size_t kFileBufferBytes = 1024;
// The largest regular file that is read into one buffer.
inline constexpr std::size_t kWholeFileBytes = std::size_t{1} << 20;
inline constexpr std::size_t kConsoleBufferBytes = 132;
// Longest line a terminal may deliver before its line end.
inline constexpr std::size_t kTerminalLineMax = 130;
// Characters of the first command-line argument taken as a file name.
inline constexpr std::size_t kArgumentNameMax = 80;
// Characters of a reply to the blank-name prompt.
inline constexpr std::size_t kReplyNameMax = 79;

enum class OpenStatus { must_exist, may_exist };

// Device and inode of an open file, to tell whether two names are one file.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

namespace detail {
class InputBuffer;
class OutputBuffer;
}  // namespace detail

class Unit final : public RecordSink, public RecordSource {
 public:
  ~Unit() override;
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;

  // 0 for the console.
  int number() const { return number_; }
  const std::string& name() const override { return name_; }
  bool is_console() const override { return console_; }

  void write_record(std::string_view record) override;
  int peek() override;
  int get() override;
  std::string_view plain_bytes() override;
  void take_plain(std::size_t n) override;
  void before_read() override;
  void after_read() override;
  void before_failure() override;

  // Writes out what the output buffer holds; a failure ends the run with a
  // report of `statement`.
  void flush(Statement statement = Statement::write);

  // The console line flag of a console writing unit (shared with reading
  // when there is one console unit).
  bool console_line_open() const { return line_open_; }

  // Set for a unit connected to a file (not to the console or a device).
  std::optional<FileIdentity> file_identity() const;

 private:
  friend class Units;
  Unit(int number, std::string name, bool console);
  // Writes out the buffer and closes the file; a results file's temporary
  // file then takes its place. A failure ends the run with a CLOSE report.
  void close_file();
  // Closes the file after a failure: a results file's temporary file is
  // removed, so the previous results file stays as it was.
  void close_after_failure();

  int number_;
  std::string name_;
  bool console_;
  bool line_open_ = false;
  // Console reading unit of a shared console: reads touch the line flag.
  bool shared_console_ = false;
  int fd_ = -1;  // owned, file units only
  bool writable_ = false;
  bool regular_ = false;
  bool empty_before_first_record_ = false;
  // A unit that stands for the console (device names CON, USER, LINE).
  Unit* console_in_alias_ = nullptr;
  Unit* console_out_alias_ = nullptr;
  std::unique_ptr<Channel> own_channel_;
  std::unique_ptr<detail::InputBuffer> input_;
  std::unique_ptr<detail::OutputBuffer> output_;
  std::unique_ptr<io::OutputFile> results_;  // status may_exist
};

class Units {
 public:
  // `arguments` are the command-line arguments after the program name.
  Units(Channel& standard_input, Channel& standard_output,
        std::vector<std::string> arguments);
  ~Units();

  bool shared_console() const { return shared_; }
  Unit& console_in() { return *console_in_; }
  Unit& console_out() { return *console_out_; }

  // Connects `number` to the file named by `name_text` (leading and trailing
  // blanks removed; a blank name is asked for). Failures end the run with an
  // OPEN report.
  Unit& open_unit(int number, std::string_view name_text, OpenStatus status);

  // Writes out the buffer, closes and keeps the file. Unknown numbers are
  // ignored. A failure (a failing close() included) ends the run with a
  // CLOSE report.
  void close_unit(int number);

  // Closes every file unit in the order of opening, then ends an open
  // console line. A results file still being written is abandoned: its
  // previous content stays. Never throws; returns the first failure.
  std::optional<IoError> close_all_units() noexcept;

  // A name for a blank-name open: the next command-line argument, or a reply
  // to the "UNIT n? " prompt. Ends the run with F6501 when standard input has
  // ended, since the prompt would otherwise repeat forever.
  std::string ask_file_name(int number);

  Unit* find(int number);

 private:
  Unit* connect_device(int number, std::string_view device);

  bool shared_;
  std::unique_ptr<Unit> console_in_owned_;
  std::unique_ptr<Unit> console_out_owned_;
  Unit* console_in_;
  Unit* console_out_;
  std::vector<std::string> arguments_;
  std::size_t next_argument_ = 0;
  std::vector<std::unique_ptr<Unit>> open_;  // in the order of opening
};

// `text` without its leading and trailing blanks (only ' ' counts).
std::string_view trim_blanks(std::string_view text);

// A results file name that is a symbolic link to a file that does not
// exist: ends the run with the OPEN report that its opening would give (its
// directory missing or closed to writing, a loop of links), so that this is
// known before any work. Does nothing for any other name.
void check_results_link(std::string_view name_text);

// The identity of the file a name refers to, without opening or creating it.
std::optional<FileIdentity> identify_file(std::string_view name);

}  // namespace records
