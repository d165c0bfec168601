#include "estimate/noise.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace estimate {
namespace {

std::size_t index_of(int level) { return static_cast<std::size_t>(level - 1); }

// The model's grid of ln(r / s), in the steps of the level boundaries.
constexpr double kGridLow = -7.0;
constexpr double kGridHigh = 9.0;
// Beyond this rho / s the noncentral distribution is a unit normal about
// sqrt(rho^2 + k - 1) to well within the fit's needs.
constexpr double kNormalRho = 30.0;
// The fit uses boundaries with at least this many pairs below and C at most
// this (above, the size of the set bends C towards 1).
constexpr double kMinPairsBelow = 100.0;
constexpr double kMaxC = 0.3;
constexpr int kMinPoints = 6;
// The clean slope nu is searched on this grid, from kNuStep up to m.
constexpr double kNuStep = 0.05;
// Noise shows where the noise model leaves at most this share of the
// squared residuals of a straight line, in a dimension at least kSpareDims
// above the fitted nu (below, the set itself fills the space and bends the
// slopes toward m as noise would).
constexpr double kDetectRatio = 0.25;
constexpr double kSpareDims = 2.0;

// Regularized lower incomplete gamma function P(a, y).
double gamma_p(double a, double y) {
  if (y <= 0.0) return 0.0;
  const double log_front = a * std::log(y) - y - std::lgamma(a);
  if (y < a + 1.0) {
    double term = 1.0 / a;
    double sum = term;
    for (int n = 1; n < 100000; ++n) {
      term *= y / (a + n);
      sum += term;
      if (term < sum * 1e-16) break;
    }
    return sum * std::exp(log_front);
  }
  // Continued fraction for Q (modified Lentz).
  constexpr double kTiny = 1e-300;
  double b = y + 1.0 - a;
  double c = 1.0 / kTiny;
  double d = 1.0 / b;
  double h = d;
  for (int i = 1; i < 100000; ++i) {
    const double an = -i * (i - a);
    b += 2.0;
    d = an * d + b;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = b + an / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    const double delta = d * c;
    h *= delta;
    if (std::fabs(delta - 1.0) < 1e-16) break;
  }
  return 1.0 - std::exp(log_front) * h;
}

// ln C of the model at the grid points, for one nu, from the table F of
// P(|rho e + Z| < u) (rows u, columns rho) and the P at rho = 0.
std::vector<double> model_log_c(const std::vector<std::vector<double>>& f,
                                const std::vector<double>& f0,
                                const std::vector<double>& grid, double h,
                                double nu) {
  std::vector<double> weight(grid.size());
  for (std::size_t j = 0; j < grid.size(); ++j) {
    weight[j] =
        std::exp(nu * (grid[j] + h / 2)) - std::exp(nu * (grid[j] - h / 2));
  }
  const double below = std::exp(nu * (grid.front() - h / 2));
  std::vector<double> out(grid.size());
  for (std::size_t i = 0; i < grid.size(); ++i) {
    double c = f0[i] * below;
    for (std::size_t j = 0; j < grid.size(); ++j) c += f[i][j] * weight[j];
    out[i] = std::log(std::max(c, 1e-300));
  }
  return out;
}

double interpolate(const std::vector<double>& grid,
                   const std::vector<double>& y, double x) {
  const double h = grid[1] - grid[0];
  const double t = (x - grid.front()) / h;
  const auto i =
      std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(t), 0,
                                 static_cast<std::ptrdiff_t>(grid.size()) - 2);
  const double w = t - static_cast<double>(i);
  return y[static_cast<std::size_t>(i)] * (1.0 - w) +
         y[static_cast<std::size_t>(i) + 1] * w;
}

// The standard deviation of the series in units of the dimension's rmax:
// the mean squared distance of the pairs is 2 m var, each level taken at
// the geometric middle of its squared distances.
double spread_of(const DimensionCounts& d, double pairs) {
  double sum = 0.0;
  for (int l = 1; l <= kLevelCount; ++l) {
    const double count = static_cast<double>(d.counts[index_of(l)]);
    if (count <= 0.0) continue;
    const double hi = l <= kBoundaryCount
                          ? boundary_log_r(l)
                          : boundary_log_r(kBoundaryCount) + bin_width() / 2;
    const double lo = l > 1 ? boundary_log_r(l - 1) : hi - bin_width() / 2;
    sum += count * std::exp(lo + hi);  // r^2 at the middle in ln r
  }
  return std::sqrt(sum / pairs / (2.0 * d.dimension));
}

