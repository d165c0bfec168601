#include "io/output_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>

namespace io {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows in one path
// Characters of the target's name kept in the temporary file's name, so
// that the temporary name stays within NAME_MAX.
constexpr std::size_t kTempBaseMax = 200;
constexpr std::size_t kTempSuffix = 6;
constexpr int kTempTries = 100;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Signals blocked for the lifetime of the object: the handler never sees a
// slot half written.
class BlockedSignals {
 public:
  BlockedSignals() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;

 private:
  sigset_t old_;
};

// ---------------------------------------------------------------------------
// The temporary files a signal handler removes. The handler touches only
// these fixed slots, unlinkat, sigaction and raise (async-signal safe).
// ---------------------------------------------------------------------------
// SIGXCPU: the CPU-time limit below its hard limit (ulimit -St).
constexpr std::array<int, 5> kCleanupSignals = {SIGHUP, SIGINT, SIGQUIT,
                                                SIGTERM, SIGXCPU};
constexpr std::size_t kSlots = 4;
struct PendingTemp {
  volatile std::sig_atomic_t used;
  int dir;
  char name[256];
};
PendingTemp g_pending[kSlots] = {};
int g_pending_count = 0;
std::array<struct sigaction, kCleanupSignals.size()> g_previous_cleanup{};
std::array<bool, kCleanupSignals.size()> g_cleanup_installed{};

extern "C" void remove_pending_and_die(int sig) {
  for (PendingTemp& p : g_pending) {
    if (p.used != 0) ::unlinkat(p.dir, p.name, 0);
  }
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  ::raise(sig);  // delivered when the handler returns
}

// Called with signals blocked. -1 when every slot is taken (the file is
// then removed by the destructor only).
int register_pending(int dir, const std::string& name) {
  int slot = -1;
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (g_pending[i].used == 0) {
      slot = static_cast<int>(i);
      break;
    }
  }
  if (slot < 0 || name.size() >= sizeof g_pending[0].name) return -1;
  PendingTemp& p = g_pending[slot];
  p.dir = dir;
  std::memcpy(p.name, name.c_str(), name.size() + 1);
  p.used = 1;
  if (g_pending_count++ == 0) {
    for (std::size_t i = 0; i < kCleanupSignals.size(); ++i) {
      struct sigaction previous;
      ::sigaction(kCleanupSignals[i], nullptr, &previous);
      // An ignored signal (nohup, a background job's SIGINT) stays ignored.
      g_cleanup_installed[i] = previous.sa_handler != SIG_IGN;
      if (!g_cleanup_installed[i]) continue;
      struct sigaction action = {};
      action.sa_handler = remove_pending_and_die;
      sigemptyset(&action.sa_mask);
      ::sigaction(kCleanupSignals[i], &action, &g_previous_cleanup[i]);
    }
  }
  return slot;
}

void unregister_pending(int slot) {
  if (slot < 0) return;
  BlockedSignals blocked;
  g_pending[slot].used = 0;
  if (--g_pending_count == 0) {
    for (std::size_t i = 0; i < kCleanupSignals.size(); ++i) {
      if (g_cleanup_installed[i])
        ::sigaction(kCleanupSignals[i], &g_previous_cleanup[i], nullptr);
      g_cleanup_installed[i] = false;
    }
  }
}

// SIGPIPE and SIGXFSZ ignored while any file is open.
int g_write_holds = 0;
struct sigaction g_previous_pipe = {};
struct sigaction g_previous_size = {};

void hold_write_signals() {
  BlockedSignals blocked;
  if (g_write_holds++ > 0) return;
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &g_previous_pipe);
  ::sigaction(SIGXFSZ, &ignore, &g_previous_size);
}

void release_write_signals() {
  BlockedSignals blocked;
  if (--g_write_holds > 0) return;
  ::sigaction(SIGPIPE, &g_previous_pipe, nullptr);
  ::sigaction(SIGXFSZ, &g_previous_size, nullptr);
}

// ---------------------------------------------------------------------------
// Resolving a name under the link policy.
// ---------------------------------------------------------------------------

// A sticky world-writable directory (/tmp) is shared with other users: a
// link or a special file that neither this user nor the directory's owner
// made there may have been planted. The kernel's protected_symlinks,
// protected_fifos and protected_regular rules, applied whatever the sysctls
// say.
bool planted(const struct stat& dir, const struct stat& node) {
  const bool shared =
      (dir.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  return shared && node.st_uid != ::geteuid() && node.st_uid != dir.st_uid;
}

void push_components(std::deque<std::string>& rest, std::string_view path) {
  std::deque<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(at, slash - at);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    at = slash + 1;
  }
  rest.insert(rest.begin(), parts.begin(), parts.end());
}

