// The stretch of a series whose ends match best, for the Fourier-based
// surrogates. A Fourier surrogate treats the series as one period of a
// periodic signal: a jump between the last value and the first, or a change
// of slope there, is a feature of the data the surrogates spread over every
// frequency, which makes them rougher than the data (a random walk is then
// "rejected" as nonlinear). Counting the data and its surrogates on the
// stretch whose ends match best removes most of that. No I/O.
#pragma once

#include <cstddef>
#include <span>

namespace surrogates {

// At most this share of the series is left out, and at most
// kMaxEndMatchDropped values: the search looks at every start and end within
// that many values of the series' ends, (dropped + 1)^2 / 2 stretches. A
// random walk needs the room: within a tenth of its ends its levels rarely
// meet (IAAFT then rejected 20 of 40 walks of 2000 values, against 13 of 40
// with half; ft 1 of 40; docs/surrogates.md).
inline constexpr double kMaxEndMatchShare = 0.5;
inline constexpr std::size_t kMaxEndMatchDropped = 4096;
// Ends that match this well (jump^2 + slip^2 at most this share of the
// stretch's variance: within 0.1 standard deviations) are good enough: the
// longest such stretch is taken, so little data is given away.
inline constexpr double kGoodEndsMismatch = 0.01;

// Stretch x[first .. first + length - 1]. With s2 the sum of squares of the
// stretch about its own mean,
//   jump = (x[last] - x[first])^2 / s2
//   slip = ((x[last] - x[last - 1]) - (x[first + 1] - x[first]))^2 / s2
// and the mismatch jump + slip is what the search makes smallest.
struct Stretch {
  std::size_t first = 0;  // 0-based
  std::size_t length = 0;
  double jump = 0.0;
  double slip = 0.0;
  double mismatch() const { return jump + slip; }
};

// The longest stretch (then the earliest) of length at least
// n - min(floor(kMaxEndMatchShare n), kMaxEndMatchDropped) whose mismatch
// times its length is at most kGoodEndsMismatch; when there is none, the
// one with the smallest mismatch (the longest, then the earliest, among
// equal ones). A series of fewer than 4 values, or a constant one, is kept
// whole (mismatch 0). Preconditions: every value is finite.
//   end_matched_stretch({0, 5, 1, 2, 3, 0.1, 1, 2, 3, 4}) keeps values whose
//   ends agree in level and slope: {0.1, 1, 2, 3, ...} is not a candidate
//   (too much dropped), the whole series has jump (4 - 0)^2 / s2.
Stretch end_matched_stretch(std::span<const double> x);

// The same with an explicit largest number of values to leave out.
Stretch end_matched_stretch(std::span<const double> x, std::size_t max_dropped);

// The ends of the whole series by the same measure.
Stretch whole_series(std::span<const double> x);

}  // namespace surrogates