// The standard deviation in units of the dimension's rmax: from the
// counts, or for counts below a bound from the file's record of it (empty
// without one).
std::optional<double> spread(const ResultsFile& file, const CorrelationSums& s,
                             const DimensionCounts& d) {
  if (!file.below) return spread_of(d, s.pairs);
  if (!file.sd || !d.zmax || !(*d.zmax > 0.0)) return std::nullopt;
  return *file.sd / std::sqrt(*d.zmax);
}

// The boundaries the fit reads: enough pairs below, C not bent by the size
// of the set, above the epsilon's floor and not beyond a bound.
bool fitted_boundary(const CorrelationSums& s, int l) {
  const double below = s.below[index_of(l)];
  return l >= s.floor_level && l <= s.counted_to && below >= kMinPairsBelow &&
         below <= kMaxC * s.pairs;
}

NoiseByDimension fit_dimension(const CorrelationSums& s, double spread) {
  NoiseByDimension out;
  out.dimension = s.dimension;
  std::vector<double> x;
  std::vector<double> y;
  for (int l = 1; l <= kBoundaryCount; ++l) {
    if (!fitted_boundary(s, l)) continue;
    x.push_back(boundary_log_r(l));
    y.push_back(std::log(s.below[index_of(l)] / s.pairs));
  }
  if (x.size() < static_cast<std::size_t>(kMinPoints)) return out;

  const double h = bin_width() / 2;
  std::vector<double> grid;
  for (double g = kGridLow; g <= kGridHigh + 1e-9; g += h) grid.push_back(g);
  const double k = s.dimension;
  std::vector<std::vector<double>> f(grid.size(),
                                     std::vector<double>(grid.size()));
  std::vector<double> f0(grid.size());
  for (std::size_t i = 0; i < grid.size(); ++i) {
    const double u = std::exp(grid[i]);
    f0[i] = gamma_p(k / 2, u * u / 2);
    for (std::size_t j = 0; j < grid.size(); ++j) {
      const double rho = std::exp(grid[j]);
      f[i][j] = detail::noncentral_chi2_cdf(u * u, k, rho * rho);
    }
  }
  // A straight line: the power law without noise.
  const detail::LineFit line = detail::fit_line(x, y);
  double line_sse = 0.0;
  {
    double mx = 0.0, my = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      mx += x[i];
      my += y[i];
    }
    mx /= static_cast<double>(x.size());
    my /= static_cast<double>(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double r = y[i] - my - line.slope * (x[i] - mx);
      line_sse += r * r;
    }
  }
  const double x_lo = x.front();
  const double x_hi = x.back();
  const double shift_lo = std::max(x_lo - 4.0, x_hi - kGridHigh);
  const double shift_hi = std::min(x_hi, x_lo - kGridLow);
  double best = -1.0;
  double best_nu = 0.0;
  double best_shift = 0.0;
  for (double nu = kNuStep; nu <= k + 1e-9; nu += kNuStep) {
    const std::vector<double> model = model_log_c(f, f0, grid, h, nu);
    for (double shift = shift_lo; shift <= shift_hi; shift += h / 2) {
      double mean = 0.0;
      std::vector<double> r(x.size());
      for (std::size_t i = 0; i < x.size(); ++i) {
        r[i] = y[i] - interpolate(grid, model, x[i] - shift);
        mean += r[i];
      }
      mean /= static_cast<double>(x.size());
      double sse = 0.0;
      for (double v : r) sse += (v - mean) * (v - mean);
      if (best < 0.0 || sse < best) {
        best = sse;
        best_nu = nu;
        best_shift = shift;
      }
    }
  }
  if (best < 0.0) return out;
  out.fitted = true;
  out.nu = best_nu;
  const double sigma = std::exp(best_shift) / std::sqrt(2.0);
  out.level = sigma / spread;
  out.fit_ratio = line_sse > 0.0 ? best / line_sse : 1.0;
  out.detected = out.fit_ratio <= kDetectRatio && k >= best_nu + kSpareDims;
  return out;
}

