// The evidence for a delay and a Theiler window, and the rules that choose
// them from it. No I/O: spans in, values out (corrsum-count's --lag auto,
// --theiler auto and --embedding, corrsum-d2's warnings, the Python module).
//
// - The autocorrelation function rho(tau) of the series minus its mean, the
//   biased estimator c(tau) / c(0) with c(tau) = sum_t x'_t x'_(t+tau) / n,
//   by FFT (zero-padded, so not circular). Its 1/e time is the first lag
//   tau >= 1 with rho(tau) <= 1/e. A series whose mean is removed always
//   gets there (the rho(tau), tau >= 1, of the biased estimator add up to
//   -1/2).
// - The auto mutual information I(tau) of the pairs (x_t, x_(t+tau)) in
//   nats, from a histogram of B x B cells: B equal-probability bins whose
//   edges are the k/B quantiles of the series (equal values share a bin), B
//   = clamp(floor(sqrt(n / 10)), 2, 16). Its first minimum is the first lag
//   tau >= 1 with I(tau) <= I(tau + 1).
// - Both are computed from the first kMaxEvidenceValues values; the
//   space-time separation (stp.h) at the chosen lag from a sample of at
//   most kStpSampledPairs pairs per dt.
//
// Lag rule: the AMI's first minimum when it lies between a quarter of the
// 1/e time and the 1/e time, else the 1/e time (a minimum far below it
// comes from a small fast component, such as noise or a map's values added
// to a slow oscillation, and the lag-1 warning below would fire on it).
// Maps decorrelate within one step (rho(1) <= 1/e) and keep lag 1; an
// oversampled flow gets the first minimum of the AMI (Lorenz at dt = 0.01:
// 18 steps) or, when that comes later, the 1/e time. The lag is capped so
// that the vectors of the largest dimension span at most a tenth of the
// series.
// Window rule: the larger of twice the 1/e time and the first dt at which
// the 10 % quantile of the distances of pairs dt apart reaches 9/10 of its
// level far apart in time (the median of that quantile over the second
// half of the separations tabulated), at most a tenth of the series.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "embedding/stp.h"
#include "engine/engine.h"

