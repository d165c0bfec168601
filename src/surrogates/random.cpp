#include "surrogates/random.h"

#include <bit>
#include <cassert>
#include <cmath>

namespace surrogates {

namespace {
// GCC and Clang on 64-bit targets; -Wpedantic wants the marker.
__extension__ using Uint128 = unsigned __int128;
}  // namespace

Rng::Rng(std::uint64_t seed, std::uint64_t stream) {
  SplitMix64 init(mix64(mix64(seed + kGoldenGamma) ^ stream));
  for (std::uint64_t& word : s_) word = init.next();
}

Rng Rng::from_state(const std::array<std::uint64_t, 4>& state) {
  assert(state != (std::array<std::uint64_t, 4>{}));
  Rng rng;
  rng.s_ = state;
  return rng;
}

std::uint64_t Rng::next() {
  const std::uint64_t result = std::rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = std::rotl(s_[3], 45);
  return result;
}

double Rng::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

std::uint64_t Rng::below(std::uint64_t range) {
  assert(range >= 1);
  Uint128 m = static_cast<Uint128>(next()) * range;
  auto low = static_cast<std::uint64_t>(m);
  if (low < range) {
    // (2^64 - range) mod range: the draws below it would make small results
    // one more likely than large ones.
    const std::uint64_t threshold = (0 - range) % range;
    while (low < threshold) {
      m = static_cast<Uint128>(next()) * range;
      low = static_cast<std::uint64_t>(m);
    }
  }
  return static_cast<std::uint64_t>(m >> 64);
}

UnitPhase Rng::phase() {
  for (;;) {
    const double u = 2.0 * uniform() - 1.0;
    const double v = 2.0 * uniform() - 1.0;
    const double q = u * u + v * v;
    if (q > 1.0 || q == 0.0) continue;
    const double root = std::sqrt(q);
    return {u / root, v / root};
  }
}

}  // namespace surrogates
