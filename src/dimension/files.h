// corrsum-d2's input, read whole but never beyond a limit. (The figure is
// written by io::OutputFile.)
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

}  // namespace dimension
