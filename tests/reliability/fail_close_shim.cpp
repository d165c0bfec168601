// Preloaded into the real program to make close() fail, as a network file
// system does when a deferred write fails: for every descriptor whose file
// name contains the text of CORRSUM_FAIL_CLOSE, the descriptor is closed and
// close() reports EIO.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using CloseFunction = int (*)(int);

CloseFunction real_close() {
  static CloseFunction function =
      reinterpret_cast<CloseFunction>(::dlsym(RTLD_NEXT, "close"));
  return function;
}

bool marked(int fd) {
  const char* marker = std::getenv("CORRSUM_FAIL_CLOSE");
  if (marker == nullptr || *marker == '\0') return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  ssize_t length = ::readlink(link, path, sizeof path - 1);
  if (length <= 0) return false;
  path[length] = '\0';
  const char* name = std::strrchr(path, '/');
  return std::strstr(name != nullptr ? name + 1 : path, marker) != nullptr;
}

}  // namespace

extern "C" int close(int fd) {
  if (marked(fd)) {
    real_close()(fd);
    errno = EIO;
    return -1;
  }
  return real_close()(fd);
}
