// The output file, written so that nothing is lost: the content goes to a
// temporary file beside the target, which replaces the target only when
// everything is written. A target that exists and is not a regular file
// (a terminal, /dev/null, a pipe) is written in place.
#pragma once

#include <string>
#include <string_view>

namespace count {

class OutputFile {
 public:
  // Opens the temporary file now, so that an unwritable target is reported
  // before the counting. Throws Error.
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes the whole content and puts the file in place. Throws Error.
  void commit(std::string_view content);

 private:
  void discard();

  std::string path_;
  std::string temp_;  // empty when the target is written in place
  int fd_ = -1;
};

}  // namespace count
