#include "surrogates/surrogates.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "surrogates/fourier.h"

namespace surrogates {

using detail::Complex;
using detail::Fft;

namespace {

std::vector<Complex> transform(std::span<const double> x, Fft& fft) {
  std::vector<Complex> in(x.begin(), x.end());
  std::vector<Complex> out(x.size());
  fft.forward(in, out);
  for (const Complex& v : out) {
    if (!std::isfinite(v.real()) || !std::isfinite(v.imag())) {
      throw Error(Error::Kind::overflow);
    }
  }
  return out;
}

// The real part of the inverse transform of a Hermitian spectrum.
void real_inverse(std::span<const Complex> spectrum, Fft& fft,
                  std::vector<Complex>& work, std::vector<double>& out) {
  work.resize(spectrum.size());
  fft.inverse(spectrum, work);
  out.resize(spectrum.size());
  for (std::size_t j = 0; j < work.size(); ++j) {
    out[j] = work[j].real();
    if (!std::isfinite(out[j])) throw Error(Error::Kind::overflow);
  }
}

struct Ranked {
  double value;
  std::size_t index;
};

}  // namespace

std::string_view method_name(Method method) {
  switch (method) {
    case Method::shuffle:
      return "shuffle";
    case Method::ft:
      return "ft";
    case Method::iaaft:
      return "iaaft";
  }
  return "";
}

std::optional<Method> parse_method(std::string_view name) {
  for (const Method m : kMethods) {
    if (method_name(m) == name) return m;
  }
  return std::nullopt;
}

Error::Error(Kind kind)
    : std::runtime_error(kind == Kind::non_finite_value
                             ? "the series has a value that is not finite"
                             : "the Fourier transform of the series overflows"),
      kind_(kind) {}

SurrogateMaker::SurrogateMaker(std::span<const double> x, Method method,
                               int max_iterations)
    : x_(x.begin(), x.end()), method_(method), max_iterations_(max_iterations) {
  if (max_iterations < 1) {
    throw std::invalid_argument("surrogates: max_iterations below 1");
  }
  for (const double v : x_) {
    if (!std::isfinite(v)) throw Error(Error::Kind::non_finite_value);
    if (v != x_.front()) constant_ = false;
  }
  if (constant_ || method_ != Method::iaaft) return;
  sorted_ = x_;
  std::sort(sorted_.begin(), sorted_.end());
  Fft fft(x_.size());
  const std::vector<Complex> spectrum = transform(x_, fft);
  amplitude_.resize(spectrum.size());
  for (std::size_t f = 0; f < spectrum.size(); ++f) {
    amplitude_[f] = std::abs(spectrum[f]);
  }
}

Surrogate SurrogateMaker::make(std::uint64_t seed, std::uint64_t index) const {
  Rng rng(seed, index);
  return make(rng);
}

Surrogate SurrogateMaker::make(Rng& rng) const {
  if (constant_) return {x_, 0, true};
  switch (method_) {
    case Method::shuffle:
      return shuffled(rng);
    case Method::ft:
      return phase_randomised(rng);
    case Method::iaaft:
      return amplitude_adjusted(rng);
  }
  return {};
}

Surrogate SurrogateMaker::shuffled(Rng& rng) const {
  // Fisher-Yates from the end: position i takes one of positions 0..i.
  Surrogate out{x_, 0, true};
  std::vector<double>& y = out.values;
  for (std::size_t i = y.size(); i > 1; --i) {
    const auto j = static_cast<std::size_t>(rng.below(i));
    std::swap(y[i - 1], y[j]);
  }
  return out;
}

Surrogate SurrogateMaker::phase_randomised(Rng& rng) const {
  const std::size_t n = x_.size();
  Fft fft(n);
  std::vector<Complex> spectrum = transform(x_, fft);
  // A real series has a real DC term (and a real Nyquist term for even n);
  // their imaginary parts are rounding and go.
  spectrum[0] = Complex(spectrum[0].real(), 0.0);
  if (n % 2 == 0) spectrum[n / 2] = Complex(spectrum[n / 2].real(), 0.0);
  // Phases in increasing frequency, one per pair f, n - f.
  for (std::size_t f = 1; f < n - f; ++f) {
    const UnitPhase p = rng.phase();
    const Complex v = spectrum[f];
    const Complex turned(v.real() * p.c - v.imag() * p.s,
                         v.real() * p.s + v.imag() * p.c);
    spectrum[f] = turned;
    spectrum[n - f] = std::conj(turned);
  }
  Surrogate out;
  std::vector<Complex> work;
  real_inverse(spectrum, fft, work, out.values);
  return out;
}

Surrogate SurrogateMaker::amplitude_adjusted(Rng& rng) const {
  const std::size_t n = x_.size();
  Surrogate out = shuffled(rng);
  std::vector<double>& r = out.values;
  Fft fft(n);
  std::vector<Complex> series(n), spectrum(n), work;
  std::vector<double> s;
  std::vector<Ranked> ranked(n);
  std::vector<double> next(n);
  out.converged = false;
  while (out.iterations < max_iterations_) {
    ++out.iterations;
    // The data's amplitudes with the current phases. The DC term is the
    // same for every arrangement of the values; a zero term takes phase 0.
    for (std::size_t j = 0; j < n; ++j) series[j] = Complex(r[j], 0.0);
    fft.forward(series, spectrum);
    spectrum[0] = Complex(spectrum[0].real(), 0.0);
    for (std::size_t f = 1; f <= n - f; ++f) {
      const double size = std::abs(spectrum[f]);
      if (!std::isfinite(size)) throw Error(Error::Kind::overflow);
      Complex v = size == 0.0 ? Complex(amplitude_[f], 0.0)
                              : spectrum[f] * (amplitude_[f] / size);
      if (f == n - f) v = Complex(v.real(), 0.0);  // Nyquist: real
      spectrum[f] = v;
      spectrum[n - f] = std::conj(v);
    }
    real_inverse(spectrum, fft, work, s);
    // The data's values in the rank order of s (ties by position, so the
    // order is one total order and the same on every platform).
    for (std::size_t j = 0; j < n; ++j) ranked[j] = {s[j], j};
    std::sort(
        ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
          return a.value < b.value || (a.value == b.value && a.index < b.index);
        });
    for (std::size_t j = 0; j < n; ++j) next[ranked[j].index] = sorted_[j];
    const bool fixed = next == r;
    r.swap(next);
    if (fixed) {
      out.converged = true;
      break;
    }
  }
  return out;
}

}  // namespace surrogates
