#include "records/units.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

namespace records {

namespace {

constexpr char kCtrlZ = 26;
constexpr std::string_view kLineEnd = "\r\n";
constexpr mode_t kNewFileMode = 0644;  // rw-r--r--
constexpr std::array<int, 3> kFileModes = {O_RDWR, O_RDONLY, O_WRONLY};
constexpr std::array<int, 1> kReadMode = {O_RDONLY};
constexpr std::array<int, 1> kWriteMode = {O_WRONLY};

int open_error_code(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return code::kFileNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
    case EBUSY:
      return code::kAccessDenied;
    case EEXIST:
      return code::kFileExists;
    case EMFILE:
    case ENFILE:
      return code::kTooManyFiles;
    default:
      return code::kNameInvalid;
  }
}

int write_error_code(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EBADF:
    case EROFS:
      return code::kWriteDenied;
    default:
      return code::kDiskFull;
  }
}

// A channel over a descriptor that the unit owns and closes.
class OwnedFdChannel final : public Channel {
 public:
  explicit OwnedFdChannel(int fd) : channel_(fd) {}
  ~OwnedFdChannel() override { ::close(channel_.fd()); }
  std::ptrdiff_t read(char* buffer, std::size_t n) override {
    return channel_.read(buffer, n);
  }
  int write(const char* buffer, std::size_t n) override {
    return channel_.write(buffer, n);
  }
  bool is_terminal() const override { return channel_.is_terminal(); }

 private:
  FdChannel channel_;
};

bool is_end_byte(unsigned char c) { return c == kCtrlZ || c == 0; }

// The length of a regular file without the Ctrl-Z and NUL bytes that form
// its very end, which are not part of the data.
off_t data_length(int fd, off_t size) {
  std::array<unsigned char, kFileBufferBytes> block;
  off_t end = size;
  while (end > 0) {
    off_t start = std::max<off_t>(0, end - static_cast<off_t>(block.size()));
    auto want = static_cast<std::size_t>(end - start);
    ssize_t got = ::pread(fd, block.data(), want, start);
    if (got != static_cast<ssize_t>(want)) return end;  // read() will report
    for (std::size_t i = want; i > 0; --i) {
      if (!is_end_byte(block[i - 1])) return start + static_cast<off_t>(i);
    }
    end = start;
  }
  return 0;
}

}  // namespace

namespace detail {

// Input through a fixed buffer. Decides where the input ends: at the end of
// the bytes, before trailing Ctrl-Z and NUL bytes, and on the console at a
// line that ends with Ctrl-Z CR LF.
class InputBuffer {
 public:
  InputBuffer(Channel& channel, std::size_t capacity, bool console,
              const std::string& name)
      : channel_(channel),
        data_(new char[capacity]),
        capacity_(capacity),
        console_(console),
        terminal_(console && channel.is_terminal()),
        name_(name) {}

  // Only this many bytes are delivered (a regular file's data length).
  void set_limit(std::uint64_t bytes) {
    limited_ = true;
    remaining_ = bytes;
  }

  int peek() {
    if (ended_) return RecordSource::kEnd;
    if (console_ && line_start_) {
      if (!start_line()) return end();
      line_start_ = false;
    }
    if (begin_ == end_) {
      begin_ = end_ = 0;
      if (!fill()) return end();
    }
    auto c = static_cast<unsigned char>(data_[begin_]);
    if (is_end_byte(c) && only_end_bytes_follow()) return end();
    return c;
  }

  int get() {
    int c = peek();
    if (c != RecordSource::kEnd) {
      ++begin_;
      if (c == '\n') line_start_ = true;
    }
    return c;
  }

 private:
  int end() {
    ended_ = true;
    return RecordSource::kEnd;
  }

