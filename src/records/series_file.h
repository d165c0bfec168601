// corrsum's series file: (E17.8) records, one value each, until the end of
// the file or corrsum's table is full. Serves corrsum's dialogue and every
// program that recounts a results file from its series.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "records/units.h"

namespace records {

// The length of corrsum's series table: values past it are not read.
inline constexpr std::int32_t kMaxSeriesValues = 5000;

// Runs piece(begin, end) over pieces that cover [0, n) once, perhaps on
// several threads at once, and returns when all are done.
using ParallelFor = std::function<void(
    std::int64_t n, const std::function<void(std::int64_t, std::int64_t)>&)>;

// Reads values from `unit` into `table` (at most its size) until the end of
// input; returns how many were read. A record that is not a value throws
// IoError, as any formatted read does. With `parallel`, the records a
// file's buffer holds whole are converted in pieces through it: the same
// values, and the same failure at the first bad record.
std::int32_t load_series(Unit& unit, std::span<double> table,
                         const ParallelFor& parallel = {});

// The series of the file `path` as corrsum loads it, at most
// kMaxSeriesValues values. Throws IoError (with corrsum's report: F6416 for
// a missing file, F6103 for a bad value ...) when it cannot be read.
std::vector<double> load_series_file(const std::string& path);

}  // namespace records
