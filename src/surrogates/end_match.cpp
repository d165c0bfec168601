#include "surrogates/end_match.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

namespace surrogates {

namespace {

// Prefix sums of the values and their squares about the series' mean (so
// that an offset costs no precision), in extended precision: s2 of a
// stretch is a difference of two such sums.
struct Sums {
  std::vector<long double> sum{0.0L};
  std::vector<long double> squares{0.0L};

  explicit Sums(std::span<const double> x) {
    long double mean = 0.0L;
    for (const double v : x) mean += v;
    mean /= static_cast<long double>(x.size());
    sum.reserve(x.size() + 1);
    squares.reserve(x.size() + 1);
    for (const double v : x) {
      const long double d = v - mean;
      sum.push_back(sum.back() + d);
      squares.push_back(squares.back() + d * d);
    }
    find_runs(x);
  }

  // run_end[i]: one past the last of the equal values from x[i] on. The
  // spread of a constant stretch is a rounding residue, not always 0.
  std::vector<std::size_t> run_end;

  void find_runs(std::span<const double> x) {
    run_end.resize(x.size());
    for (std::size_t i = x.size(); i-- > 0;) {
      run_end[i] =
          i + 1 < x.size() && x[i + 1] == x[i] ? run_end[i + 1] : i + 1;
    }
  }

  bool constant(std::size_t first, std::size_t length) const {
    return run_end[first] >= first + length;
  }

  // The sum of squares of x[first .. first + length - 1] about its mean.
  double spread(std::size_t first, std::size_t length) const {
    const long double s = sum[first + length] - sum[first];
    const long double q = squares[first + length] - squares[first];
    const long double s2 = q - s * s / static_cast<long double>(length);
    return static_cast<double>(std::max(s2, 0.0L));
  }
};

// `whole`: the stretch is the whole series. A constant part of a series that
// is not constant is never the stretch: the data and its surrogates would
// be counted on a constant (a series of zeros and one spike, a long flat
// run); it gets an infinite jump.
Stretch measure(std::span<const double> x, const Sums& sums, std::size_t first,
                std::size_t length, bool whole) {
  Stretch s;
  s.first = first;
  s.length = length;
  if (sums.constant(first, length)) {  // nothing to match
    if (!whole) s.jump = HUGE_VAL;
    return s;
  }
  const double s2 = sums.spread(first, length);
  if (!(s2 > 0.0)) return s;
  const std::size_t last = first + length - 1;
  const double jump = x[last] - x[first];
  const double slip = (x[last] - x[last - 1]) - (x[first + 1] - x[first]);
  s.jump = jump * jump / s2;
  s.slip = slip * slip / s2;
  return s;
}

constexpr std::size_t kMinLength = 4;

}  // namespace

Stretch whole_series(std::span<const double> x) {
  if (x.size() < kMinLength) return {0, x.size(), 0.0, 0.0};
  return measure(x, Sums(x), 0, x.size(), true);
}

Stretch end_matched_stretch(std::span<const double> x) {
  const auto share = static_cast<std::size_t>(
      std::floor(kMaxEndMatchShare * static_cast<double>(x.size())));
  return end_matched_stretch(x, std::min(share, kMaxEndMatchDropped));
}

Stretch end_matched_stretch(std::span<const double> x,
                            std::size_t max_dropped) {
  const std::size_t n = x.size();
  if (n < kMinLength) return {0, n, 0.0, 0.0};
  max_dropped = std::min(max_dropped, n - kMinLength);
  const Sums sums(x);
  const auto good = [](const Stretch& s) {
    return s.mismatch() * static_cast<double>(s.length) <= kGoodEndsMismatch;
  };
  Stretch best = measure(x, sums, 0, n, true);
  if (good(best)) return best;
  // Longest first, then earliest: a strictly smaller mismatch is needed to
  // move to a later candidate.
  for (std::size_t dropped = 1; dropped <= max_dropped; ++dropped) {
    const std::size_t length = n - dropped;
    for (std::size_t first = 0; first <= dropped; ++first) {
      const Stretch s = measure(x, sums, first, length, false);
      if (good(s)) return s;
      if (s.mismatch() < best.mismatch()) best = s;
    }
  }
  return best;
}

}  // namespace surrogates