  // Reads more after end_. False at the end of the input or when the
  // buffer is full.
  bool fill() {
    if (eof_) return false;
    if (end_ == capacity_) {
      if (begin_ == 0) return false;
      std::memmove(data_.get(), data_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    std::size_t room = capacity_ - end_;
    if (limited_)
      room =
          static_cast<std::size_t>(std::min<std::uint64_t>(room, remaining_));
    if (room == 0) {
      eof_ = true;
      return false;
    }
    std::ptrdiff_t got = channel_.read(data_.get() + end_, room);
    if (got < 0) raise_io_error(code::kReadFailed, Statement::read, name_);
    if (got == 0) {
      eof_ = true;
      return false;
    }
    end_ += static_cast<std::size_t>(got);
    if (limited_) remaining_ -= static_cast<std::uint64_t>(got);
    return true;
  }

  // At a Ctrl-Z or NUL byte: true when nothing but such bytes follow up to
  // the end of the input. A run that fills the whole buffer is taken as
  // ordinary characters.
  bool only_end_bytes_follow() {
    std::size_t offset = 0;
    for (;;) {
      for (; begin_ + offset < end_; ++offset) {
        if (!is_end_byte(static_cast<unsigned char>(data_[begin_ + offset]))) {
          return false;
        }
      }
      // fill() may move the held bytes to the front; offsets stay valid.
      if (!fill()) return eof_;
    }
  }

  // Brings the whole console line into the buffer, as far as it fits, and
  // checks it. False when the input ends here.
  bool start_line() {
    std::size_t scanned = 0;
    for (;;) {
      const char* line = data_.get() + begin_;
      std::size_t held = end_ - begin_;
      const void* lf = std::memchr(line + scanned, '\n', held - scanned);
      if (lf != nullptr) {
        auto length =
            static_cast<std::size_t>(static_cast<const char*>(lf) - line);
        return check_line(line, length);
      }
      if (terminal_ && held > kTerminalLineMax + 1) too_long();
      scanned = held;
      if (!fill()) {
        // A last line without LF is complete; a line longer than the buffer
        // is read in pieces.
        return begin_ < end_ || !eof_;
      }
    }
  }

  // `length` bytes stand before the LF.
  bool check_line(const char* line, std::size_t length) {
    std::size_t text = length;
    if (text > 0 && line[text - 1] == '\r') --text;
    if (terminal_ && text > kTerminalLineMax) too_long();
    bool marker = text < length && text > 0 && line[text - 1] == kCtrlZ;
    // A terminal turns the Enter key into LF alone.
    if (terminal_ && text == length && text > 0 && line[text - 1] == kCtrlZ) {
      marker = true;
    }
    return !marker;
  }

  [[noreturn]] void too_long() {
    raise_io_error(code::kLineTooLong, Statement::read, name_);
  }

  Channel& channel_;
  std::unique_ptr<char[]> data_;
  std::size_t capacity_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool console_;
  bool terminal_;
  bool line_start_ = true;
  bool eof_ = false;
  bool ended_ = false;
  bool limited_ = false;
  std::uint64_t remaining_ = 0;
  const std::string& name_;
};

// Output through a fixed buffer, written out when full or on request.
class OutputBuffer {
 public:
  OutputBuffer(Channel& channel, std::size_t capacity, const std::string& name)
      : channel_(channel),
        data_(new char[capacity]),
        capacity_(capacity),
        name_(name) {}

  void put(std::string_view bytes) {
    while (!bytes.empty()) {
      if (size_ == capacity_) write_out(Statement::write);
      std::size_t take = std::min(bytes.size(), capacity_ - size_);
      std::memcpy(data_.get() + size_, bytes.data(), take);
      size_ += take;
      bytes.remove_prefix(take);
    }
  }

  void write_out(Statement statement) {
    if (size_ == 0) return;
    int result = channel_.write(data_.get(), size_);
    size_ = 0;  // what failed is not offered again
    if (result < 0) raise_io_error(write_error_code(-result), statement, name_);
  }

 private:
  Channel& channel_;
  std::unique_ptr<char[]> data_;
  std::size_t capacity_;
  std::size_t size_ = 0;
  const std::string& name_;
};

}  // namespace detail

Unit::Unit(int number, std::string name, bool console)
    : number_(number), name_(std::move(name)), console_(console) {}

Unit::~Unit() = default;

void Unit::write_record(std::string_view record) {
  if (console_out_alias_ != nullptr) {
    console_out_alias_->write_record(record);
    return;
  }
  if (console_) {
    if (line_open_) output_->put(kLineEnd);
    if (!record.empty()) output_->put(record.substr(1));
    line_open_ = true;
    output_->write_out(Statement::write);
    return;
  }
  if (!writable_) raise_io_error(code::kWriteDenied, Statement::write, name_);
  if (empty_before_first_record_) {
    empty_before_first_record_ = false;
    if (regular_ && ::ftruncate(fd_, 0) != 0) {
      raise_io_error(write_error_code(errno), Statement::write, name_);
    }
  }
  if (!output_) {
    output_ = std::make_unique<detail::OutputBuffer>(*own_channel_,
                                                     kFileBufferBytes, name_);
  }
  output_->put(record);
  output_->put(kLineEnd);
}

int Unit::peek() {
  if (console_in_alias_ != nullptr) return console_in_alias_->peek();
  if (!input_) {
    input_ = std::make_unique<detail::InputBuffer>(
        *own_channel_, kFileBufferBytes, false, name_);
    struct stat st;
    if (regular_ && ::fstat(fd_, &st) == 0) {
      off_t position = ::lseek(fd_, 0, SEEK_CUR);
      if (position >= 0 && position <= st.st_size) {
        input_->set_limit(static_cast<std::uint64_t>(
            data_length(fd_, st.st_size) - position));
      }
    }
  }
  return input_->peek();
}

int Unit::get() {
  if (console_in_alias_ != nullptr) return console_in_alias_->get();
  if (!input_) peek();
  return input_->get();
}

void Unit::before_read() {
  if (console_in_alias_ != nullptr) return console_in_alias_->before_read();
  if (shared_console_ && line_open_) {
    output_->put(kLineEnd);
    output_->write_out(Statement::write);
  }
}

void Unit::after_read() {
  if (console_in_alias_ != nullptr) return console_in_alias_->after_read();
  if (shared_console_) line_open_ = false;
}

void Unit::flush(Statement statement) {
  if (output_) output_->write_out(statement);
}

std::optional<FileIdentity> Unit::file_identity() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

Units::Units(Channel& standard_input, Channel& standard_output,
             std::vector<std::string> arguments)
    : shared_(standard_input.is_terminal() && standard_output.is_terminal()),
      arguments_(std::move(arguments)) {
  const std::string con = "CON";
  if (shared_) {
    console_in_owned_.reset(new Unit(0, con, true));
    Unit& unit = *console_in_owned_;
    unit.shared_console_ = true;
    unit.input_ = std::make_unique<detail::InputBuffer>(
        standard_input, kConsoleBufferBytes, true, unit.name_);
    unit.output_ = std::make_unique<detail::OutputBuffer>(
        standard_output, kConsoleBufferBytes, unit.name_);
    console_in_ = console_out_ = &unit;
  } else {
    console_in_owned_.reset(new Unit(0, con, true));
    console_out_owned_.reset(new Unit(0, con, true));
    console_in_owned_->input_ = std::make_unique<detail::InputBuffer>(
        standard_input, kConsoleBufferBytes, true, console_in_owned_->name_);
    console_out_owned_->output_ = std::make_unique<detail::OutputBuffer>(
        standard_output, kConsoleBufferBytes, console_out_owned_->name_);
    console_in_ = console_in_owned_.get();
    console_out_ = console_out_owned_.get();
  }
}

Units::~Units() = default;

Unit* Units::find(int number) {
  for (auto& unit : open_) {
    if (unit->number() == number) return unit.get();
  }
  return nullptr;
}

Unit& Units::open_unit(int number, std::string_view name_text,
                       OpenStatus status) {
  if (find(number) != nullptr) close_unit(number);
  std::string name(trim_blanks(name_text));
  if (name.empty()) name = ask_file_name(number);

  std::string_view stem = name;
  if (auto point = stem.rfind('.'); point != std::string_view::npos) {
    stem = stem.substr(0, point);
  }
  if (Unit* device = connect_device(number, stem)) return *device;

  // A name with a NUL byte would open some other file.
  if (name.find('\0') != std::string::npos) {
    raise_io_error(code::kNameInvalid, Statement::open, name);
  }

  int fd = -1;
  bool created = false;
  bool writable = true;
  if (status == OpenStatus::may_exist) {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0 &&
        (errno == ENOENT || errno == ENOTDIR)) {
      fd =
          ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                 kNewFileMode);
      if (fd < 0) raise_io_error(open_error_code(errno), Statement::open, name);
      created = true;
    }
  }
  if (fd < 0) {
    // Read-write, else read-only, else write-only: a data file that may only
    // be read is still usable.
    std::span<const int> modes = kFileModes;
    // A pipe carries its bytes one way. Holding both ends, the unit would
    // never see the end of what it reads, and records that nobody reads
    // would vanish at the closing: the data file reads it, the results
    // file writes it.
    struct stat named;
    if (::stat(name.c_str(), &named) == 0 && S_ISFIFO(named.st_mode)) {
      modes = status == OpenStatus::must_exist
                  ? std::span<const int>(kReadMode)
                  : std::span<const int>(kWriteMode);
    }
    int error = 0;
    for (int mode : modes) {
      fd = ::open(name.c_str(), mode | O_CLOEXEC | O_NOCTTY);
      if (fd >= 0) {
        writable = mode != O_RDONLY;
        break;
      }
      error = errno;
    }
    if (fd < 0) raise_io_error(open_error_code(error), Statement::open, name);
  }
  // When a standard stream was closed at the start, the file would take its
  // descriptor, and console records or a report would be written into it.
  if (fd <= STDERR_FILENO) {
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int error = errno;
    ::close(fd);
    if (moved < 0)
      raise_io_error(open_error_code(error), Statement::open, name);
    fd = moved;
  }

  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int error = errno;
    ::close(fd);
    raise_io_error(open_error_code(error), Statement::open, name);
  }
  // A directory opens for reading on this platform; it is not a file.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    raise_io_error(code::kAccessDenied, Statement::open, name);
  }

  std::unique_ptr<Unit> unit(new Unit(number, name, false));
  unit->own_channel_ = std::make_unique<OwnedFdChannel>(fd);
  unit->fd_ = fd;
  unit->writable_ = writable;
  unit->regular_ = S_ISREG(st.st_mode);
  unit->empty_before_first_record_ =
      status == OpenStatus::may_exist && !created;
  open_.push_back(std::move(unit));
  return *open_.back();
}

