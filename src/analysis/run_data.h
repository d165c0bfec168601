// The run's data: fixed tables that exist for the whole run, all zero at the
// start. Tables are indexed from 1 in the analysis; the accessors take those
// indices.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <string>

namespace analysis {

inline constexpr std::int32_t kMaxValues = 5000;
inline constexpr std::int32_t kMaxDim = 10;
inline constexpr std::int32_t kLevelCount = 100;
inline constexpr std::size_t kNameLength = 24;

struct RunData {
  std::array<double, kMaxValues> x{};     // x(1) .. x(np)
  std::array<double, kMaxValues> dist{};  // scratch of count_pairs
  std::array<double, kLevelCount> levels{};
  std::array<std::array<float, kLevelCount>, kMaxDim> ceps{};  // ceps(d, l)
  std::array<std::int32_t, kMaxDim> istp_table{};

  std::int32_t np = 0;
  std::int32_t lag = 0;
  std::int32_t dim1 = 0;
  std::int32_t dim2 = 0;
  std::int32_t dim = 0;
  std::int32_t nj = 0;
  std::int32_t istp = 0;
  double zmax = 0.0;
  float ratio = 0.0f;
  double bin_width = 0.0;

  std::string fname = std::string(kNameLength, ' ');
  std::string mname = std::string(kNameLength, ' ');

  float& ceps_at(std::int32_t d, std::int32_t l) {
    assert(d >= 1 && d <= kMaxDim && l >= 1 && l <= kLevelCount);
    return ceps[static_cast<std::size_t>(d - 1)]
               [static_cast<std::size_t>(l - 1)];
  }
  float ceps_at(std::int32_t d, std::int32_t l) const {
    assert(d >= 1 && d <= kMaxDim && l >= 1 && l <= kLevelCount);
    return ceps[static_cast<std::size_t>(d - 1)]
               [static_cast<std::size_t>(l - 1)];
  }
};

}  // namespace analysis