std::string percent(double v) {
  return v * 100.0 < 1.0 ? fmt::format("{:.2f}", v * 100.0)
                         : fmt::format("{:.1f}", v * 100.0);
}

}  // namespace

namespace detail {

double noncentral_chi2_cdf(double x, double k, double lambda) {
  if (x <= 0.0) return 0.0;
  const double rho = std::sqrt(lambda);
  if (rho > kNormalRho) {
    return 0.5 * std::erfc(-(std::sqrt(x) - std::sqrt(lambda + k - 1.0)) /
                           std::sqrt(2.0));
  }
  const double y = x / 2;
  if (lambda == 0.0) return gamma_p(k / 2, y);
  const double mu = lambda / 2;
  const double spread = 12.0 * std::sqrt(mu) + 12.0;
  const double j_lo = std::max(0.0, std::floor(mu - spread));
  const double j_hi = std::ceil(mu + spread);
  // Downwards from the top: P(a - 1, y) = P(a, y) + y^(a-1) e^-y / Gamma(a)
  // adds positive terms, which keeps tiny values exact to rounding; the
  // Poisson weights follow w(j - 1) = w(j) j / mu.
  double a = k / 2 + j_hi;
  double p = gamma_p(a, y);
  double t = std::exp((a - 1.0) * std::log(y) - y - std::lgamma(a));
  double w = std::exp(j_hi * std::log(mu) - mu - std::lgamma(j_hi + 1.0));
  double sum = 0.0;
  for (double j = j_hi; j >= j_lo; j -= 1.0) {
    sum += w * p;
    // Step to j - 1.
    p += t;
    a -= 1.0;
    t *= a / y;
    w *= j / mu;
  }
  return std::min(1.0, sum);
}

}  // namespace detail

NoiseEstimate noise_level(const ResultsFile& file, const Analysis& a) {
  NoiseEstimate out;
  if (file.norm != "euclidean") {
    out.reason = "estimated for the Euclidean norm only";
    return out;
  }
  if (file.below && !file.sd) {
    out.reason =
        "the counts below a bound do not record the series' standard "
        "deviation (count them again with this version)";
    return out;
  }
  std::vector<double> found;
  int eligible = 0;
  int fitted = 0;
  for (std::size_t i = 0; i < a.sums.size(); ++i) {
    const CorrelationSums& s = a.sums[i];
    if (s.dimension < 2 || s.pairs <= 0.0) continue;
    const std::optional<double> sd = spread(file, s, file.dimensions[i]);
    if (!sd || !(*sd > 0.0)) continue;
    NoiseByDimension fit = fit_dimension(s, *sd);
    if (fit.fitted && s.dimension >= fit.nu + kSpareDims) {
      ++eligible;
      if (fit.detected) {
        found.push_back(fit.level);
        out.dim_lo = out.dim_lo == 0 ? s.dimension : out.dim_lo;
        out.dim_hi = s.dimension;
      }
    }
    if (!fit.fitted) continue;
    ++fitted;
    out.per_dimension.push_back(fit);
    // The smallest distance resolved bounds what could go unseen: noise
    // bends the slopes from about 2 s sqrt(m) down.
    for (int l = 1; l <= s.counted_to; ++l) {
      if (l >= s.floor_level && s.below[index_of(l)] >= kMinPairsBelow) {
        const double r = std::exp(boundary_log_r(l));
        const double b = r / (2.0 * std::sqrt(2.0 * s.dimension)) / *sd;
        out.bound = out.bound == 0.0 ? b : std::min(out.bound, b);
        break;
      }
    }
    // A bound caps it: noise whose s sqrt(m) lies above the bound's edge
    // leaves slopes near m at every distance counted.
    if (file.below) {
      const double r = std::exp(boundary_log_r(s.counted_to));
      out.cap = std::max(out.cap, r / std::sqrt(2.0 * s.dimension) / *sd);
    }
  }
  const std::string edge =
      a.counted_below ? fmt::format("{:.3g}", *a.counted_below) : "";
  // With a bound, noise above the cap is one more way to see nothing.
  const std::string capped =
      out.cap > 0.0
          ? fmt::format(
                "; noise above about {} % of the standard deviation would "
                "bend C only above the bound r/rmax {}, where the pairs were "
                "not counted level by level",
                percent(out.cap), edge)
          : "";
  if (eligible == 0) {
    out.reason =
        file.below && fitted == 0
            ? fmt::format(
                  "the bound r/rmax {} leaves fewer than {} distances with "
                  "{:.0f} pairs or more below them to fit (count with a "
                  "higher bound)",
                  edge, kMinPoints, kMinPairsBelow)
            : "no dimension is far enough above the set's own slope to "
              "show it" +
                  capped;
    return out;
  }
  if (2 * static_cast<int>(found.size()) < eligible) {
    out.reason = out.bound > 0.0
                     ? fmt::format(
                           "not detectable (below about {} % of the "
                           "standard deviation, the smallest distance "
                           "resolved{})",
                           percent(out.bound), capped)
                     : "not detectable" + capped;
    out.dim_lo = out.dim_hi = 0;
    return out;
  }
  std::sort(found.begin(), found.end());
  const std::size_t n = found.size();
  out.level =
      n % 2 == 1 ? found[n / 2] : 0.5 * (found[n / 2 - 1] + found[n / 2]);
  out.lo = found.front();
  out.hi = found.back();
  return out;
}

