// The random numbers of the surrogates, specified to the bit so that a seed
// gives the same surrogates on every platform, compiler and thread count.
// Only integer arithmetic and IEEE-exact operations (+ - * / sqrt) are used;
// no distribution of the standard library, whose algorithms are left open.
//
//   mix64(z):  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9
//              z = (z ^ (z >> 27)) * 0x94D049BB133111EB
//              return z ^ (z >> 31)                      (all mod 2^64)
//   SplitMix64: state += 0x9E3779B97F4A7C15; return mix64(state)
//   xoshiro256**: result = rotl(s1 * 5, 7) * 9; t = s1 << 17;
//              s2 ^= s0; s3 ^= s1; s1 ^= s2; s0 ^= s3; s2 ^= t;
//              s3 = rotl(s3, 45)
//
// Stream k of seed S (surrogate k, 0-based) is a xoshiro256** generator whose
// four state words s0..s3 are the first four outputs of a SplitMix64 started
// at state mix64(mix64(S + 0x9E3779B97F4A7C15) ^ k). mix64 is a bijection, so
// for one seed every k has its own starting state, and stream k depends on
// nothing but (S, k): surrogates can be made in any order, in parallel.
#pragma once

#include <array>
#include <cstdint>

namespace surrogates {

inline constexpr std::uint64_t kGoldenGamma = 0x9E3779B97F4A7C15;

constexpr std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return z ^ (z >> 31);
}

class SplitMix64 {
 public:
  explicit constexpr SplitMix64(std::uint64_t state) : state_(state) {}
  constexpr std::uint64_t next() {
    state_ += kGoldenGamma;
    return mix64(state_);
  }

 private:
  std::uint64_t state_;
};

// A unit complex number c + i s with c^2 + s^2 = 1 to rounding.
struct UnitPhase {
  double c = 1.0;
  double s = 0.0;
};

class Rng {
 public:
  // Stream `stream` of `seed`, as above.
  Rng(std::uint64_t seed, std::uint64_t stream);
  // A generator in the given xoshiro256** state (not all zero).
  static Rng from_state(const std::array<std::uint64_t, 4>& state);

  // The next 64 random bits (xoshiro256**).
  std::uint64_t next();
  // (next() >> 11) * 2^-53: one of the 2^53 multiples of 2^-53 in [0, 1).
  double uniform();
  // A uniform integer in [0, range), range >= 1, by multiply-shift with
  // rejection: m = x * range (128 bits); while low64(m) < (2^64 - range) mod
  // range, draw x again; return high64(m). Exactly uniform.
  std::uint64_t below(std::uint64_t range);
  // A uniformly distributed phase without trigonometry: u = 2 uniform() - 1,
  // v = 2 uniform() - 1 (both exact), drawn again while q = u^2 + v^2 > 1 or
  // q == 0; then (u / sqrt(q), v / sqrt(q)).
  UnitPhase phase();

 private:
  Rng() = default;
  std::array<std::uint64_t, 4> s_{};
};

}  // namespace surrogates
