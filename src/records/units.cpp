#include "records/units.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "io/output_file.h"

namespace records {

namespace {

constexpr char kCtrlZ = 26;
// Bytes read at a time when a data file's trailing end bytes are sought.
constexpr std::size_t kEndScanBlockBytes = 1 << 16;
constexpr std::string_view kLineEnd = "\r\n";
// A new results file is rw-r--r-- (less the umask), where other programs'
// new files are rw-rw-rw-.
constexpr mode_t kNewFileMode = 0644;
constexpr std::array<int, 3> kFileModes = {O_RDWR, O_RDONLY, O_WRONLY};
constexpr std::array<int, 1> kReadMode = {O_RDONLY};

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
  ~OwnedFdChannel() override {
    if (open_) ::close(channel_.fd());
  }
  // 0, or the errno of a failing close(): a file system may report a
  // write that failed only here.
  int close_now() {
    open_ = false;
    return ::close(channel_.fd()) == 0 ? 0 : errno;
  }
  std::ptrdiff_t read(char* buffer, std::size_t n) override {
    return channel_.read(buffer, n);
  }
  int write(const char* buffer, std::size_t n) override {
    return channel_.write(buffer, n);
  }
  bool is_terminal() const override { return channel_.is_terminal(); }

 private:
  FdChannel channel_;
  bool open_ = true;
};

bool is_end_byte(unsigned char c) { return c == kCtrlZ || c == 0; }

// The data extents of a file, in order: the parts that are not holes. One
// extent, the whole file, where the file system does not tell.
std::vector<std::pair<off_t, off_t>> data_extents(int fd, off_t size) {
  std::vector<std::pair<off_t, off_t>> extents;
  for (off_t at = 0; at < size;) {
    off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole follows
      extents.assign(1, {0, size});
      break;
    }
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0 || hole <= data) hole = size;
    extents.emplace_back(data, std::min(hole, size));
    at = hole;
  }
  return extents;
}

// The length of a regular file without the Ctrl-Z and NUL bytes that form
// its very end, which are not part of the data. Holes of a sparse file read
// as NUL bytes and are passed over without reading; the rest is read
// backwards in large blocks.
off_t data_length(int fd, off_t size) {
  // Seeking for the extents moves the file position; reading goes on there.
  off_t position = ::lseek(fd, 0, SEEK_CUR);
  std::vector<std::pair<off_t, off_t>> extents = data_extents(fd, size);
  if (position >= 0) ::lseek(fd, position, SEEK_SET);
  std::vector<unsigned char> block(kEndScanBlockBytes);
  for (auto extent = extents.rbegin(); extent != extents.rend(); ++extent) {
    for (off_t end = extent->second; end > extent->first;) {
      off_t start = std::max<off_t>(extent->first,
                                    end - static_cast<off_t>(block.size()));
      auto want = static_cast<std::size_t>(end - start);
      ssize_t got = ::pread(fd, block.data(), want, start);
      if (got != static_cast<ssize_t>(want)) return end;  // read() will report
      for (std::size_t i = want; i > 0; --i) {
        if (!is_end_byte(block[i - 1])) return start + static_cast<off_t>(i);
      }
      end = start;
    }
  }
  return 0;
}

}  // namespace

namespace detail {

// Input through a fixed buffer. Decides where the input ends by its content,
// never by what one buffer holds: at the end of the bytes, before trailing
// Ctrl-Z and NUL bytes however many there are, and on the console at a line
// that ends with Ctrl-Z CR LF however long it is.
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

