// Byte channels to the platform: a file descriptor, or memory for tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace records {

class Channel {
 public:
  virtual ~Channel() = default;
  // Up to n bytes; 0 at the end of the input; -errno on failure.
  virtual std::ptrdiff_t read(char* buffer, std::size_t n) = 0;
  // Writes all n bytes or fails: 0 on success, -errno on failure.
  virtual int write(const char* buffer, std::size_t n) = 0;
  virtual bool is_terminal() const = 0;
};

// A channel over a descriptor it does not own (standard input and output).
class FdChannel final : public Channel {
 public:
  explicit FdChannel(int fd) : fd_(fd) {}
  std::ptrdiff_t read(char* buffer, std::size_t n) override;
  int write(const char* buffer, std::size_t n) override;
  bool is_terminal() const override;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Input from a string, output into a string; failures can be injected.
class MemoryChannel final : public Channel {
 public:
  explicit MemoryChannel(std::string input = {}, bool terminal = false)
      : input_(std::move(input)), terminal_(terminal) {}

  std::ptrdiff_t read(char* buffer, std::size_t n) override;
  int write(const char* buffer, std::size_t n) override;
  bool is_terminal() const override { return terminal_; }

  // A terminal delivers one line per read; other input comes in pieces of
  // at most this many bytes (0: as many as asked for).
  void set_read_piece(std::size_t bytes) { read_piece_ = bytes; }
  // Writes fail with this -errno once `bytes_before_failure` bytes are out.
  void fail_writes(int negative_errno, std::size_t bytes_before_failure = 0);

  const std::string& output() const { return output_; }
  std::size_t write_calls() const { return write_calls_; }

 private:
  std::string input_;
  std::size_t input_pos_ = 0;
  bool terminal_;
  std::size_t read_piece_ = 0;
  std::string output_;
  std::size_t write_calls_ = 0;
  int write_error_ = 0;
  std::size_t write_limit_ = 0;
};

}  // namespace records
