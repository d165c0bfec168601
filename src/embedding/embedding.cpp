/*
 * Turns a series into a delay and a Theiler window for a count, with a sentence for each automatic
 * choice and warnings about doubtful values. choose_setting() drives the rest: measure() gathers
 * the autocorrelation and the mutual information, choose_lag() reads them, stp_for_window()
 * tabulates distances at that lag, and choose_window() combines the table with the 1/e time. That
 * order matters, since the table depends on the lag and the window on the table. The functions
 * share no mutable state. A missing 1/e time passes through as an empty optional, which each rule
 * handles explicitly.
 */
#include "embedding/embedding.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <complex>
#include <numbers>

#include "surrogates/fourier.h"

namespace embedding {

namespace {

using surrogates::detail::Complex;

constexpr double kOneOverE = 0.36787944117144233;  // exp(-1)
// The 10 % quantile has levelled off at this share of its far level.
constexpr double kLevelledShare = 0.9;
// Multiplies the 1/e time in choose_window(), which rounds the product up to whole steps.
constexpr double kWindowAcfTimes = 2.0;

// A view of the leading values, not a copy or a thinned sample: neighbours stay one step apart, so
// a lag found here means the same lag in the full series.
std::span<const double> evidence_values(std::span<const double> x) {
  return x.first(static_cast<std::size_t>(std::min<std::int64_t>(
      static_cast<std::int64_t>(x.size()), kMaxEvidenceValues)));
}

// The lag cap: (dim_last - 1) lag <= n / kMaxShareDivisor, at least 1.
std::int64_t lag_cap(std::int64_t n, std::int32_t dim_last) {
  // With one dimension or fewer there is no span to divide by, and the division below would be by
  // zero for dim_last = 1. Otherwise n = 20000 and dim_last = 5 give 20000 / 10 / 4 = 500.
  if (dim_last <= 1) return std::max<std::int64_t>(1, n / kMaxShareDivisor);
  return std::max<std::int64_t>(1, n / kMaxShareDivisor / (dim_last - 1));
}

}  // namespace

std::vector<double> autocorrelation(std::span<const double> x,
                                    std::int64_t max_lag) {
  const std::size_t n = x.size();
  if (n < 2) return {};
  // The largest usable lag is n - 1, where a single pair remains; a negative request becomes 0 and
  // yields rho(0) alone.
  max_lag =
      std::clamp<std::int64_t>(max_lag, 0, static_cast<std::int64_t>(n) - 1);
  long double sum = 0.0L;
  for (const double v : x) sum += v;
  const double mean = static_cast<double>(sum / static_cast<long double>(n));
  // Zero padding to at least 2n - 1 keeps the products of the transform
  // from wrapping around: the sums are the linear ones.
  const std::size_t length = surrogates::detail::next_smooth(2 * n - 1);
  surrogates::detail::Fft fft(length);
  std::vector<Complex> in(length, Complex());
  for (std::size_t t = 0; t < n; ++t) in[t] = Complex(x[t] - mean, 0.0);
  std::vector<Complex> spectrum(length);
  fft.forward(in, spectrum);
  // The inverse transform of the squared magnitudes is the autocovariance sum at each lag
  // (Wiener-Khinchin). Any constant scale of the transform pair drops out in the division by c0.
  for (Complex& c : spectrum) c = Complex(std::norm(c), 0.0);
  fft.inverse(spectrum, in);
  std::vector<double> rho(static_cast<std::size_t>(max_lag) + 1, 0.0);
  const double c0 = in[0].real();
  rho[0] = 1.0;
  // Written as a negation so that a NaN c0 also returns here, before it can be used as a divisor.
  if (!(c0 > 0.0)) return rho;  // constant: no correlation to speak of
  for (std::size_t tau = 1; tau < rho.size(); ++tau) {
    rho[tau] = in[tau].real() / c0;
  }
  return rho;
}

std::optional<std::int64_t> decorrelation_time(std::span<const double> rho) {
  // Starts at 1 because rho[0] is 1 by definition. For {1, 0.6, 0.3} the result is 2, as 0.6 is
  // still above 0.368.
  for (std::size_t tau = 1; tau < rho.size(); ++tau) {
    if (rho[tau] <= kOneOverE) return static_cast<std::int64_t>(tau);
  }
  return std::nullopt;
}

int ami_bins(std::int64_t n) {
  const auto b = static_cast<int>(std::floor(
      std::sqrt(static_cast<double>(std::max<std::int64_t>(n, 0)) / 10.0)));
  return std::clamp(b, 2, kMaxAmiBins);
}

std::vector<double> mutual_information(std::span<const double> x, int bins,
                                       std::int64_t max_lag) {
  // Bin numbers run from 0 to bins - 1 and are stored in one byte each, hence the upper limit.
  assert(bins >= 2 && bins <= 255);
  const std::size_t n = x.size();
  if (n < 2) return {};
  max_lag =
      std::clamp<std::int64_t>(max_lag, 0, static_cast<std::int64_t>(n) - 1);
  // Edges at the k/B quantiles; a value's bin is the number of edges at or
  // below it, so equal values share a bin.
  std::vector<double> sorted(x.begin(), x.end());
  std::sort(sorted.begin(), sorted.end());
  const auto b = static_cast<std::size_t>(bins);
  std::vector<double> edges;
  // k < b keeps the index below n. Repeated values can give repeated edges: with edges {3, 5, 5},
  // 4 goes to bin 1 and 5 to bin 3, while bin 2 stays empty.
  for (std::size_t k = 1; k < b; ++k) edges.push_back(sorted[k * n / b]);
  std::vector<std::uint8_t> bin(n);
  for (std::size_t t = 0; t < n; ++t) {
    bin[t] = static_cast<std::uint8_t>(
        std::upper_bound(edges.begin(), edges.end(), x[t]) - edges.begin());
  }
  std::vector<double> ami(static_cast<std::size_t>(max_lag) + 1, 0.0);
  std::vector<std::int64_t> joint(b * b);
  std::vector<std::int64_t> first(b);
  std::vector<std::int64_t> second(b);
  for (std::size_t tau = 0; tau < ami.size(); ++tau) {
    std::fill(joint.begin(), joint.end(), 0);
    std::fill(first.begin(), first.end(), 0);
    std::fill(second.begin(), second.end(), 0);
    const std::size_t pairs = n - tau;
    for (std::size_t t = 0; t < pairs; ++t) {
      // Rows hold the bin of the earlier value, columns that of the later one.
      ++joint[bin[t] * b + bin[t + tau]];
    }
    // The marginals are summed from this lag's joint counts, not from the whole series, because
    // the pairs leave out the last tau values on one side and the first tau on the other.
    for (std::size_t i = 0; i < b; ++i) {
      for (std::size_t j = 0; j < b; ++j) {
        first[i] += joint[i * b + j];
        second[j] += joint[i * b + j];
      }
    }
    // sum p_ij ln(p_ij / (p_i p_j)) = sum (c_ij / N) ln(c_ij N / (c_i c_j))
    const auto total = static_cast<double>(pairs);
    double sum = 0.0;
    for (std::size_t i = 0; i < b; ++i) {
      for (std::size_t j = 0; j < b; ++j) {
        const std::int64_t c = joint[i * b + j];
        // An empty cell contributes nothing, and log(0) must not be evaluated. A non-empty cell
        // also guarantees that both of its marginals are at least 1.
        if (c == 0) continue;
        const auto cd = static_cast<double>(c);
        sum += cd * std::log(cd * total /
                             (static_cast<double>(first[i]) *
                              static_cast<double>(second[j])));
      }
    }
    ami[tau] = sum / total;
  }
  return ami;
}

std::optional<std::int64_t> first_minimum(std::span<const double> ami) {
  // The bound is tau + 1 < size, so the last lag is never reported, having no successor to compare
  // with, and an empty input does not wrap around. A plateau counts from its first lag: {2.0, 1.2,
  // 0.9, 0.9} gives 2.
  for (std::size_t tau = 1; tau + 1 < ami.size(); ++tau) {
    if (ami[tau] <= ami[tau + 1]) return static_cast<std::int64_t>(tau);
  }
  return std::nullopt;
}

Evidence measure(std::span<const double> series) {
  const std::span<const double> x = evidence_values(series);
  Evidence e;
  e.values = static_cast<std::int64_t>(x.size());
  const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
  // The size test must come first, since lo and hi cannot be dereferenced for an empty series. The
  // early return leaves acf_time empty, which choose_lag() answers with lag 1 and
  // setting_warnings() with no warnings.
  if (x.size() < 2 || *lo == *hi) return e;  // no correlation to speak of
  // The 1/e time from every lag; the function kept up to a few times it.
  std::vector<double> rho =
      autocorrelation(x, static_cast<std::int64_t>(x.size()) - 1);
  e.acf_time = decorrelation_time(rho);
  const std::int64_t keep =
      std::max(kMinAcfLags, 4 * e.acf_time.value_or(kMinAcfLags));
  // Shortened only after decorrelation_time() has searched every lag, so a late 1/e time is not
  // lost.
  rho.resize(std::min(rho.size(), static_cast<std::size_t>(keep) + 1));
  e.acf = std::move(rho);
  e.bins = ami_bins(e.values);
  // A 1/e time of 35 asks for max(20, 71) = 71 lags, provided there are at least 284 values; the
  // two caps win over the minimum of 20.
  const std::int64_t ami_lags =
      std::min({std::max(kMinAmiLags, 2 * e.acf_time.value_or(0) + 1),
                kMaxAmiLag, e.values / 4});
  e.ami = mutual_information(x, e.bins, ami_lags);
  e.ami_minimum = first_minimum(e.ami);
  return e;
}

Choice choose_lag(const Evidence& e, std::int64_t n, std::int32_t dim_last) {
  Choice c;
  if (!e.acf_time) {
    c.value = 1;
    c.rule =
        "lag 1: the series is constant or too short for an "
        "autocorrelation";
    return c;
  }
  const std::int64_t t = *e.acf_time;
  // Tested before the mutual information, so a minimum found there cannot lengthen the lag of a
  // series that decorrelates in one step.
  if (t == 1) {
    c.value = 1;
    c.rule =
        "the autocorrelation falls to 1/e within one step (as for a map): "
        "lag 1";
  } else if (e.ami_minimum && *e.ami_minimum <= t &&
             *e.ami_minimum * kLagFarBelow >= t) {
    // For a 1/e time of 35, a minimum at 18 is taken (18 <= 35 and 72 >= 35); one at 8 is not (32
    // < 35), and neither is one at 40.
    c.value = *e.ami_minimum;
    c.rule = fmt::format(
        "the first minimum of the auto mutual information ({}), not above "
        "the 1/e time of the autocorrelation ({})",
        *e.ami_minimum, t);
  } else {
    c.value = t;
    c.rule =
        e.ami_minimum
            ? fmt::format(
                  "the 1/e time of the autocorrelation ({}); the first "
                  "minimum of the auto mutual information ({}) lies {} it",
                  t, *e.ami_minimum,
                  *e.ami_minimum > t ? "beyond" : "far below")
            : fmt::format(
                  "the 1/e time of the autocorrelation ({}); the auto mutual "
                  "information has no minimum up to lag {}",
                  t, static_cast<std::int64_t>(e.ami.size()) - 1);
  }
  // Uses the length of the full series, not e.values. With n = 1000 and dim_last = 6 the cap is
  // 20, so a lag of 35 becomes 20. The early return above needs no cap, as the cap is at least 1.
  const std::int64_t cap = lag_cap(n, dim_last);
  if (c.value > cap) {
    c.rule += fmt::format(
        ", capped at {} so that the vectors of dimension {} span at most a "
        "tenth of the series",
        cap, dim_last);
    c.value = cap;
    c.capped = true;
  }
  return c;
}

std::optional<std::int64_t> stp_levelled_off(const StpTable& stp) {
  if (stp.dt.empty()) return std::nullopt;
  const std::size_t half = stp.dt.size() / 2;
  // A copy, because nth_element reorders it while q10 must stay aligned with dt. For dt {1, 2, 4,
  // 8} and q10 {0.1, 0.5, 0.95, 1.0} the level is 1.0 and the result 4.
  std::vector<double> far(stp.q10.begin() + static_cast<long>(half),
                          stp.q10.end());
  std::nth_element(far.begin(), far.begin() + static_cast<long>(far.size() / 2),
                   far.end());
  const double level = far[far.size() / 2];
  for (std::size_t k = 0; k < stp.dt.size(); ++k) {
    if (stp.q10[k] >= kLevelledShare * level) return stp.dt[k];
  }
  return stp.dt.back();
}

StpTable stp_for_window(std::span<const double> x, std::int64_t lag,
                        std::int32_t dim, engine::Norm norm, int threads) {
  const std::int64_t span = static_cast<std::int64_t>(dim - 1) * lag;
  const std::int64_t vectors =
      std::max<std::int64_t>(0, static_cast<std::int64_t>(x.size()) - span);
  const std::int64_t stride =
      std::max<std::int64_t>(1, vectors / kStpSampledPairs);
  return space_time_separation(x, lag, dim, vectors, norm,
                               stp_separations(vectors, 0), threads, stride);
}

Choice choose_window(const Evidence& e, const StpTable& stp, std::int64_t n) {
  Choice c;
  const std::int64_t from_acf =
      e.acf_time ? static_cast<std::int64_t>(std::ceil(
                       kWindowAcfTimes * static_cast<double>(*e.acf_time)))
                 : 0;
  const std::optional<std::int64_t> from_stp = stp_levelled_off(stp);
  // Missing evidence counts as 0 on either side, so the other source decides alone; with neither
  // the window is 0.
  c.value = std::max(from_acf, from_stp.value_or(0));
  c.rule = fmt::format(
      "the larger of twice the 1/e time of the autocorrelation ({}) and the "
      "first dt at which the 10 % quantile of the distances of pairs dt "
      "apart reaches 9/10 of its level far apart ({})",
      from_acf, from_stp ? fmt::format("{}", *from_stp) : std::string("none"));
  // Unlike the lag's cap this one has no floor of 1: for n < 10 it is 0 and so is the window. For
  // n = 500 a window of 70 becomes 50.
  const std::int64_t cap = n / kMaxShareDivisor;
  if (c.value > cap) {
    c.rule += fmt::format(", capped at a tenth of the series ({})", cap);
    c.value = cap;
    c.capped = true;
  }
  return c;
}

// Exposes the cap choose_lag() applies, for callers that pass it to setting_warnings() as
// auto_cap.
std::int64_t auto_lag_cap(std::int64_t n, std::int32_t dim_last) {
  return lag_cap(n, dim_last);
}

std::vector<Warning> setting_warnings(std::int64_t lag, std::int64_t theiler,
                                      std::optional<std::int64_t> acf_time,
                                      std::optional<std::int64_t> ami_minimum,
                                      std::optional<std::int64_t> auto_cap) {
  std::vector<Warning> out;
  if (!acf_time) return out;
  const std::int64_t t = *acf_time;
  // Strict: for a 1/e time of 35 a lag of 8 warns (32 < 35) and a lag of 9 does not.
  if (lag * kLagFarBelow < t) {
    const std::int64_t suggested = ami_minimum ? std::min(*ami_minimum, t) : t;
    const bool capped = auto_cap && *auto_cap < suggested;
    const std::int64_t takes = capped ? *auto_cap : suggested;
    std::string advice;
    if (takes > lag) {
      advice = fmt::format("; count with --lag auto (it takes {}{})", takes,
                           capped ? ", its cap for these dimensions" : "");
    } else if (capped) {
      advice = fmt::format(
          "; --lag auto takes no longer lag: {} is its cap, so that the "
          "vectors span at most a tenth of the series",
          *auto_cap);
    }
    out.push_back(
        {"lag-below-correlation-time",
         fmt::format("the lag {} is far below the series' autocorrelation "
                     "time of {} steps (its fall to 1/e): the delay vectors "
                     "lie near the diagonal and D2 comes out low{}",
                     lag, t, advice)});
  }
  // A 1/e time of 1 or 2 stays silent even for a window of 0.
  if (t > kWindowNeededTime && theiler < t) {
    out.push_back(
        {"window-below-correlation-time",
         fmt::format("the Theiler window {} is below the series' "
                     "autocorrelation time of {} steps: pairs of vectors "
                     "close in time are counted and pull D2 towards 1; count "
                     "with --theiler auto, or a window of at least {}",
                     theiler, t, t)});
  }
  return out;
}

CountSetting choose_setting(std::span<const double> x,
                            std::optional<std::int64_t> lag, bool lag_given,
                            std::optional<std::int64_t> window,
                            std::int32_t dim_last, engine::Norm norm,
                            int threads, bool want_stp, bool every_pair) {
  CountSetting out;
  // Measured even when both lag and window are given, since the warnings below need the 1/e time.
  out.evidence = measure(x);
  const auto n = static_cast<std::int64_t>(x.size());
  if (!lag) {
    const Choice c = choose_lag(out.evidence, n, dim_last);
    out.lag = {c.value, "auto", c.rule};
    if (c.capped)
      out.warnings.push_back({"lag-capped", "--lag auto: " + c.rule});
  } else {
    out.lag = {*lag, lag_given ? "given" : "default", ""};
  }
  // Runs after the lag is settled because the table is built at that lag. An empty window always
  // fills out.stp, which the dereference below relies on; with a given window the table is only
  // reported.
  if (!window || want_stp) {
    out.stp = stp_for_window(x, out.lag.value, dim_last, norm, threads);
  }
  if (!window) {
    const Choice c = choose_window(out.evidence, *out.stp, n);
    out.window = {c.value, "auto", c.rule};
    if (c.capped) {
      out.warnings.push_back({"window-capped", "--theiler auto: " + c.rule});
    }
  } else {
    out.window = {*window, *window > 0 ? "given" : "default", ""};
  }
  for (Warning& w :
       setting_warnings(out.lag.value, every_pair ? 0 : out.window.value,
                        out.evidence.acf_time, out.evidence.ami_minimum,
                        lag_cap(n, dim_last))) {
    out.warnings.push_back(std::move(w));
  }
  return out;
}

}  // namespace embedding
