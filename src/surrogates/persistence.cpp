#include "surrogates/persistence.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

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

double ks_distance(std::span<const double> a, std::span<const double> b) {
  if (a.empty() || b.empty()) return 0.0;
  std::vector<double> x(a.begin(), a.end());
  std::vector<double> y(b.begin(), b.end());
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  const double nx = static_cast<double>(x.size());
  const double ny = static_cast<double>(y.size());
  std::size_t i = 0;
  std::size_t j = 0;
  double d = 0.0;
  // Both steps at a tied value are taken before the distance is read.
  while (i < x.size() && j < y.size()) {
    const double v = std::min(x[i], y[j]);
    while (i < x.size() && x[i] == v) ++i;
    while (j < y.size() && y[j] == v) ++j;
    d = std::max(d, std::fabs(static_cast<double>(i) / nx -
                              static_cast<double>(j) / ny));
  }
  return d;
}

double ks_p_value(double d, double n1, double n2) {
  if (!(n1 > 0.0) || !(n2 > 0.0) || !(d > 0.0)) return 1.0;
  const double en = std::sqrt(n1 * n2 / (n1 + n2));
  const double lambda = (en + 0.12 + 0.11 / en) * d;
  // Q(lambda) = 2 sum_k (-1)^(k-1) exp(-2 k^2 lambda^2); its terms fall fast
  // except near 0, where Q is 1.
  if (lambda < 0.2) return 1.0;
  double sum = 0.0;
  double sign = 1.0;
  for (int k = 1; k <= 100; ++k) {
    const double term = sign * std::exp(-2.0 * k * k * lambda * lambda);
    sum += term;
    if (std::fabs(term) < 1e-12 * std::fabs(sum)) break;
    sign = -sign;
  }
  return std::clamp(2.0 * sum, 0.0, 1.0);
}

HalvesTest halves_test(std::span<const double> x, const Persistence& memory) {
  HalvesTest t;
  const std::size_t half = x.size() / 2;
  t.first = static_cast<std::int64_t>(half);
  t.second = static_cast<std::int64_t>(x.size() - half);
  t.distance = ks_distance(x.first(half), x.subspan(half));
  // A series that does not decay within the horizon has about one
  // independent value per horizon.
  const double tau = memory.decay_time ? *memory.decay_time
                                       : static_cast<double>(memory.horizon);
  const double per = std::max(1.0, 2.0 * tau);
  t.effective_first = static_cast<double>(t.first) / per;
  t.effective_second = static_cast<double>(t.second) / per;
  t.p = ks_p_value(t.distance, t.effective_first, t.effective_second);
  return t;
}

}  // namespace surrogates
