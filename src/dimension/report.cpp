#include "dimension/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace dimension {
namespace {

template <typename... Args>
std::string printf_text(const char* format, Args... args) {
  char buffer[256];
  const int n = std::snprintf(buffer, sizeof buffer, format, args...);
  return std::string(buffer, static_cast<std::size_t>(std::max(n, 0)));
}

std::size_t index_of(int level) { return static_cast<std::size_t>(level - 1); }

// Rows worth showing: from the first boundary with a pair below it in any
// dimension to the first where every dimension has reached C = 1.
std::pair<int, int> shown_rows(const Analysis& a) {
  int first = kBoundaryCount + 1;
  int last = 0;
  for (const CorrelationSums& s : a.sums) {
    if (s.pairs <= 0.0) continue;
    for (int l = 1; l <= kBoundaryCount; ++l) {
      if (s.below[index_of(l)] > 0.0) {
        first = std::min(first, l);
        break;
      }
    }
    int full = kBoundaryCount;
    for (int l = 1; l <= kBoundaryCount; ++l) {
      if (s.below[index_of(l)] >= s.pairs) {
        full = l;
        break;
      }
    }
    last = std::max(last, full);
  }
  return {first, last};
}

bool in_range(const Estimate& e, int level) {
  return e.found && level >= e.level_lo && level <= e.level_hi;
}

std::string dims_text(const Estimate& e) {
  return e.dim_lo == e.dim_hi ? "dimension " + std::to_string(e.dim_lo)
                              : "dimensions " + std::to_string(e.dim_lo) +
                                    " to " + std::to_string(e.dim_hi);
}

}  // namespace

std::string format_estimate(const Estimate& e) {
  if (!e.found) return "D2 = none: " + e.reason + "\n";
  const double r_lo = std::exp(boundary_log_r(e.level_lo));
  const double r_hi = std::exp(boundary_log_r(e.level_hi));
  const double doublings =
      (boundary_log_r(e.level_hi) - boundary_log_r(e.level_lo)) /
      (4.0 * bin_width());  // 8 level steps make one doubling
  // A spread below 0.01 keeps one more decimal rather than showing 0.00.
  std::string out = printf_text(
      e.d2_spread < 0.01 ? "D2 = %.2f \xC2\xB1 %.3f over r/rmax %.2g .. %.2g, "
                         : "D2 = %.2f \xC2\xB1 %.2f over r/rmax %.2g .. %.2g, ",
      e.d2, e.d2_spread, r_lo, r_hi);
  out += dims_text(e);
  out +=
      printf_text(" (levels %d to %d, %.1f doublings%s)\n", e.level_lo,
                  e.level_hi, doublings, e.fixed_range ? ", range given" : "");
  if (e.takens) {
    out += printf_text(
        "Takens D2 = %.2f \xC2\xB1 %.2f (maximum likelihood, same range)\n",
        *e.takens, e.takens_spread);
  } else {
    out += "Takens D2 = none: the counts in the range admit no finite value\n";
  }
  return out;
}