Unit* Units::connect_device(int number, std::string_view device) {
  // Devices of this platform that the reserved names stand for.
  struct Device {
    std::string_view name;
    const char* path;  // nullptr: the console; "": standard error
  };
  constexpr std::array<Device, 9> kDevices = {{
      {"CON", nullptr},
      {"USER", nullptr},
      {"LINE", nullptr},
      {"ERR", ""},
      {"NUL", "/dev/null"},
      {"PRN", "/dev/lp0"},
      {"LPT1", "/dev/lp0"},
      {"COM1", "/dev/ttyS0"},
      {"AUX", "/dev/ttyS0"},
  }};
  auto found = std::find_if(kDevices.begin(), kDevices.end(),
                            [&](const Device& d) { return d.name == device; });
  if (found == kDevices.end()) return nullptr;

  std::string name(device);
  if (found->path != nullptr && *found->path != '\0') {
    // A report names the device as it was asked for, not the platform path.
    try {
      Unit& unit = open_unit(number, found->path, OpenStatus::must_exist);
      unit.name_ = name;
      return &unit;
    } catch (const IoError& error) {
      raise_io_error(error.code(), Statement::open, name);
    }
  }
  std::unique_ptr<Unit> unit(new Unit(number, name, found->path == nullptr));
  if (found->path == nullptr) {
    unit->console_in_alias_ = console_in_;
    unit->console_out_alias_ = console_out_;
  } else {
    unit->own_channel_ = std::make_unique<FdChannel>(STDERR_FILENO);
    unit->writable_ = true;
  }
  open_.push_back(std::move(unit));
  return open_.back().get();
}