struct Resolved {
  Fd dir;            // the directory that holds the last component
  std::string base;  // the last component: no link, or a kernel one (below)
  bool exists = false;
  bool kernel_link = false;  // a link of /proc, for the kernel to follow
  struct stat st {};         // of what the last component names, if it exists
};

// The links of /proc (/proc/self/fd/1, which /dev/stdout and /dev/fd/N
// name) stand for files the process holds, not for names: their text
// ("pipe:[1234]", a deleted file's name) cannot be followed as a path,
// only by the kernel.
bool on_procfs(int dir) {
  struct statfs fs;
  return ::fstatfs(dir, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// 0 or errno. Each directory is entered through the descriptor of the one
// before (O_PATH, O_NOFOLLOW), so the result does not depend on names that
// change after they were checked.
int resolve(const std::string& path, Resolved& out) {
  if (path.empty()) return ENOENT;
  if (path.find('\0') != std::string::npos) return EINVAL;
  if (path.back() == '/') return EISDIR;
  constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  Fd dir(::open(path.front() == '/' ? "/" : ".", kDirFlags));
  if (dir.get() < 0) return errno;
  std::deque<std::string> rest;
  push_components(rest, path);
  if (rest.empty()) return EISDIR;
  int links = 0;
  while (!rest.empty()) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    const bool last = rest.empty();
    if (name == "..") {
      if (last) return EISDIR;
      dir.reset(::openat(dir.get(), "..", kDirFlags));
      if (dir.get() < 0) return errno;
      continue;
    }
    struct stat st;
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      if (error != ENOENT || !last) return error;
      out.dir.reset(dir.release());
      out.base = name;
      out.exists = false;
      return 0;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return ELOOP;
      if (on_procfs(dir.get())) {
        if (!last) {
          dir.reset(::openat(dir.get(), name.c_str(), kDirFlags));
          if (dir.get() < 0) return errno;
          continue;
        }
        if (::fstatat(dir.get(), name.c_str(), &out.st, 0) != 0) return errno;
        out.dir.reset(dir.release());
        out.base = name;
        out.exists = true;
        out.kernel_link = true;
        return 0;
      }
      struct stat dir_st;
      if (::fstat(dir.get(), &dir_st) != 0) return errno;
      if (planted(dir_st, st)) return EACCES;
      std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
      const ssize_t n =
          ::readlinkat(dir.get(), name.c_str(), target.data(), target.size());
      if (n < 0) return errno;
      if (static_cast<std::size_t>(n) == target.size()) return EAGAIN;  // grew
      target.resize(static_cast<std::size_t>(n));
      if (target.empty()) return ENOENT;
      if (target.front() == '/') {
        dir.reset(::open("/", kDirFlags));
        if (dir.get() < 0) return errno;
      }
      // "link -> dir/" names a directory: never a file to write.
      if (last && target.back() == '/') return EISDIR;
      push_components(rest, target);
      if (rest.empty()) return EISDIR;  // "link -> /" or "link -> ."
      continue;
    }
    if (last) {
      out.dir.reset(dir.release());
      out.base = name;
      out.exists = true;
      out.st = st;
      return 0;
    }
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    dir.reset(::openat(dir.get(), name.c_str(), kDirFlags | O_NOFOLLOW));
    if (dir.get() < 0) return errno;
  }
  return EISDIR;  // only ".." components
}

// A descriptor above standard error: an output never takes the place of a
// standard stream that was closed at the start. -1 with errno on failure.
int above_standard_streams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

bool same_node(int fd, const struct stat& expected) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_dev == expected.st_dev &&
         st.st_ino == expected.st_ino;
}

mode_t creation_mask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

std::string temp_name(const std::string& base, unsigned long long seed) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name;
  name.reserve(kTempBaseMax + kTempSuffix + 2);
  name.push_back('.');
  name.append(base, 0, kTempBaseMax);
  name.push_back('.');
  for (std::size_t i = 0; i < kTempSuffix; ++i) {
    name.push_back(kLetters[seed % (sizeof kLetters - 1)]);
    seed /= sizeof kLetters - 1;
  }
  return name;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// A regular file in `dir` without a name (O_TMPFILE), which commit() links
// through /proc/self/fd; -1 where the file system or a missing /proc does
// not allow that (the named temporary file is then made at once).
int open_unnamed(int dir) {
  const int fd = above_standard_streams(
      ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_NOCTTY | O_CLOEXEC, 0600));
  if (fd < 0) return -1;
  struct stat through_proc;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::stat(self.c_str(), &through_proc) != 0 ||
      !same_node(fd, through_proc)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