double values_sd(std::span<const double> x) {
  if (x.empty()) return 0.0;
  // In long double, whose range holds the sums of squares of any binary64
  // values (1e153 from 341 values overflowed binary64: sd = inf, written
  // as null). The corrected two-pass sum: the last term takes out the
  // rounding of the mean, which for a large offset (1e9 plus noise of
  // 1e-7) is as large as the deviations themselves.
  long double mean = 0.0L;
  for (const double v : x) mean += v;
  const auto n = static_cast<long double>(x.size());
  mean /= n;
  long double sum = 0.0L;
  long double deviation = 0.0L;
  for (const double v : x) {
    const long double d = static_cast<long double>(v) - mean;
    sum += d * d;
    deviation += d;
  }
  return static_cast<double>(
      std::sqrt(std::max(0.0L, sum - deviation * deviation / n) / n));
}

std::string format_noise(const NoiseEstimate& noise) {
  if (!noise.level) return "noise = " + noise.reason + "\n";
  return fmt::format(
      "noise = {} % of the standard deviation, interval {} .. {} %, "
      "dimensions {} to {} (Gaussian measurement noise fitted to C(r))\n",
      percent(*noise.level), percent(noise.lo), percent(noise.hi), noise.dim_lo,
      noise.dim_hi);
}

nlohmann::ordered_json noise_json(const NoiseEstimate& noise) {
  using nlohmann::ordered_json;
  ordered_json out;
  if (noise.level) {
    out["value"] = *noise.level;
    out["interval"] = {noise.lo, noise.hi};
    out["dims"] = {noise.dim_lo, noise.dim_hi};
    out["bound"] = nullptr;
  } else {
    out["value"] = nullptr;
    out["interval"] = nullptr;
    out["dims"] = nullptr;
    if (noise.bound > 0.0) {
      out["bound"] = noise.bound;
    } else {
      out["bound"] = nullptr;
    }
  }
  if (noise.cap > 0.0) {
    out["cap"] = noise.cap;
  } else {
    out["cap"] = nullptr;
  }
  if (noise.level) {
    out["reason"] = nullptr;
  } else {
    out["reason"] = noise.reason;
  }
  out["unit"] = "fraction of the standard deviation";
  ordered_json per = ordered_json::array();
  for (const NoiseByDimension& d : noise.per_dimension) {
    per.push_back({{"m", d.dimension},
                   {"nu", d.nu},
                   {"level", d.level},
                   {"fit_ratio", d.fit_ratio},
                   {"detected", d.detected}});
  }
  out["per_dimension"] = per;
  return out;
}

void explain_with_noise(Analysis& analysis, const NoiseEstimate& noise) {
  if (analysis.estimate.value || !noise.level) return;
  analysis.estimate.reason += fmt::format(
      "; measurement noise of about {} % of the standard deviation fills "
      "the small scales, where the slopes rise toward m",
      percent(*noise.level));
}

}  // namespace estimate
