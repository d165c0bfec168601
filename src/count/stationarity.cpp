#include "count/stationarity.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "count/error.h"
#include "engine/scale.h"

namespace count {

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
    engine::Options options;
    options.threads = settings.threads;
    try {
      const surrogates::Halves halves =
          surrogates::count_halves(set, d.counts, d.pairs, options);
      h.first = halves.first;
      h.second = halves.second;
      h.cross = halves.cross;
    } catch (const engine::MathError&) {
      throw distance_overflow(name,
                              "stationarity, dimension " + std::to_string(d.m));
    }
    out.dimensions.push_back(h);
  }
  return out;
}

}  // namespace count
