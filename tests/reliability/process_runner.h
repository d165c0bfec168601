// Runs the real program in a child process: scripted standard input,
// captured standard output and error, optionally as an unprivileged user,
// under a file-size limit or with more environment, always under a time
// limit. The child starts with the default action of every signal, so the
// program has to protect itself from SIGPIPE and SIGXFSZ.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_files.h"

namespace reliability {

namespace fs = std::filesystem;

using test_support::names_in;
using test_support::read_file;
using test_support::write_file;

// The reader of a new named pipe at `path` (pipe of 4096 bytes, smaller than
// any output under test) that goes away once the first bytes have arrived,
// so that the writer meets the missing reader whenever it leaves. Before a
// writer comes the pipe may show a hang-up: that is no reason to leave. The
// destructor waits for it to have left.
class LeavingReader {
 public:
  explicit LeavingReader(const fs::path& path) {
    if (::mkfifo(path.c_str(), 0644) != 0) return;
    // Not inherited: the program would be a reader of its own pipe.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0 || ::fcntl(fd_, F_SETPIPE_SZ, 4096) != 4096) return;
    ready_ = true;
    leave_ = std::thread([fd = fd_] {
      for (int tries = 0; tries < 3000; ++tries) {
        pollfd ready = {fd, POLLIN, 0};
        if (::poll(&ready, 1, 10) > 0 && (ready.revents & POLLIN) != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ::close(fd);
    });
  }
  ~LeavingReader() { wait(); }
  LeavingReader(const LeavingReader&) = delete;
  LeavingReader& operator=(const LeavingReader&) = delete;

  // False when the pipe could not be made, opened or sized.
  bool ready() const { return ready_; }
  void wait() {
    if (leave_.joinable()) {
      leave_.join();
    } else if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool ready_ = false;
  std::thread leave_;
};

// The user that tests drop to when they run as root, where permission bits
// deny nothing.
struct Identity {
  uid_t uid;
  gid_t gid;
};

inline Identity unprivileged_identity() {
  const passwd* user = ::getpwnam("nobody");
  if (user == nullptr) throw std::runtime_error("no user \"nobody\" to run as");
  return {user->pw_uid, user->pw_gid};
}

// True when the denial of permission bits holds for the processes that the
// tests start (root itself is not denied anything).
inline bool must_drop_privileges() { return ::geteuid() == 0; }

// In a forked child: become the unprivileged user for good.
inline bool drop_privileges(const Identity& who) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(who.gid) == 0 &&
         ::setuid(who.uid) == 0;
}

struct ProcessOptions {
  std::string binary;
  std::vector<std::string> arguments;
  std::string input;
  fs::path directory;
  bool unprivileged = false;
  std::optional<rlim_t> file_size_limit;  // bytes
  // "NAME=value" entries added to the environment.
  std::vector<std::string> environment;
  // Where a standard stream goes instead of a pipe: "-" closes it, any other
  // text names a file to open on it.
  std::string stdin_path;
  std::string stdout_path;
  std::string stderr_path;
  std::chrono::seconds timeout{60};
};

struct ProcessResult {
  int status = -1;  // exit status; 128 + n after signal n
  bool timed_out = false;
  std::string out;
  std::string err;
};

inline ProcessResult run_process(const ProcessOptions& options) {
  std::vector<std::string> words = {options.binary};
  words.insert(words.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry)
    variables.emplace_back(*entry);
  variables.insert(variables.end(), options.environment.begin(),
                   options.environment.end());
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const std::string directory = options.directory.string();
  const Identity who = options.unprivileged && must_drop_privileges()
                           ? unprivileged_identity()
                           : Identity{::getuid(), ::getgid()};
  const bool drop = options.unprivileged && must_drop_privileges();

  int to_child[2], from_out[2], from_err[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_out, O_CLOEXEC) != 0 ||
      ::pipe2(from_err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(to_child[0], STDIN_FILENO);
    ::dup2(from_out[1], STDOUT_FILENO);
    ::dup2(from_err[1], STDERR_FILENO);
    const std::string* paths[] = {&options.stdin_path, &options.stdout_path,
                                  &options.stderr_path};
    for (int fd = 0; fd < 3; ++fd) {
      const std::string& path = *paths[fd];
      if (path.empty()) continue;
      ::close(fd);
      if (path != "-" &&
          ::open(path.c_str(), fd == 0 ? O_RDONLY : O_WRONLY) != fd) {
        ::_exit(200);
      }
    }
    if (::chdir(directory.c_str()) != 0) ::_exit(201);
    // The test process ignores SIGPIPE; the program must not inherit that.
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    if (options.file_size_limit) {
      rlimit limit{*options.file_size_limit, *options.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(202);
    }
    if (drop && !drop_privileges(who)) ::_exit(203);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(204);
  }
  ::close(to_child[0]);
  ::close(from_out[1]);
  ::close(from_err[1]);
  ::signal(SIGPIPE, SIG_IGN);  // a child that stops reading early

  ProcessResult result;
  std::size_t written = 0;
  int in_fd = to_child[1];
  if (options.input.empty() || !options.stdin_path.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  int out_fd = from_out[0];
  int err_fd = from_err[0];
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  while (out_fd >= 0 || err_fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3] = {
        {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    if (::poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR)
      break;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (i == 0 ? result.out : result.err)
            .append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        (i == 0 ? out_fd : err_fd) = -1;
      }
    }
    if (in_fd >= 0 && fds[2].revents != 0) {
      ssize_t put = ::write(in_fd, options.input.data() + written,
                            options.input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      if (put < 0 || written == options.input.size()) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
  }
  for (int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) ::close(fd);
  }
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return result;
}

// Whether the unprivileged user (or this user, when it is not root) is
// refused `mode` (R_OK, W_OK) on `path`.
inline bool access_denied(const fs::path& path, int mode) {
  const bool drop = must_drop_privileges();
  const Identity who =
      drop ? unprivileged_identity() : Identity{::getuid(), ::getgid()};
  pid_t pid = ::fork();
  if (pid == 0) {
    if (drop && !drop_privileges(who)) ::_exit(2);
    ::_exit(::access(path.c_str(), mode) == 0 ? 0 : 1);
  }
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  return WIFEXITED(raw) && WEXITSTATUS(raw) == 1;
}

}  // namespace reliability
