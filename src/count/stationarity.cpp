#include "count/stationarity.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "count/error.h"
#include "engine/scale.h"

namespace count {

namespace {

HalfCounts count_part(const engine::PairSet& set, const CountSettings& settings,
                      const std::string& name) {
  HalfCounts out;
  out.vectors = set.vectors;
  out.pairs = engine::pair_count(set);
  engine::Options options;
  options.threads = settings.threads;
  try {
    out.counts = engine::count_pairs(set, options);
  } catch (const engine::MathError&) {
    throw distance_overflow(
        name, "stationarity, dimension " + std::to_string(set.dim));
  }
  return out;
}

}  // namespace

Stationarity stationarity(std::span<const double> x,
                          const CountSettings& settings,
                          const std::vector<DimensionResult>& data,
                          const std::string& name) {
  Stationarity out;
  out.persistence = surrogates::persistence(x);
  out.values = surrogates::halves_test(x, out.persistence);

  const double mean =
      settings.scale == Scale::centred ? engine::series_mean(x) : 0.0;
  for (const DimensionResult& d : data) {
    HalvesOfDimension h;
    h.m = d.m;
    engine::PairSet set = pair_set(x, settings, d.m, mean);
    assert(set.vectors == d.vectors && set.zmax == d.scale);
    const engine::Halves parts = engine::halves(set);
    h.first = count_part(parts.first, settings, name);
    h.second = count_part(parts.second, settings, name);
    h.cross.pairs = d.pairs - h.first.pairs - h.second.pairs;
    for (std::size_t l = 0; l < h.cross.counts.size(); ++l) {
      h.cross.counts[l] = d.counts[l] - h.first.counts[l] - h.second.counts[l];
      assert(h.cross.counts[l] >= 0);
    }
    out.dimensions.push_back(h);
  }
  return out;
}

}  // namespace count
