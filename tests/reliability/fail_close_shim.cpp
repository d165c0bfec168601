// Preloaded into the real program to make close() fail, as a network file
// system does when a deferred write fails: for every descriptor whose file
// name contains one of the texts of CORRSUM_FAIL_CLOSE (split by '|'), the
// descriptor is closed and close() reports EIO. A file made without a name
// keeps the name "#INODE (deleted)" after it is given one.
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
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  for (const char* at = marker;;) {
    const char* end = std::strchr(at, '|');
    const std::size_t length = end != nullptr ? end - at : std::strlen(at);
    char one[256];
    if (length > 0 && length < sizeof one) {
      std::memcpy(one, at, length);
      one[length] = '\0';
      if (std::strstr(name, one) != nullptr) return true;
    }
    if (end == nullptr) return false;
    at = end + 1;
  }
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
