#include "records/series_file.h"

#include <cassert>

#include "records/channel.h"
#include "records/record_input.h"

namespace records {
namespace {

// Any unit number serves: the file's unit is the only one open.
constexpr int kSeriesUnit = 1;

}  // namespace

std::int32_t load_series(Unit& unit, std::span<double> table) {
  assert(table.size() <= static_cast<std::size_t>(kMaxSeriesValues));
  std::int32_t read = 0;
  for (double& value : table) {
    if (read_formatted(unit, kValueLayout, value, true) == kReadEnd) break;
    ++read;
  }
  return read;
}

std::vector<double> load_series_file(const std::string& path) {
  // No console: the unit's reports come back as the IoError thrown.
  MemoryChannel in;
  MemoryChannel out;
  Units units(in, out, {});
  Unit& unit = units.open_unit(kSeriesUnit, path, OpenStatus::must_exist);
  std::vector<double> x(static_cast<std::size_t>(kMaxSeriesValues));
  x.resize(static_cast<std::size_t>(load_series(unit, x)));
  units.close_unit(kSeriesUnit);
  return x;
}

}  // namespace records
