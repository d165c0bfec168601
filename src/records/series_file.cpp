#include "records/series_file.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "records/channel.h"
#include "records/record_input.h"

namespace records {
namespace {

// Any unit number serves: the file's unit is the only one open.
constexpr int kSeriesUnit = 1;
// Fewer records than this are converted in the calling thread.
constexpr std::size_t kParallelRecords = 512;

// Converts the records that `bytes` holds whole, at most table.size() of
// them, into table: the number of records taken, up to the first bad one
// (excluded), and the bytes they span.
struct Converted {
  std::size_t records = 0;
  std::size_t bytes = 0;
};
Converted convert_whole_records(std::string_view bytes, std::span<double> table,
                                const ParallelFor& parallel) {
  // The end of each record, after its LF.
  std::vector<std::size_t> ends;
  ends.reserve(std::min(table.size(), bytes.size() / 2 + 1));
  // An empty buffer may have no storage at all: memchr must not see its
  // null pointer, even for zero bytes.
  for (std::size_t at = 0; at < bytes.size() && ends.size() < table.size();) {
    const void* lf = std::memchr(bytes.data() + at, '\n', bytes.size() - at);
    if (lf == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) +
         1;
    ends.push_back(at);
  }
  // errors[k] != 0 for a bad record; the table takes the values before the
  // first, as the reads one by one would leave it.
  std::vector<double> values(ends.size());
  std::vector<int> errors(ends.size(), 0);
  const auto convert = [&](std::int64_t begin, std::int64_t end) {
    for (auto k = static_cast<std::size_t>(begin);
         k < static_cast<std::size_t>(end); ++k) {
      const std::size_t start = k == 0 ? 0 : ends[k - 1];
      const detail::NumberFieldResult result = detail::convert_number_record(
          bytes.substr(start, ends[k] - 1 - start), kValueLayout);
      values[k] = result.value;
      errors[k] = result.error;
    }
  };
  const auto n = static_cast<std::int64_t>(ends.size());
  if (ends.size() >= kParallelRecords) {
    parallel(n, convert);
  } else {
    convert(0, n);
  }
  Converted done;
  while (done.records < ends.size() && errors[done.records] == 0) {
    table[done.records] = values[done.records];
    done.bytes = ends[done.records];
    ++done.records;
  }
  return done;
}

}  // namespace

std::int32_t load_series(Unit& unit, std::span<double> table,
                         const ParallelFor& parallel) {
  assert(table.size() <= static_cast<std::size_t>(kMaxSeriesValues));
  std::size_t read = 0;
  bool at_once = static_cast<bool>(parallel);
  while (read < table.size()) {
    if (at_once) {
      // The records in the buffer at once; a bad one, a record the buffer
      // does not hold whole and the end come to the read below.
      const std::string_view view = unit.plain_bytes();
      Converted done;
      try {
        done = convert_whole_records(view, table.subspan(read), parallel);
      } catch (const std::bad_alloc&) {
        // Short of memory (ulimit -v): the reads one by one need none and
        // give the same values.
        at_once = false;
      }
      unit.take_plain(done.bytes);
      read += done.records;
      if (read == table.size()) break;
    }
    if (read_formatted(unit, kValueLayout, table[read], true) == kReadEnd) {
      break;
    }
    ++read;
  }
  return static_cast<std::int32_t>(read);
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
