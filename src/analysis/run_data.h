// The run's state, one value for each meaning: the series, the choices of
// the dialogue, the printed level grid and the counts table. Tables are
// indexed from 1 in the analysis; the accessors take those indices.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <span>
#include <string>

#include "engine/grid.h"
#include "records/series_file.h"

namespace analysis {

inline constexpr std::int32_t kMaxValues = records::kMaxSeriesValues;
inline constexpr std::int32_t kMaxDim = 10;
inline constexpr std::int32_t kLevelCount = engine::kLevelCount;
inline constexpr std::size_t kNameLength = 24;

// x(1) .. x(np); the rest of the table stays zero.
struct Series {
  std::array<double, kMaxValues> x{};
  std::int32_t np = 0;

  std::span<const double> values() const {
    return std::span<const double>(x).first(static_cast<std::size_t>(np));
  }
};

// The lag and the range of embedding dimensions; dim2 < dim1 processes
// nothing.
struct RunChoices {
  std::int32_t lag = 0;
  std::int32_t dim1 = 0;
  std::int32_t dim2 = 0;
};

// The levels the console and the results file show: 8 times powers of the
// ratio, level 100 first.
struct LevelGrid {
  float ratio = 0.0f;  // 2^-0.125, bits 0x3F6AC0C7
  std::array<double, kLevelCount> levels{};
};

LevelGrid build_levels();

// ceps(d, l): the pairs of dimension d at level l, as binary32 (exact: a
// dimension has fewer than 2^24 pairs).
struct CountsTable {
  std::array<std::array<float, kLevelCount>, kMaxDim> ceps{};

  float& at(std::int32_t d, std::int32_t l) {
    assert(d >= 1 && d <= kMaxDim && l >= 1 && l <= kLevelCount);
    return ceps[static_cast<std::size_t>(d - 1)]
               [static_cast<std::size_t>(l - 1)];
  }
  float at(std::int32_t d, std::int32_t l) const {
    assert(d >= 1 && d <= kMaxDim && l >= 1 && l <= kLevelCount);
    return ceps[static_cast<std::size_t>(d - 1)]
               [static_cast<std::size_t>(l - 1)];
  }
};

struct RunData {
  Series series;
  RunChoices choices;
  LevelGrid grid;
  CountsTable counts;
  // The results file's name, blank-padded to kNameLength, once derived.
  std::string results_name;
};

}  // namespace analysis
