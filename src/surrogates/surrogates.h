// Surrogate series: series that share some properties of the data (its value
// distribution, its power spectrum) and are random otherwise. No I/O.
//
//   shuffle  a random permutation of the values: keeps their distribution,
//            destroys every correlation in time.
//   ft       phase randomisation: X(f) -> X(f) e^(i phi_f) with independent
//            uniform phases; DC (and, for even n, the Nyquist term) are kept
//            as they are. Keeps the power spectrum to rounding; the values
//            become nearly Gaussian.
//   iaaft    the iterated amplitude-adjusted Fourier transform: start from a
//            shuffle, then alternately give the series the data's Fourier
//            amplitudes (keeping its phases) and give it back the data's
//            values by rank order. Keeps the value distribution exactly and
//            the spectrum approximately.
//
// Surrogate k of seed S draws from Rng(S, k) only (surrogates/random.h), and
// is computed in one thread in a fixed order, so it is the same bits however
// many others are made, in which order and in how many threads.
//
// A constant series is its own surrogate under each method (its spectrum has
// no phase to randomise); the empty series too.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "surrogates/random.h"

namespace surrogates {

enum class Method { shuffle, ft, iaaft };

// Every method, the default first: the one list options, readers and the
// Python module name them from.
inline constexpr std::array<Method, 3> kMethods{Method::iaaft, Method::ft,
                                                Method::shuffle};

// "shuffle", "ft", "iaaft" and back.
std::string_view method_name(Method method);
std::optional<Method> parse_method(std::string_view name);

// The IAAFT stops when the amplitude-adjusted series is the same as after the
// round before (the rank order no longer changes: a fixed point), or after
// this many rounds, returning the last amplitude-adjusted series.
inline constexpr int kDefaultMaxIterations = 1000;

class Error : public std::runtime_error {
 public:
  enum class Kind {
    non_finite_value,  // a value of the series is infinite or NaN
    overflow,          // the Fourier transform of the series overflows
  };
  explicit Error(Kind kind);
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

struct Surrogate {
  std::vector<double> values;
  // IAAFT: the rounds made (spectrum then rank order); 0 for the others.
  int iterations = 0;
  // IAAFT: false if it stopped at the limit of rounds, not at a fixed point.
  bool converged = true;
};

// What surrogates of one series share, computed once: its sorted values and
// Fourier amplitudes. make() may be called from several threads at once.
class SurrogateMaker {
 public:
  // Throws Error(non_finite_value) or Error(overflow).
  explicit SurrogateMaker(std::span<const double> x, Method method,
                          int max_iterations = kDefaultMaxIterations);

  // Surrogate `index` of `seed`. Throws Error(overflow) if a transform
  // overflows.
  Surrogate make(std::uint64_t seed, std::uint64_t index) const;
  // The same from a generator the caller manages.
  Surrogate make(Rng& rng) const;

  Method method() const { return method_; }
  std::size_t size() const { return x_.size(); }

 private:
  Surrogate shuffled(Rng& rng) const;
  Surrogate phase_randomised(Rng& rng) const;
  Surrogate amplitude_adjusted(Rng& rng) const;

  std::vector<double> x_;
  Method method_;
  int max_iterations_;
  bool constant_ = true;
  std::vector<double> sorted_;     // iaaft: the values in ascending order
  std::vector<double> amplitude_;  // iaaft: |X(f)| of the data
};

}  // namespace surrogates
