// The Theiler window for a results file: the pairs of time-close vectors
// (|i - j| <= W) of the series that made the file, recounted with the
// engine and taken out level by level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "estimate/results_reader.h"

namespace estimate {

// The most of a device or a pipe taken as the series (corrsum loads 5000
// values of a line each); a regular file is read as corrsum reads it.
inline constexpr std::size_t kMaxDataBytes = std::size_t{64} << 20;

// Reads the series of `data_path` as corrsum reads it, checks that it gives
// the pairs of every dimension of `file`, and subtracts the pairs with
// 1 <= j - i <= window. Sets each dimension's vectors and zmax and the
// file's window. A file without stationarity evidence gets it from the
// series, as corrsum-count records it (the halves' pairs outside the window,
// the values' test, the autocorrelation's decay). Returns an error text
// (for "DATA: text"), or nothing.
std::optional<std::string> apply_theiler(ResultsFile& file,
                                         const std::string& data_path,
                                         std::int64_t window);

}  // namespace estimate
