#include "surrogates/halves.h"

#include <cassert>

namespace surrogates {

namespace {

HalfCounts count_part(const engine::PairSet& set,
                      const engine::Options& options) {
  HalfCounts out;
  out.vectors = set.vectors;
  out.pairs = engine::pair_count(set);
  out.counts = engine::count_pairs(set, options);
  return out;
}

}  // namespace

Halves count_halves(const engine::PairSet& set, const engine::Counts& data,
                    std::int64_t data_pairs, const engine::Options& options) {
  Halves out;
  const engine::Halves parts = engine::halves(set);
  out.first = count_part(parts.first, options);
  out.second = count_part(parts.second, options);
  out.cross.pairs = data_pairs - out.first.pairs - out.second.pairs;
  for (std::size_t l = 0; l < out.cross.counts.size(); ++l) {
    out.cross.counts[l] = data[l] - out.first.counts[l] - out.second.counts[l];
    assert(out.cross.counts[l] >= 0);
  }
  return out;
}

}  // namespace surrogates
