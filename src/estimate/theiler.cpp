#include "estimate/theiler.h"

#include <fmt/format.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "records/io_error.h"
#include "records/series_file.h"

namespace estimate {
namespace {

// A count of 10^7 or more is shown to 7 significant digits.
constexpr double kRoundedRelative = 1e-6;
// Reference vectors per tile of the window's recount.
constexpr std::int64_t kBandBlock = 256;

std::string io_text(const records::IoError& e) {
  std::string report = e.report();
  // "\r\nrun-time error F6103: READ(d.dat)\r\n- message\r\n" on one line.
  std::string line;
  for (const char c : report) {
    if (c == '\r') continue;
    if (c == '\n') {
      if (!line.empty() && line.back() != ' ') line += ' ';
      continue;
    }
    line += c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return "the series cannot be read: " + line;
}

}  // namespace

std::optional<std::string> apply_theiler(ResultsFile& file,
                                         const std::string& data_path,
                                         std::int64_t window) {
  if (!file.lag) return "the results file shows no lag (*****)";
  if (file.theiler != 0) return "the counts already leave out a window";
  std::vector<double> x;
  try {
    x = records::load_series_file(data_path);
  } catch (const records::IoError& e) {
    return io_text(e);
  }
  const std::int64_t np = static_cast<std::int64_t>(x.size());
  const std::int64_t lag = *file.lag;
  for (DimensionCounts& d : file.dimensions) {
    const std::int64_t vectors = np - std::int64_t{d.dimension} * lag;
    const std::int64_t n = std::max<std::int64_t>(vectors, 0);
    const double expected =
        static_cast<double>(n) * static_cast<double>(n - 1) / 2.0;
    double pairs = 0.0;
    for (const std::int64_t c : d.counts) pairs += static_cast<double>(c);
    const double tolerance =
        file.rounded_counts ? kRoundedRelative * expected : 0.0;
    if (std::fabs(pairs - expected) > tolerance) {
      return fmt::format(
          "{} values with lag {} give {:.0f} pairs in dimension {}, the file "
          "holds {:.0f}: not the series of this results file",
          np, lag, expected, d.dimension, pairs);
    }
    d.vectors = n;
    if (n < 2) continue;
    engine::PairSet set;
    set.x = std::span<const double>(x);
    set.lag = lag;
    set.dim = d.dimension;
    set.vectors = n;
    set.theiler = 0;
    engine::Counts close{};
    try {
      set.zmax = engine::find_zmax(set.x, lag, d.dimension, n - 1);
      d.zmax = set.zmax;
      if (window == 0) continue;
      // The band 1 <= j - i <= W, a block of reference vectors at a time:
      // a tile's pairs less those beyond the window. Each call plans the
      // whole dimension, so one vector at a time would cost far more.
      engine::PairSet far = set;
      far.theiler = window;
      for (std::int64_t i = 0; i + 1 < n; i += kBandBlock) {
        const std::int64_t end = std::min(n, i + kBandBlock);
        const engine::Tile tile{i, end, i + 1, std::min(n, end + window)};
        const engine::Counts all = engine::count_tile(set, tile);
        const engine::Counts beyond = engine::count_tile(far, tile);
        for (std::size_t l = 0; l < close.size(); ++l) {
          close[l] += all[l] - beyond[l];
        }
      }
    } catch (const engine::MathError& e) {
      return fmt::format("dimension {}: the recount fails: {}", d.dimension,
                         e.what());
    }
    for (std::size_t l = 0; l < close.size(); ++l) {
      const std::int64_t left = d.counts[l] - close[l];
      if (static_cast<double>(left) < -tolerance) {
        return fmt::format(
            "dimension {}, level {}: the file holds {} pairs, fewer than "
            "the {} time-close ones of the series: not the series of this "
            "results file",
            d.dimension, l + 1, d.counts[l], close[l]);
      }
      d.counts[l] = std::max<std::int64_t>(left, 0);
    }
  }
  file.theiler = window;
  return std::nullopt;
}

}  // namespace estimate
