// The discrete Fourier transform of any length, for the surrogates.
//
//   X[f] = sum_j x[j] exp(-2 pi i j f / n),  x[j] = (1/n) sum_f X[f] exp(...)
//
// The butterflies are KISS FFT's (the header-only C++ template of Debian's
// libkissfft-dev, in double precision): mixed radix, so no length is padded.
// Its generic butterfly for a prime factor p costs p operations per value and
// stage, which makes a length with a large prime factor (5003, or 4999)
// quadratic in time. Such lengths go through Bluestein's chirp-z identity
//   j f = (j^2 + f^2 - (f - j)^2) / 2
// instead: the length-n transform becomes a circular convolution of length M,
// the smallest 5-smooth number >= 2n - 1, done with three 5-smooth
// transforms. The result is the same length-n transform (to rounding); the
// series keeps its length.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace surrogates::detail {

using Complex = std::complex<double>;

// Lengths whose prime factors are all at most this go straight to KISS FFT;
// others through the chirp-z identity. From timings near n = 5000, where
// both paths take the same time for p = 23 (docs/surrogates.md).
inline constexpr std::size_t kMaxDirectPrime = 23;

// The largest prime factor of n >= 1 (1 for n == 1).
std::size_t largest_prime_factor(std::size_t n);
// The smallest m >= n whose prime factors are 2, 3 and 5 only.
std::size_t next_smooth(std::size_t n);

// A transform plan for one length. Not safe for concurrent use (the library
// keeps scratch space in its plan): one plan per thread.
class Fft {
 public:
  // max_direct_prime: the path rule above (tests and timings vary it).
  explicit Fft(std::size_t n, std::size_t max_direct_prime = kMaxDirectPrime);
  ~Fft();
  Fft(Fft&&) noexcept;
  Fft& operator=(Fft&&) noexcept;

  std::size_t size() const { return n_; }
  bool uses_chirp() const;

  // X from x; in and out have size() elements and do not overlap.
  void forward(std::span<const Complex> in, std::span<Complex> out);
  // x from X, including the 1/n.
  void inverse(std::span<const Complex> in, std::span<Complex> out);

 private:
  struct Plan;
  std::size_t n_;
  std::unique_ptr<Plan> plan_;
  std::vector<Complex> conjugate_;
};

}  // namespace surrogates::detail
