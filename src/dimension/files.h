// corrsum-d2's files: an input read whole but never beyond a limit, and a
// figure that replaces its target only once it is complete.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dimension {

// Larger than any input the program reads can be: a results file is about
// 15 KB, and a count file of 32 dimensions with 99 surrogates each (100
// counts of up to 20 digits per dimension) stays below 10 MB.
inline constexpr std::size_t kMaxInputBytes = std::size_t{64} << 20;

struct InputText {
  std::optional<std::string> text;  // set on success
  std::string error;                // "is a directory", "larger than ..."
};

// Reads `path` piece by piece and stops as soon as more than `limit` bytes
// have arrived, so an endless input (/dev/zero, a pipe) ends too.
InputText read_input(const std::string& path,
                     std::size_t limit = kMaxInputBytes);

// The figure file. prepare() decides, before any work, how the target is
// written: a regular file (or a new name) through a temporary file beside
// the file a symbolic link chain ends at, renamed over it at commit(); a
// device, a pipe or a socket directly, since renaming would replace the
// node itself. Until commit() succeeds, SIGINT and SIGTERM remove the
// temporary file (install_signal_cleanup), and so does the destructor.
class FigureFile {
 public:
  FigureFile() = default;
  FigureFile(const FigureFile&) = delete;
  FigureFile& operator=(const FigureFile&) = delete;
  ~FigureFile();

  // Returns an error text, or nothing when the target can be written.
  std::optional<std::string> prepare(const std::string& path);
  // Writes the whole content and closes (renames): an error text, or
  // nothing on success.
  std::optional<std::string> commit(std::string_view content);

 private:
  void discard();

  int fd_ = -1;
  bool direct_ = false;
  std::string target_;  // the file the links end at
  std::string temp_;    // empty when writing directly
};

// True when both names exist and are one file (links followed).
bool same_file(const std::string& a, const std::string& b);

// Makes SIGINT and SIGTERM remove a pending temporary figure before the
// signal ends the process, and SIGPIPE a write error instead of the end.
void install_signal_cleanup();

}  // namespace dimension