namespace embedding {

// The evidence is computed from at most this many values, the first ones.
inline constexpr std::int64_t kMaxEvidenceValues = std::int64_t{1} << 20;
// The AMI is computed up to lag max(kMinAmiLags, 2 x the 1/e time + 1), at
// most kMaxAmiLag and a quarter of the values.
inline constexpr std::int64_t kMinAmiLags = 20;
inline constexpr std::int64_t kMaxAmiLag = 500;
inline constexpr int kMaxAmiBins = 16;
// The autocorrelation is kept up to lag max(kMinAcfLags, 4 x its 1/e time).
inline constexpr std::int64_t kMinAcfLags = 100;
// Pairs per dt of the space-time separation behind the window rule.
inline constexpr std::int64_t kStpSampledPairs = 65536;
// The chosen lag spans, and the chosen window leaves out, at most this share
// of the series.
inline constexpr std::int64_t kMaxShareDivisor = 10;
// Warnings: a lag below the 1/e time over this is far below it; a window
// below the 1/e time matters once that time exceeds kWindowNeededTime.
inline constexpr std::int64_t kLagFarBelow = 4;
inline constexpr std::int64_t kWindowNeededTime = 2;

// rho(0..max_lag) of x (at most x.size() - 1 lags); empty for fewer than two
// values, all zero but rho(0) = 1 for a constant series.
std::vector<double> autocorrelation(std::span<const double> x,
                                    std::int64_t max_lag);

// The first lag tau >= 1 with rho[tau] <= 1/e; empty if none in rho.
std::optional<std::int64_t> decorrelation_time(std::span<const double> rho);

// B for n values: clamp(floor(sqrt(n / 10)), 2, kMaxAmiBins).
//   ami_bins(20000) -> 16     ami_bins(1000) -> 10     ami_bins(5) -> 2
int ami_bins(std::int64_t n);

// I(0..max_lag) in nats (at most x.size() - 1 lags), `bins` equal-
// probability bins per axis.
std::vector<double> mutual_information(std::span<const double> x, int bins,
                                       std::int64_t max_lag);

// The first tau >= 1 with ami[tau] <= ami[tau + 1]; empty if none.
std::optional<std::int64_t> first_minimum(std::span<const double> ami);

struct Evidence {
  std::int64_t values = 0;               // the values it is computed from
  std::vector<double> acf;               // rho(0), rho(1), ...
  std::optional<std::int64_t> acf_time;  // the 1/e time
  int bins = 0;
  std::vector<double> ami;  // I(0), I(1), ...
  std::optional<std::int64_t> ami_minimum;
};

// The autocorrelation and the AMI of (the first kMaxEvidenceValues values
// of) x. Costs one FFT of about 2n values and n x (AMI lags) histogram
// steps.
Evidence measure(std::span<const double> x);

// A chosen value and the sentence that says which rule gave it.
struct Choice {
  std::int64_t value = 1;
  std::string rule;
  bool capped = false;  // the rule's value exceeded the cap
};

// The lag by the rule above, for n values and dimensions up to dim_last.
//   an AMI minimum at 18 and a 1/e time of 35 -> {18, "the first minimum of
//   the auto mutual information (18), below the 1/e time of the
//   autocorrelation (35)"}
Choice choose_lag(const Evidence& evidence, std::int64_t n,
                  std::int32_t dim_last);

// The window by the rule above from the evidence and the space-time
// separation table at the lag used (stp_for_window()).
Choice choose_window(const Evidence& evidence, const StpTable& stp,
                     std::int64_t n);

// The space-time separation the window rule reads: dimension dim at lag
// `lag`, the separations of stp_separations(vectors, 0), at most
// kStpSampledPairs pairs per dt. Throws engine::MathError(overflow) as
// space_time_separation() does.
StpTable stp_for_window(std::span<const double> x, std::int64_t lag,
                        std::int32_t dim, engine::Norm norm, int threads);

// The first dt whose 10 % quantile reaches 9/10 of its level far apart, as
// the window rule reads it; empty for an empty table.
std::optional<std::int64_t> stp_levelled_off(const StpTable& stp);

struct Warning {
  std::string code;  // short and stable
  std::string text;  // one sentence
};

// Warnings on a lag and a window that look unsafe for a series with this
// 1/e time and AMI minimum (either may be unknown):
//   "lag-below-correlation-time"     lag x kLagFarBelow < the 1/e time
//   "window-below-correlation-time"  window < the 1/e time, and that time
//                                    exceeds kWindowNeededTime
// `auto_cap`: the cap of --lag auto for the series and dimensions counted
// (auto_lag_cap()), when known; the lag advice then names the lag --lag
// auto really takes, and is left out when that is no longer than `lag`.
std::vector<Warning> setting_warnings(
    std::int64_t lag, std::int64_t theiler,
    std::optional<std::int64_t> acf_time,
    std::optional<std::int64_t> ami_minimum,
    std::optional<std::int64_t> auto_cap = std::nullopt);

// The longest lag --lag auto takes for n values and dimensions up to
// dim_last: their vectors span at most a tenth of the series.
std::int64_t auto_lag_cap(std::int64_t n, std::int32_t dim_last);

// How the lag or the window of a count came about.
struct Setting {
  std::int64_t value = 0;
  std::string chosen;  // "default", "given" or "auto"
  std::string rule;    // the rule that chose it ("auto" only)
};

// The lag and the window a count uses, the evidence, and the warnings its
// count file carries for them.
struct CountSetting {
  Evidence evidence;
  Setting lag;
  Setting window;
  // The space-time separation the window rule read (auto window), or asked
  // for with `want_stp`.
  std::optional<StpTable> stp;
  // "lag-capped", "window-capped" (an auto value beyond its cap), then
  // setting_warnings().
  std::vector<Warning> warnings;
};

// The setting of a count of x in dimensions up to dim_last (corrsum-count's
// --lag and --theiler, corrsum.count's lag and theiler): `lag` and `window`
// empty for auto, else the value, "given" (lag_given; a window above 0) or
// "default". `every_pair`: the count takes every pair whatever the window
// (corrsum's pairs), so the warnings check a window of 0. Throws
// engine::MathError(overflow) as space_time_separation() does.
CountSetting choose_setting(std::span<const double> x,
                            std::optional<std::int64_t> lag, bool lag_given,
                            std::optional<std::int64_t> window,
                            std::int32_t dim_last, engine::Norm norm,
                            int threads, bool want_stp, bool every_pair);

}  // namespace embedding