int OutputFile::open(const std::string& path, Settings settings) {
  discard();
  unwritable_target_ = false;
  emptied_ = false;
  Resolved target;
  if (const int error = resolve(path, target)) return error;
  const struct stat& st = target.st;
  if (target.exists && S_ISDIR(st.st_mode)) return EISDIR;
  hold_write_signals();
  signals_held_ = true;
  dir_fd_ = target.dir.release();
  base_ = target.base;
  int error = 0;
  if (target.kernel_link) {
    // /dev/stdout and the like: the file the process already holds, written
    // directly and at its end, as the shell's ">>" would.
    kind_ = Kind::direct;
    fd_ = above_standard_streams(::openat(
        dir_fd_, base_.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC));
    if (fd_ < 0) error = errno;
  } else if (target.exists && !S_ISREG(st.st_mode)) {
    struct stat dir_st;
    if (::fstat(dir_fd_, &dir_st) != 0) {
      error = errno;
    } else if (planted(dir_st, st)) {
      error = EACCES;
    } else {
      // A pipe's open waits for its reader, as the shell's ">" does.
      fd_ = above_standard_streams(
          ::openat(dir_fd_, base_.c_str(),
                   O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
      if (fd_ < 0) {
        error = errno;
      } else if (!same_node(fd_, st)) {
        error = EAGAIN;  // swapped while it was opened
      }
      kind_ = Kind::direct;
    }
  } else {
    error = open_regular(base_, st, target.exists,
                         settings.new_file_mode & ~creation_mask());
  }
  if (error != 0) discard();
  return error;
}

int OutputFile::open_regular(const std::string& base, const struct stat& st,
                             bool exists, mode_t new_mode) {
  if (exists) {
    // Another user's file in a shared sticky directory may be a trap (the
    // kernel's protected_regular rule): replacing it would hand them what
    // this run writes, under their ownership.
    struct stat dir_st;
    if (::fstat(dir_fd_, &dir_st) != 0) return errno;
    if (planted(dir_st, st)) return EACCES;
    // May this process write the file? Opened for the test, not changed.
    Fd probe_fd(
        ::openat(dir_fd_, base.c_str(),
                 O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (probe_fd.get() < 0) {
      const int error = errno;
      unwritable_target_ = error == EACCES || error == EPERM ||
                           error == EROFS || error == ETXTBSY;
      return error;
    }
    if (!same_node(probe_fd.get(), st)) return EAGAIN;
  }
  kind_ = Kind::replace;
  // A file without a name until commit() gives it one: a run that is
  // killed (SIGKILL, the CPU limit, the out-of-memory killer) leaves
  // nothing behind.
  fd_ = open_unnamed(dir_fd_);
  if (fd_ >= 0) {
    unnamed_ = true;
  } else {
    const int error = link_temp(base, -1);
    if (error != 0) {
      fd_ = -1;
      // A file that may be written in a directory that may not: written in
      // place, as the only way left.
      if (exists && (error == EACCES || error == EPERM || error == EROFS))
        return open_in_place(base);
      return error;
    }
  }
  // The new file keeps the old one's owner (root only, mostly) and bits;
  // fchown first, as it clears the set-user-ID bits.
  if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
    (void)::fchown(fd_, st.st_uid, st.st_gid);
  if (::fchmod(fd_, exists ? st.st_mode & 07777 : new_mode) != 0) return errno;
  return 0;
}

// The temporary name ".BASE.XXXXXX" beside the target, registered for the
// signal handler: a new file opened as fd_ (unnamed < 0), or the unnamed
// file `unnamed` linked there. 0 or errno.
int OutputFile::link_temp(const std::string& base, int unnamed) {
  unsigned long long seed =
      static_cast<unsigned long long>(
          std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<unsigned long long>(::getpid()) << 32) ^
      reinterpret_cast<std::uintptr_t>(this);
  const std::string self = "/proc/self/fd/" + std::to_string(unnamed);
  int error = EEXIST;
  for (int tries = 0; tries < kTempTries && error == EEXIST; ++tries) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    std::string name = temp_name(base, seed >> 16);
    BlockedSignals blocked;
    if (unnamed >= 0) {
      if (::linkat(AT_FDCWD, self.c_str(), dir_fd_, name.c_str(),
                   AT_SYMLINK_FOLLOW) != 0) {
        error = errno;
        continue;
      }
    } else {
      fd_ = ::openat(
          dir_fd_, name.c_str(),
          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
          0600);
      if (fd_ < 0) {
        error = errno;
        continue;
      }
      if (fd_ <= STDERR_FILENO) {
        fd_ = above_standard_streams(fd_);
        if (fd_ < 0) {
          error = errno;
          ::unlinkat(dir_fd_, name.c_str(), 0);
          break;
        }
      }
    }
    error = 0;
    temp_ = std::move(name);
    slot_ = register_pending(dir_fd_, temp_);
  }
  return error;
}

int OutputFile::open_in_place(const std::string& base) {
  kind_ = Kind::in_place;
  fd_ = above_standard_streams(::openat(
      dir_fd_, base.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (fd_ < 0) return errno;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EAGAIN;  // swapped since it was checked
  return 0;
}

int OutputFile::empty_in_place() {
  if (kind_ != Kind::in_place || emptied_ || fd_ < 0) return 0;
  emptied_ = true;
  return ::ftruncate(fd_, 0) == 0 ? 0 : errno;
}

int OutputFile::write(std::string_view bytes) {
  if (fd_ < 0) return EBADF;
  if (const int error = empty_in_place()) return error;
  return write_all(fd_, bytes);
}

int OutputFile::commit() {
  if (fd_ < 0) return EBADF;
  int error = 0;
  // A complete file is on disk before it replaces the old one.
  if ((unnamed_ || !temp_.empty()) && ::fsync(fd_) != 0 && errno != EINVAL)
    error = errno;
  if (error == 0 && unnamed_) error = link_temp(base_, fd_);
  unnamed_ = false;
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && !temp_.empty() &&
      ::renameat(dir_fd_, temp_.c_str(), dir_fd_, base_.c_str()) != 0) {
    error = errno;
    // The target may be written but not replaced (another user's file in a
    // sticky directory, a file mounted on its own): the complete content
    // is copied into it instead.
    if (error == EPERM || error == EACCES || error == EBUSY || error == EXDEV)
      error = copy_into_target();
    if (error == 0) ::unlinkat(dir_fd_, temp_.c_str(), 0);
  }
  if (error == 0) {
    unregister_pending(slot_);
    slot_ = -1;
    temp_.clear();
  }
  discard();
  return error;
}

int OutputFile::copy_into_target() {
  Fd from(::openat(dir_fd_, temp_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (from.get() < 0) return errno;
  Fd to(::openat(
      dir_fd_, base_.c_str(),
      O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (to.get() < 0) return errno;
  struct stat st;
  if (::fstat(to.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EAGAIN;
  std::array<char, 1 << 16> block;
  for (;;) {
    const ssize_t got = ::read(from.get(), block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    if (const int error = write_all(
            to.get(),
            std::string_view(block.data(), static_cast<std::size_t>(got))))
      return error;
  }
  return ::close(to.release()) == 0 ? 0 : errno;
}

void OutputFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);  // an unnamed file goes with its descriptor
  fd_ = -1;
  unnamed_ = false;
  if (!temp_.empty()) {
    ::unlinkat(dir_fd_, temp_.c_str(), 0);
    unregister_pending(slot_);
    slot_ = -1;
    temp_.clear();
  }
  release_directory();
}

void OutputFile::release_directory() noexcept {
  if (dir_fd_ >= 0) ::close(dir_fd_);
  dir_fd_ = -1;
  if (signals_held_) release_write_signals();
  signals_held_ = false;
}

int probe(const std::string& path) {
  Resolved target;
  if (const int error = resolve(path, target)) return error;
  if (target.exists) return 0;
  return ::faccessat(target.dir.get(), ".", W_OK | X_OK, 0) == 0 ? 0 : errno;
}

int open_existing(const std::string& path, int flags) {
  Resolved target;
  if (const int error = resolve(path, target)) return -error;
  if (!target.exists) return -ENOENT;
  const int fd = ::openat(target.dir.get(), target.base.c_str(),
                          flags | O_NOFOLLOW | O_CLOEXEC);
  return fd >= 0 ? fd : -errno;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool same_file(const std::string& path, int fd) {
  struct stat sp;
  struct stat sf;
  return ::stat(path.c_str(), &sp) == 0 && ::fstat(fd, &sf) == 0 &&
         sp.st_dev == sf.st_dev && sp.st_ino == sf.st_ino &&
         (S_ISREG(sf.st_mode) || S_ISFIFO(sf.st_mode));
}

bool same_file(int a, int b) {
  struct stat sa;
  struct stat sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino &&
         S_ISREG(sa.st_mode);
}

void ignore_write_signals() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace io
