#include "dimension/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace dimension {
namespace {

constexpr std::size_t kReadPiece = std::size_t{1} << 16;
constexpr int kMaxLinks = 40;  // as the kernel allows in one path
constexpr mode_t kNewFileMode = 0666;

// The temporary figure the signal handler removes: a pointer that is set
// only while signals are blocked, to a name that outlives the pointer.
volatile std::sig_atomic_t g_pending = 0;
const char* volatile g_pending_name = nullptr;

void remove_pending_and_die(int sig) {
  if (g_pending != 0 && g_pending_name != nullptr) ::unlink(g_pending_name);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

class BlockedSignals {
 public:
  BlockedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~BlockedSignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;

 private:
  sigset_t old_;
};

std::string error_text(int error) { return std::strerror(error); }

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows a chain of symbolic links to the name it ends at (which need not
// exist). Empty with `error` set for a loop.
std::optional<std::string> resolve_links(std::string path, int& error) {
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) {
      error = errno;
      return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(n));
    path = !target.empty() && target[0] == '/'
               ? target
               : directory_of(path) + "/" + target;
  }
  error = ELOOP;
  return std::nullopt;
}

std::optional<std::string> write_all(int fd, std::string_view content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error_text(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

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
      out.error = "cannot read: " + error_text(errno);
      ::close(fd);
      return out;
    }
    if (n == 0) break;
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

FigureFile::~FigureFile() { discard(); }

void FigureFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    BlockedSignals blocked;
    ::unlink(temp_.c_str());
    g_pending = 0;
    g_pending_name = nullptr;
    temp_.clear();
  }
}

std::optional<std::string> FigureFile::prepare(const std::string& path) {
  int error = 0;
  const std::optional<std::string> target = resolve_links(path, error);
  if (!target) return error_text(error);
  target_ = *target;
  struct stat st;
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return error_text(errno);
  if (exists && S_ISDIR(st.st_mode)) return std::string("is a directory");
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe: written in place (a pipe's open waits for its
    // reader).
    fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) return error_text(errno);
    direct_ = true;
    return std::nullopt;
  }
  if (exists && ::access(target_.c_str(), W_OK) != 0) {
    return error_text(errno);
  }
  mode_t mode = 0;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = kNewFileMode & ~mask;
  }
  std::string temp = target_ + ".XXXXXX";
  {
    BlockedSignals blocked;
    fd_ = ::mkstemp(temp.data());
    if (fd_ < 0) return error_text(errno);
    temp_ = std::move(temp);
    g_pending_name = temp_.c_str();
    g_pending = 1;
  }
  // mkstemp makes the file private; the figure keeps the old file's mode or
  // gets that of a new file.
  if (::fchmod(fd_, mode) != 0) {
    const int e = errno;
    discard();
    return error_text(e);
  }
  return std::nullopt;
}

std::optional<std::string> FigureFile::commit(std::string_view content) {
  if (fd_ < 0) return std::string("not prepared");
  std::optional<std::string> error = write_all(fd_, content);
  const int closed = ::close(fd_);
  fd_ = -1;
  if (!error && closed != 0) error = error_text(errno);
  if (!error && !direct_ && ::rename(temp_.c_str(), target_.c_str()) != 0) {
    error = error_text(errno);
  }
  if (error) {
    discard();
    return error;
  }
  BlockedSignals blocked;
  g_pending = 0;
  g_pending_name = nullptr;
  temp_.clear();
  return std::nullopt;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void install_signal_cleanup() {
  // A signal the caller ignores (a background job's SIGINT) stays ignored.
  for (const int sig : {SIGINT, SIGTERM}) {
    if (std::signal(sig, remove_pending_and_die) == SIG_IGN) {
      std::signal(sig, SIG_IGN);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace dimension