std::string format_report(std::string_view name, const ResultsFile& file,
                          const Analysis& a) {
  std::string out(name);
  out += ": lag ";
  out += file.lag ? std::to_string(*file.lag) : "*****";
  if (a.sums.empty()) {
    out += ", no dimensions\n";
  } else {
    out += ", dimensions " + std::to_string(a.sums.front().dimension) + " to " +
           std::to_string(a.sums.back().dimension) + "\n";
  }
  if (file.numbered_by_position) {
    out +=
        "note: dim1 or dim2 shows asterisks; dimensions are numbered by "
        "their place in the table\n";
  }
  if (file.rounded_counts) {
    out +=
        "note: counts of 10^7 or more are shown to 7 digits, so C is "
        "good to about 1e-7\n";
  }
  out += "pairs:";
  for (const CorrelationSums& s : a.sums) {
    out += printf_text("  %d: %.0f", s.dimension, s.pairs);
  }
  out += "\n";

  const auto [first, last] = shown_rows(a);
  if (first <= last) {
    out +=
        "\nCorrelation sums C at the level boundaries (r relative to the "
        "largest vector norm)\n";
    out += "level     r/rmax";
    for (const CorrelationSums& s : a.sums) {
      out += printf_text("  %9s", printf_text("C%d", s.dimension).c_str());
    }
    out += "\n";
    for (int l = first; l <= last; ++l) {
      out += printf_text("%5d %10.4g", l, std::exp(boundary_log_r(l)));
      for (const CorrelationSums& s : a.sums) {
        out += printf_text("  %9.3e", s.c[index_of(l)]);
      }
      out += "\n";
    }
    out +=
        "\nLocal slopes d ln C / d ln r between neighbouring boundaries "
        "(* in the scaling range)\n";
    out += "levels     r/rmax ";
    for (const CorrelationSums& s : a.sums) {
      out += printf_text(" %6s", printf_text("s%d", s.dimension).c_str());
    }
    out += "\n";
    for (int l = first; l < last; ++l) {
      const double mid =
          std::exp(0.5 * (boundary_log_r(l) + boundary_log_r(l + 1)));
      const char mark =
          in_range(a.estimate, l) && in_range(a.estimate, l + 1) ? '*' : ' ';
      out += printf_text("%2d-%-3d %10.4g%c", l, l + 1, mid, mark);
      for (const CorrelationSums& s : a.sums) {
        const auto& v = s.slope[index_of(l)];
        out += v ? printf_text(" %6.2f", *v) : std::string("      -");
      }
      out += "\n";
    }
  }
  out += "\n";
  for (const CorrelationSums& s : a.sums) {
    if (s.status == SlopeStatus::kNoPairs) {
      out +=
          "dimension " + std::to_string(s.dimension) + ": no pairs, no slope\n";
    } else if (s.status == SlopeStatus::kOneLevel) {
      out += "dimension " + std::to_string(s.dimension) +
             ": all pairs in one level, no slope\n";
    }
  }
  for (const std::string& note : a.notes) out += "note: " + note + "\n";
  out += format_estimate(a.estimate);
  return out;
}

std::string format_csv(const Analysis& a) {
  std::string out =
      "dimension,level,r_over_rmax,count,pairs_below,C,slope_to_next\n";
  for (const CorrelationSums& s : a.sums) {
    for (int l = 1; l <= kBoundaryCount; ++l) {
      const double below = s.below[index_of(l)];
      const double count = below - (l > 1 ? s.below[index_of(l - 1)] : 0.0);
      out += printf_text("%d,%d,%.10g,%.0f,%.0f,%.10g,", s.dimension, l,
                         std::exp(boundary_log_r(l)), count, below,
                         s.c[index_of(l)]);
      if (l < kBoundaryCount && s.slope[index_of(l)]) {
        out += printf_text("%.6f", *s.slope[index_of(l)]);
      }
      out += "\n";
    }
  }
  const Estimate& e = a.estimate;
  out += "# estimate,value,spread,r_lo,r_hi,level_lo,level_hi,dim_lo,dim_hi\n";
  if (!e.found) {
    out += "# D2,none,,,,,,,\n";
  } else {
    const double r_lo = std::exp(boundary_log_r(e.level_lo));
    const double r_hi = std::exp(boundary_log_r(e.level_hi));
    out += printf_text("# D2,%.6f,%.6f,%.10g,%.10g,%d,%d,%d,%d\n", e.d2,
                       e.d2_spread, r_lo, r_hi, e.level_lo, e.level_hi,
                       e.dim_lo, e.dim_hi);
    if (e.takens) {
      out += printf_text("# Takens,%.6f,%.6f,%.10g,%.10g,%d,%d,%d,%d\n",
                         *e.takens, e.takens_spread, r_lo, r_hi, e.level_lo,
                         e.level_hi, e.dim_lo, e.dim_hi);
    } else {
      out += "# Takens,none,,,,,,,\n";
    }
  }
  return out;
}

}  // namespace dimension