void Units::close_unit(int number) {
  auto it = std::find_if(open_.begin(), open_.end(), [&](const auto& unit) {
    return unit->number() == number;
  });
  if (it == open_.end()) return;
  std::unique_ptr<Unit> unit = std::move(*it);
  open_.erase(it);
  unit->flush(Statement::close);  // the file is closed either way
}

std::optional<IoError> Units::close_all_units() noexcept {
  std::optional<IoError> failure;
  auto attempt = [&](auto&& step) {
    try {
      step();
    } catch (const IoError& error) {
      if (!failure) failure = error;
    }
  };
  for (auto& unit : open_) {
    attempt([&] { unit->flush(Statement::close); });
  }
  open_.clear();
  attempt([&] {
    Unit& console = *console_out_;
    if (console.line_open_) {
      console.line_open_ = false;
      console.output_->put(kLineEnd);
    }
    console.output_->write_out(Statement::close);
  });
  return failure;
}

std::string Units::ask_file_name(int number) {
  if (next_argument_ < arguments_.size()) {
    std::string_view argument = arguments_[next_argument_++];
    argument = trim_blanks(argument.substr(0, kArgumentNameMax));
    if (!argument.empty()) return std::string(argument);
    // A blank argument leads to the prompt.
  }
  Unit& out = *console_out_;
  Unit& in = *console_in_;
  const std::string prompt =
      "File name missing or blank - please enter file name\r\n"
      "UNIT " +
      std::to_string(number) + "? ";
  for (;;) {
    if (out.line_open_) out.output_->put(kLineEnd);  // the flag keeps its value
    out.output_->put(prompt);
    out.output_->write_out(Statement::write);

    std::string reply;
    bool line_seen = false;
    bool text_ended = false;
    for (int c = in.get(); c != RecordSource::kEnd; c = in.get()) {
      line_seen = true;
      if (c == '\n') break;
      if (c == '\r') text_ended = true;
      if (!text_ended && reply.size() < kReplyNameMax)
        reply.push_back(static_cast<char>(c));
    }
    // Without more input the prompt would repeat forever.
    if (!line_seen)
      raise_io_error(code::kEndOfInput, Statement::read, in.name());
    std::string_view name = trim_blanks(reply);
    if (!name.empty()) return std::string(name);
  }
}

std::string_view trim_blanks(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::optional<FileIdentity> identify_file(std::string_view name) {
  std::string path(trim_blanks(name));
  struct stat st;
  if (path.empty() || path.find('\0') != std::string::npos ||
      ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return FileIdentity{st.st_dev, st.st_ino};
}

}  // namespace records
