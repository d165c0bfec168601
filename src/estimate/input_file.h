// The input of the readers: a results file or a count file read whole, but
// never beyond one limit, the same for corrsum-d2 and the Python module.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace estimate {

// Larger than any input the readers take: a results file is about 15 KB,
// and a count file of 32 dimensions with 99 surrogates each stays below
// 10 MB. corrsum-count writes no count file larger than this.
inline constexpr std::size_t kMaxInputBytes = std::size_t{64} << 20;

struct InputText {
  std::optional<std::string> text;  // set on success
  std::string error;                // "is a directory", "larger than ..."
};

// Reads `path` piece by piece and stops as soon as more than `limit` bytes
// have arrived, so an endless input (/dev/zero, a pipe) ends too.
//   read_input("/dev/zero") -> {nullopt, "larger than 64 MiB, ..."}
InputText read_input(const std::string& path,
                     std::size_t limit = kMaxInputBytes);

}  // namespace estimate
