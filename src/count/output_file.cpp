#include "count/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "count/error.h"

namespace count {

namespace {

Error system_error(const std::string& path, const char* what) {
  return Error{path, 0, std::string(what) + ": " + std::strerror(errno)};
}

// An interrupted run (Ctrl-C after an hour of counting) must not leave its
// temporary file behind. The handler may only touch what is async-signal
// safe: a fixed buffer with the name, unlink, signal and raise. One output
// file exists at a time.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
char pending_temp[4096];
volatile std::sig_atomic_t have_pending_temp = 0;

extern "C" void remove_temp_and_reraise(int sig) {
  if (have_pending_temp) unlink(pending_temp);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void watch_temp(const std::string& temp) {
  assert(!have_pending_temp);
  if (temp.size() >= sizeof pending_temp) return;  // left to the user
  std::memcpy(pending_temp, temp.c_str(), temp.size() + 1);
  have_pending_temp = 1;
  for (const int sig : kCleanupSignals) {
    if (std::signal(sig, remove_temp_and_reraise) == SIG_IGN) {
      std::signal(sig, SIG_IGN);  // nohup and the like stay in force
    }
  }
}

void unwatch_temp() {
  if (!have_pending_temp) return;
  for (const int sig : kCleanupSignals) {
    if (std::signal(sig, SIG_DFL) == SIG_IGN) std::signal(sig, SIG_IGN);
  }
  have_pending_temp = 0;
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  struct stat st {};
  if (stat(path_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      throw Error{path_, 0, "cannot write: is a directory"};
    }
    if (!S_ISREG(st.st_mode)) {
      fd_ = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd_ < 0) throw system_error(path_, "cannot write");
      return;
    }
  }
  temp_ = path_ + ".XXXXXX";
  fd_ = mkostemp(temp_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    temp_.clear();
    throw system_error(path_, "cannot write");
  }
  watch_temp(temp_);
  // mkstemp makes the file private; the result is as readable as any file
  // the user creates.
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd_, 0666 & ~mask) != 0) {
    const Error e = system_error(path_, "cannot write");
    discard();
    throw e;
  }
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    unwatch_temp();
  }
  temp_.clear();
}

void OutputFile::commit(std::string_view content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd_, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const Error e = system_error(path_, "cannot write");
      discard();
      throw e;
    }
    done += static_cast<std::size_t>(n);
  }
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0 ||
      (!temp_.empty() && std::rename(temp_.c_str(), path_.c_str()) != 0)) {
    const Error e = system_error(path_, "cannot write");
    discard();
    throw e;
  }
  unwatch_temp();
  temp_.clear();
}

}  // namespace count
