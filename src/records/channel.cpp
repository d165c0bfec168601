#include "records/channel.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace records {

std::ptrdiff_t FdChannel::read(char* buffer, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buffer, n);
    if (got >= 0) return got;
    if (errno != EINTR) return -errno;
  }
}

int FdChannel::write(const char* buffer, std::size_t n) {
  while (n > 0) {
    ssize_t put = ::write(fd_, buffer, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    buffer += put;
    n -= static_cast<std::size_t>(put);
  }
  return 0;
}

bool FdChannel::is_terminal() const { return ::isatty(fd_) == 1; }

std::ptrdiff_t MemoryChannel::read(char* buffer, std::size_t n) {
  std::size_t left = input_.size() - input_pos_;
  std::size_t take = std::min(n, left);
  if (terminal_) {
    std::size_t eol = input_.find('\n', input_pos_);
    if (eol != std::string::npos) take = std::min(take, eol + 1 - input_pos_);
  } else if (read_piece_ != 0) {
    take = std::min(take, read_piece_);
  }
  std::memcpy(buffer, input_.data() + input_pos_, take);
  input_pos_ += take;
  return static_cast<std::ptrdiff_t>(take);
}

int MemoryChannel::write(const char* buffer, std::size_t n) {
  ++write_calls_;
  if (write_error_ != 0) {
    std::size_t room =
        write_limit_ > output_.size() ? write_limit_ - output_.size() : 0;
    if (n > room) {
      output_.append(buffer, room);
      return write_error_;
    }
  }
  output_.append(buffer, n);
  return 0;
}

void MemoryChannel::fail_writes(int negative_errno,
                                std::size_t bytes_before_failure) {
  write_error_ = negative_errno;
  write_limit_ = output_.size() + bytes_before_failure;
}

}  // namespace records