  // Only this many bytes are delivered (a regular file's data length, which
  // already leaves out its trailing end bytes).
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
    if (!pending_.empty()) return pending_.front();
    int c = raw_peek();
    if (c == RecordSource::kEnd) return end();
    if (!limited_ && is_end_byte(static_cast<unsigned char>(c))) {
      if (!hold_end_bytes()) return end();
      return pending_.front();
    }
    // A line longer than the buffer was not looked at whole when it began;
    // its end decides now.
    if (c == '\n' && long_line_ && marker_before_line_end()) {
      ended_ = true;
      raise_io_error(code::kEndOfInput, Statement::read, name_);
    }
    return c;
  }

  int get() {
    int c = peek();
    if (c == RecordSource::kEnd) return c;
    if (!pending_.empty()) {
      pending_.pop_front();
    } else {
      raw_take();
    }
    if (c == '\n') {
      line_start_ = true;
      long_line_ = false;
    }
    return c;
  }

  // A file's buffered bytes within its data length, where neither the end
  // bytes nor the console rules decide anything; empty elsewhere.
  std::string_view plain_bytes() {
    if (ended_ || console_ || !limited_ || !pending_.empty()) return {};
    if (begin_ == end_) {
      begin_ = end_ = 0;
      if (!fill()) return {};
    }
    return {data_.get() + begin_, end_ - begin_};
  }

  // Takes n of those bytes with the state n get() calls leave.
  void take_plain(std::size_t n) {
    assert(n <= end_ - begin_);
    if (n == 0) return;
    const std::string_view taken(data_.get() + begin_, n);
    if (taken.find('\n') != std::string_view::npos) {
      line_start_ = true;
      long_line_ = false;
    }
    before_last_ = n >= 2 ? static_cast<unsigned char>(taken[n - 2]) : last_;
    last_ = static_cast<unsigned char>(taken[n - 1]);
    begin_ += n;
  }

  // A read is failing in the middle of a console line that was longer than
  // the buffer: the rest of the line is read first, because a Ctrl-Z CR LF
  // at its end makes the whole line the end of the input.
  void finish_long_line() {
    while (long_line_ && get() != RecordSource::kEnd) {
    }
  }

 private:
  // A run of Ctrl-Z and NUL bytes that is not known yet to be trailing,
  // held compactly: a stretch of one byte as a count, mixed stretches as
  // one bit a byte, 64 to a piece. Every piece but the last stands for 64
  // bytes or more, so a run of one byte takes constant room and any run at
  // most 3 bits a byte. Bytes are added only while nothing has been taken.
  class EndByteRun {
   public:
    bool empty() const { return pieces_.empty(); }

    int front() const {
      const Piece& piece = pieces_.front();
      if (!piece.mixed) return piece.byte;
      return ((piece.bits >> piece.first) & 1) != 0 ? kCtrlZ : 0;
    }

    void push_back(unsigned char byte) {
      if (!pieces_.empty()) {
        Piece& back = pieces_.back();
        if (!back.mixed && back.byte == byte) {
          ++back.count;
          return;
        }
        if (!back.mixed && back.count < kMixedBytes) {
          back.mixed = true;
          back.bits =
              back.byte == kCtrlZ ? (std::uint64_t{1} << back.count) - 1 : 0;
        }
        if (back.mixed && back.count < kMixedBytes) {
          if (byte == kCtrlZ) back.bits |= std::uint64_t{1} << back.count;
          ++back.count;
          return;
        }
      }
      pieces_.push_back(Piece{byte});
    }

    void pop_front() {
      Piece& piece = pieces_.front();
      if (piece.mixed) ++piece.first;
      if (--piece.count == 0) pieces_.pop_front();
    }

   private:
    static constexpr std::uint64_t kMixedBytes = 64;
    struct Piece {
      unsigned char byte;  // of a stretch of one byte
      bool mixed = false;
      std::uint64_t count = 1;
      std::uint64_t bits = 0;   // mixed: bit i set for a Ctrl-Z
      std::uint64_t first = 0;  // mixed: bits taken already
    };
    std::deque<Piece> pieces_;
  };

  int end() {
    ended_ = true;
    return RecordSource::kEnd;
  }

  int raw_peek() {
    if (begin_ == end_) {
      begin_ = end_ = 0;
      if (!fill()) return RecordSource::kEnd;
    }
    return static_cast<unsigned char>(data_[begin_]);
  }

  void raw_take() {
    before_last_ = last_;
    last_ = static_cast<unsigned char>(data_[begin_++]);
  }

  // At a Ctrl-Z or NUL byte: takes the whole run of such bytes into
  // pending_. True when another byte follows it (the run is data), false at
  // the end of the input (the run is not part of it).
  bool hold_end_bytes() {
    for (int c = raw_peek(); c != RecordSource::kEnd; c = raw_peek()) {
      if (!is_end_byte(static_cast<unsigned char>(c))) return true;
      pending_.push_back(static_cast<unsigned char>(c));
      raw_take();
    }
    return false;
  }

  bool marker_before_line_end() const {
    return before_last_ == kCtrlZ && last_ == '\r';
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

  // Brings the console line into the buffer and checks it whole when it
  // fits; a longer line is checked at its end instead. False when the input
  // ends here.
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
        if (!eof_) {
          long_line_ = true;  // the buffer is full: read in pieces
          return true;
        }
        // A last line without LF is complete, and as long as it is typed.
        std::size_t text = held;
        if (text > 0 && line[text - 1] == '\r') --text;
        if (terminal_ && text > kTerminalLineMax) too_long();
        return held > 0;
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
  // The current console line did not fit into the buffer when it began.
  bool long_line_ = false;
  // The last two bytes taken from the buffer.
  int last_ = -1;
  int before_last_ = -1;
  EndByteRun pending_;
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
    std::optional<std::uint64_t> limit;
    struct stat st;
    if (regular_ && ::fstat(fd_, &st) == 0) {
      off_t position = ::lseek(fd_, 0, SEEK_CUR);
      if (position >= 0 && position <= st.st_size) {
        limit =
            static_cast<std::uint64_t>(data_length(fd_, st.st_size) - position);
      }
    }
    // A regular file of up to kWholeFileBytes is read at once, so that its
    // records can be taken from one buffer.
    const std::size_t capacity =
        limit ? static_cast<std::size_t>(std::clamp<std::uint64_t>(
                    *limit, kFileBufferBytes, kWholeFileBytes))
              : kFileBufferBytes;
    try {
      input_ = std::make_unique<detail::InputBuffer>(*own_channel_, capacity,
                                                     false, name_);
    } catch (const std::bad_alloc&) {
      if (capacity == kFileBufferBytes) throw;
      // Short of memory (ulimit -v): the blocks of a unit's own buffer give
      // the same records.
      input_ = std::make_unique<detail::InputBuffer>(
          *own_channel_, kFileBufferBytes, false, name_);
    }
    if (limit) input_->set_limit(*limit);
  }
  return input_->peek();
}

