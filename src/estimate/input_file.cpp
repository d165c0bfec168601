/*
 * Reads a file or stream whole into memory with plain POSIX calls and hands back either its text
 * or a message that tells why there is none. Size is counted as the bytes arrive, not asked of the
 * file beforehand.
 */
#include "estimate/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace estimate {
namespace {

constexpr std::size_t kReadPiece = std::size_t{1} << 16;

std::string error_text(int error) { return std::strerror(error); }

}  // namespace

InputText read_input(const std::string& path, std::size_t limit) {
  InputText out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.error = "cannot open: " + error_text(errno);
    return out;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    out.error = "is a directory, not a file";
    return out;
  }
  std::string text;
  std::array<char, kReadPiece> piece;
  for (;;) {
    const ssize_t n = ::read(fd, piece.data(), piece.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // The message is built before close(), which may itself change errno.
      out.error = "cannot read: " + error_text(errno);
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    // Tested before the append, so text never grows past limit; an input of exactly limit bytes
    // still passes.
    if (text.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      out.error = "larger than " + std::to_string(limit >> 20) +
                  " MiB, more than any results or count file; not read";
      return out;
    }
    text.append(piece.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  out.text = std::move(text);
  return out;
}

}  // namespace estimate
