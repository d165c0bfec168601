#include "surrogates/persistence.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "surrogates/fourier.h"

namespace surrogates {

std::vector<double> autocorrelation(std::span<const double> x,
                                    std::size_t max_lag) {
  const std::size_t n = x.size();
  if (n == 0) return {};
  max_lag = std::min(max_lag, n - 1);
  long double mean = 0.0L;
  for (const double v : x) mean += v;
  mean /= static_cast<long double>(n);
  // Zero padding to 2n or more makes the circular correlation the linear
  // one at every lag below n.
  const std::size_t m = detail::next_smooth(2 * n);
  std::vector<detail::Complex> in(m), spectrum(m), back(m);
  for (std::size_t j = 0; j < n; ++j) {
    in[j] = static_cast<double>(static_cast<long double>(x[j]) - mean);
  }
  detail::Fft fft(m);
  fft.forward(in, spectrum);
  for (detail::Complex& v : spectrum) v = std::norm(v);
  fft.inverse(spectrum, back);
  std::vector<double> acf(max_lag + 1, 0.0);
  const double zero = back[0].real();
  if (!(zero > 0.0)) {  // constant: no variance to correlate
    acf[0] = 1.0;
    return acf;
  }
  for (std::size_t k = 0; k <= max_lag; ++k) acf[k] = back[k].real() / zero;
  return acf;
}

std::optional<double> decay_time(std::span<const double> acf) {
  const double level = std::exp(-1.0);
  for (std::size_t k = 1; k < acf.size(); ++k) {
    if (acf[k] < level) {
      const double above = acf[k - 1] - level;  // >= 0
      const double step = acf[k - 1] - acf[k];  // > 0
      return static_cast<double>(k - 1) + above / step;
    }
  }
  return std::nullopt;
}

Persistence persistence(std::span<const double> x) {
  Persistence p;
  p.horizon = std::max<std::size_t>(
      1, static_cast<std::size_t>(
             std::ceil(kRandomWalkShare * static_cast<double>(x.size()))));
  if (x.size() < 2) return p;
  const std::vector<double> acf = autocorrelation(x, p.horizon);
  p.decay_time = decay_time(acf);  // a constant series: at once
  p.random_walk = !p.decay_time;
  return p;
}

}  // namespace surrogates