std::string_view Unit::plain_bytes() {
  if (console_in_alias_ != nullptr || console_) return {};
  if (!input_) peek();
  return input_->plain_bytes();
}

void Unit::take_plain(std::size_t n) {
  if (n == 0) return;
  assert(console_in_alias_ == nullptr && input_);
  input_->take_plain(n);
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

void Unit::before_failure() {
  if (console_in_alias_ != nullptr) return console_in_alias_->before_failure();
  if (console_ && input_) input_->finish_long_line();
}

void Unit::close_file() {
  try {
    flush(Statement::close);
    if (results_) {
      // fsync, close and, for a temporary file, the rename: a failure of
      // any is a failed write, reported at the closing.
      fd_ = -1;
      if (int error = results_->commit())
        raise_io_error(write_error_code(error), Statement::close, name_);
    } else if (fd_ >= 0) {
      fd_ = -1;
      if (int error = static_cast<OwnedFdChannel&>(*own_channel_).close_now())
        raise_io_error(write_error_code(error), Statement::close, name_);
    }
  } catch (const IoError&) {
    results_.reset();  // removes an incomplete temporary file
    throw;
  }
  results_.reset();
}

void Unit::close_after_failure() {
  if (results_ && results_->kind() == io::OutputFile::Kind::replace) {
    results_.reset();  // the temporary file goes; the old file stays
    return;
  }
  flush(Statement::close);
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
  std::unique_ptr<io::OutputFile> results;
  if (status == OpenStatus::may_exist) {
    // A results file is written by the shared writer: a regular file into
    // a temporary file beside it, so the previous one stays until the new
    // one is complete; a link followed to the file it names; a pipe or a
    // device directly; a file that may be written but not replaced in
    // place, emptied at the first record.
    results = std::make_unique<io::OutputFile>();
    if (int error = results->open(name, {.new_file_mode = kNewFileMode})) {
      if (!results->unwritable_target())
        raise_io_error(open_error_code(error), Statement::open, name);
      // An existing file that may not be written is opened for reading, so
      // that its first record is refused and its content stays.
      results.reset();
      fd = io::open_existing(name, O_RDONLY | O_NOCTTY);
      if (fd < 0) raise_io_error(open_error_code(-fd), Statement::open, name);
      writable = false;
    } else {
      fd = results->fd();
      created = results->kind() == io::OutputFile::Kind::replace;
    }
  }
  if (fd < 0) {
    // Read-write, else read-only, else write-only: a data file that may only
    // be read is still usable.
    std::span<const int> modes = kFileModes;
    // A pipe carries its bytes one way. Holding both ends, the unit would
    // never see the end of what it reads: the data file only reads it.
    struct stat named;
    if (::stat(name.c_str(), &named) == 0 && S_ISFIFO(named.st_mode)) {
      modes = kReadMode;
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
  // (The shared writer never takes their place.)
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
  if (results) {
    unit->own_channel_ = std::make_unique<FdChannel>(fd);  // results owns fd
  } else {
    unit->own_channel_ = std::make_unique<OwnedFdChannel>(fd);
  }
  unit->fd_ = fd;
  unit->writable_ = writable;
  unit->regular_ = S_ISREG(st.st_mode);
  unit->empty_before_first_record_ =
      status == OpenStatus::may_exist && !created;
  unit->results_ = std::move(results);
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
  unit->close_file();  // the number is free either way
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
    attempt([&] { unit->close_after_failure(); });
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

void check_results_link(std::string_view name_text) {
  std::string name(trim_blanks(name_text));
  struct stat st;
  if (name.empty() || name.find('\0') != std::string::npos ||
      ::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    return;
  }
  if (int error = io::probe(name))
    raise_io_error(open_error_code(error), Statement::open, name);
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
