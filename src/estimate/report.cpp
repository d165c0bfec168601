/*
 * Turns a finished analysis into the text report, the CSV table and the JSON document. Levels are
 * turned into r/rmax on the way out, and nothing is estimated again. format_report ends with the
 * text of format_warnings and format_estimate, while the format_json overloads all lead to
 * json_value, so the JSON has one layout. Without an estimate the text gives the reason, and the
 * JSON keeps the same keys with null values.
 */
#include "estimate/report.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "estimate/text.h"
#include "text/json.h"
#include "text/terminal.h"

namespace estimate {
namespace {

// Levels count from 1 and arrays from 0. Level 0 would wrap round to a huge index, so code that
// looks one level down tests l > 1 first.
std::size_t index_of(int level) { return static_cast<std::size_t>(level - 1); }

// Levels 0 and 100 have no such boundary. The levels of an estimate or a fit are therefore passed
// only after a test that it exists.
double r_of(int level) { return std::exp(boundary_log_r(level)); }

// Rows worth showing: from the first boundary with a pair below it in any
// dimension to the first where every dimension has reached C = 1.
std::pair<int, int> shown_rows(const Analysis& a) {
  // Starts as an empty range, first above last. If no dimension has pairs it stays so, and
  // format_report leaves out both tables.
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
    // Stays at the last boundary when C never reaches 1 there, as when some pairs lie in the top
    // level.
    int full = kBoundaryCount;
    for (int l = 1; l <= kBoundaryCount; ++l) {
      if (s.below[index_of(l)] >= s.pairs) {
        full = l;
        break;
      }
    }
    // The largest of the dimensions wins: C = 1 reached at levels 80 and 88 shows rows up to 88.
    // counted_to caps each one, since C is stored as 0 beyond it and would read as a real zero.
    last = std::max(last, std::min(full, s.counted_to));
  }
  return {first, last};
}

bool in_range(const Estimate& e, int level) {
  return e.value && level >= e.level_lo && level <= e.level_hi;
}

std::string dims_text(int lo, int hi) {
  return lo == hi ? fmt::format("dimension {}", lo)
                  : fmt::format("dimensions {} to {}", lo, hi);
}

// v to `decimals` places, without the sign of a value that rounds to 0:
// -0.0001 -> "0.00", never "-0.00".
std::string fixed(double v, int decimals) {
  std::string out = fmt::format("{:.{}f}", v, decimals);
  // A string made only of minus, zeros and point has rounded to zero. "-0.00" loses its sign,
  // "-0.01" has a 1 and keeps it.
  if (out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos) {
    out.erase(0, 1);
  }
  return out;
}

// Two decimals, three when the interval is narrower than 0.02.
std::string value_text(double v, double lo, double hi) {
  // Same width rule as interval_text, so a value and its interval show equal precision: 2.050 ..
  // 2.060 is 0.01 wide and gets three decimals.
  return fixed(v, hi - lo < 0.02 ? 3 : 2);
}

std::string interval_text(double lo, double hi) {
  const int decimals = hi - lo < 0.02 ? 3 : 2;
  return fixed(lo, decimals) + " .. " + fixed(hi, decimals);
}

double doublings(int lo, int hi) {
  // The cast comes before the division, which would otherwise drop the fraction: 12 steps are 1.5
  // doublings, not 1.
  return static_cast<double>(steps_between(lo, hi)) / kStepsPerDoubling;
}

// "column 2 'x' of data.csv, " (or less, as far as the file says).
std::string series_text(const ResultsFile& file) {
  if (!file.column) return {};
  std::string out = fmt::format("column {}", *file.column);
  if (!file.column_name.empty()) {
    out += " '" + valid_utf8(file.column_name) + "'";
  }
  if (!file.input.empty()) {
    out += " of " + (file.input == "-" ? std::string("standard input")
                                       : valid_utf8(file.input));
  }
  // The closing comma and space let input_text put the value count straight after it, or after
  // nothing when the column is unknown.
  return out + ", ";
}

std::string input_text(const ResultsFile& file) {
  if (file.kind == InputKind::kResults) {
    std::string out = "results file";
    if (file.theiler > 0) {
      out += fmt::format(", pairs with |i - j| <= {} taken out", file.theiler);
    }
    return out;
  }
  return fmt::format("count file: {}{} values, window {}, {} norm, scale {}",
                     series_text(file), file.values.value_or(0), file.theiler,
                     file.norm, text::terminal_text(file.scale_rule));
}

nlohmann::ordered_json warnings_array(const std::vector<Warning>& warnings) {
  // Made an array explicitly: a default ordered_json is null, so an empty list would otherwise
  // come out as null instead of [].
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Warning& w : warnings) {
    nlohmann::ordered_json one;
    one["code"] = valid_utf8(w.code);
    one["text"] = valid_utf8(w.text);
    list.push_back(one);
  }
  return list;
}

}  // namespace

std::string format_warnings(const std::vector<Warning>& warnings) {
  std::string out;
  for (const Warning& w : warnings) {
    out += "warning: " + valid_utf8(w.text) + "\n";
  }
  return out;
}

std::string warnings_json(const std::vector<Warning>& warnings) {
  return text::json_text(warnings_array(warnings));
}

std::string format_estimate(const Analysis& a) {
  const Estimate& e = a.estimate;
  // Returns before the Takens part, so an analysis without D2 gives one line in all.
  if (!e.value) return "D2 = none: " + e.reason + "\n";
  std::string out = fmt::format(
      "D2 = {}, interval {}, r/rmax {:.2g} .. {:.2g}, {} ({}; levels {} to "
      "{}, {:.1f} doublings{})\n",
      value_text(*e.value, e.lo, e.hi), interval_text(e.lo, e.hi),
      r_of(e.level_lo), r_of(e.level_hi), dims_text(e.dim_lo, e.dim_hi),
      e.fixed_dims ? "dimensions given" : "saturated", e.level_lo, e.level_hi,
      doublings(e.level_lo, e.level_hi), e.fixed_range ? ", range given" : "");
  const TakensEstimate& t = a.takens;
  if (t.value) {
    out += fmt::format(
        "Takens D2 = {}, interval {}, cutoff r0/rmax = {:.2g} (maximum "
        "likelihood from r/rmax {:.2g})\n",
        value_text(*t.value, t.lo, t.hi), interval_text(t.lo, t.hi),
        r_of(t.cutoff_level), r_of(t.level_lo));
  } else {
    out += a.estimate.common_range
               ? "Takens D2 = none: the counts admit no finite value\n"
               : "Takens D2 = none: no one scaling range gives its lower "
                 "cutoff\n";
  }
  return out;
}

std::string format_report(std::string_view name, const ResultsFile& file,
                          const Analysis& a, std::string_view preface) {
  std::string out =
      fmt::format("{}: {}, lag {}", text::terminal_text(name), input_text(file),
                  file.lag ? std::to_string(*file.lag) : std::string("*****"));
  if (a.sums.empty()) {
    out += ", no dimensions\n";
  } else {
    // Taking the ends of the list as the span presumes sums in ascending order of dimension.
    out += ", " + dims_text(a.sums.front().dimension, a.sums.back().dimension) +
           "\n";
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
    out += fmt::format("  {}: {:.0f}", s.dimension, s.pairs);
  }
  out += "\n";
  // Inserted as it is, between the pair counts and the tables, so it has to bring its own line
  // ends.
  out += preface;

  const auto [first, last] = shown_rows(a);
  if (first <= last) {
    out +=
        "\nCorrelation sums C at the level boundaries (r relative to the "
        "largest vector norm)\n";
    out += "level     r/rmax";
    for (const CorrelationSums& s : a.sums) {
      // Letter and number are joined first, so that the padding applies to the whole heading and
      // matches the nine characters of a cell such as 1.000e+00.
      out += fmt::format("  {:>9}", fmt::format("C{}", s.dimension));
    }
    out += "\n";
    for (int l = first; l <= last; ++l) {
      out += fmt::format("{:5} {:10.4g}", l, r_of(l));
      for (const CorrelationSums& s : a.sums) {
        out += fmt::format("  {:9.3e}", s.c[index_of(l)]);
      }
      out += "\n";
    }
    out +=
        "\nLocal slopes d ln C / d ln r over one doubling around each "
        "boundary (* in the scaling range)\n";
    out += "level     r/rmax ";
    for (const CorrelationSums& s : a.sums) {
      out += fmt::format(" {:>6}", fmt::format("s{}", s.dimension));
    }
    out += "\n";
    for (int l = first; l <= last; ++l) {
      // The mark fills the column of the blank that ends the heading. It depends on the level
      // alone, so it also stands beside dimensions the estimate does not use.
      out += fmt::format("{:5} {:10.4g}{}", l, r_of(l),
                         in_range(a.estimate, l) ? '*' : ' ');
      for (const CorrelationSums& s : a.sums) {
        const auto& v = s.smooth_slope[index_of(l)];
        // The dash is padded to seven characters, the width of a formatted slope with its leading
        // blank.
        out += v ? fmt::format(" {:6.2f}", *v) : std::string("      -");
      }
      out += "\n";
    }
  }
  if (!a.per_dimension.empty()) {
    out += "\nD2(m), each dimension over its own scaling range\n";
    out += "   m   D2(m)  interval        r/rmax\n";
    for (const DimensionEstimate& d : a.per_dimension) {
      if (d.fit) {
        const RangeFit& f = *d.fit;
        out += fmt::format("{:4}  {:>6}  {:>6} .. {:<6}  {:.2g} .. {:.2g}\n",
                           d.dimension, fixed(f.value, 3), fixed(f.lo, 3),
                           fixed(f.hi, 3), r_of(f.level_lo), r_of(f.level_hi));
      } else {
        out += fmt::format("{:4}    none  {}\n", d.dimension, d.reason);
      }
    }
  }
  out += "\n";
  for (const std::string& note : a.notes) out += "note: " + note + "\n";
  out += format_warnings(a.warnings);
  out += format_estimate(a);
  return out;
}

std::string format_csv(const Analysis& a) {
  std::string out =
      "dimension,level,r_over_rmax,count,pairs_below,C,slope_to_next,"
      "slope_one_doubling,in_range\n";
  for (const CorrelationSums& s : a.sums) {
    // Counts below a bound give C only up to the bound's edge.
    for (int l = 1; l <= s.counted_to; ++l) {
      const double below = s.below[index_of(l)];
      // below is cumulative, so the level's own count is a difference: 40 pairs up to level 11 and
      // 55 up to level 12 give 15. Level 1 has nothing to subtract.
      const double count = below - (l > 1 ? s.below[index_of(l - 1)] : 0.0);
      out += fmt::format("{},{},{:.10g},{:.0f},{:.0f},{:.10g},", s.dimension, l,
                         r_of(l), count, below, s.c[index_of(l)]);
      // slope has one entry fewer than there are boundaries, so the level test must come first or
      // the last boundary would index past its end. A missing slope leaves the field empty, and
      // the comma after it keeps the columns in place.
      if (l < kBoundaryCount && s.slope[index_of(l)]) {
        out += fmt::format("{:.6f}", *s.slope[index_of(l)]);
      }
      out += ",";
      if (const auto& v = s.smooth_slope[index_of(l)]) {
        out += fmt::format("{:.6f}", *v);
      }
      const Estimate& e = a.estimate;
      // Stricter than the asterisk of the report: the dimension must also be among those the value
      // comes from.
      const bool used =
          in_range(e, l) && s.dimension >= e.dim_lo && s.dimension <= e.dim_hi;
      out += used ? ",1\n" : ",0\n";
    }
  }
  return out;
}

std::string format_json(const ResultsFile& file, const Analysis& a) {
  return format_json(file, a, std::vector<JsonMember>{});
}

std::string format_json(const ResultsFile& file, const Analysis& a,
                        const std::vector<JsonMember>& members) {
  return text::json_text(json_value(file, a, members), 2) + "\n";
}

nlohmann::ordered_json json_value(const ResultsFile& file, const Analysis& a,
                                  const std::vector<JsonMember>& members) {
  using nlohmann::ordered_json;
  const Estimate& e = a.estimate;
  ordered_json d2;
  if (e.value) {
    d2["value"] = *e.value;
    // A braced pair of numbers becomes a JSON array, here [lo, hi].
    d2["interval"] = {e.lo, e.hi};
    d2["range"] = {r_of(e.level_lo), r_of(e.level_hi)};
    d2["dims"] = {e.dim_lo, e.dim_hi};
    d2["reason"] = nullptr;
  } else {
    d2["value"] = nullptr;
    d2["interval"] = nullptr;
    d2["range"] = nullptr;
    d2["dims"] = nullptr;
    d2["reason"] = valid_utf8(e.reason);
  }
  const TakensEstimate& t = a.takens;
  ordered_json takens;
  if (t.value) {
    takens["value"] = *t.value;
    takens["interval"] = {t.lo, t.hi};
    takens["cutoff"] = r_of(t.cutoff_level);
  } else {
    takens["value"] = nullptr;
    takens["interval"] = nullptr;
    takens["cutoff"] = nullptr;
  }
  ordered_json per = ordered_json::array();
  for (const DimensionEstimate& d : a.per_dimension) {
    ordered_json row;
    row["m"] = d.dimension;
    if (d.fit) {
      row["d2"] = d.fit->value;
      row["interval"] = {d.fit->lo, d.fit->hi};
    } else {
      row["d2"] = nullptr;
      row["interval"] = nullptr;
    }
    per.push_back(row);
  }
  ordered_json doc;
  // Left out altogether when it does not apply, as is counted_below, unlike the keys of d2, which
  // turn null. A reader of the JSON must test whether these two exist.
  if (file.kind == InputKind::kCountJson && file.column) {
    ordered_json series;
    series["input"] = valid_utf8(file.input);
    series["column"] = *file.column;
    // Both arms are wrapped because ?: needs one common type, which nullptr and a string do not
    // have.
    series["column_name"] = file.column_name.empty()
                                ? ordered_json(nullptr)
                                : ordered_json(valid_utf8(file.column_name));
    doc["series"] = series;
  }
  doc["d2"] = d2;
  doc["takens"] = takens;
  doc["per_dimension"] = per;
  if (a.counted_below) doc["counted_below"] = *a.counted_below;
  doc["warnings"] = warnings_array(a.warnings);
  // Added last, in the order given. A member whose key is already present, such as "d2", would
  // replace that value.
  for (const JsonMember& m : members) doc[m.key] = m.value;
  return doc;
}

std::string format_json(const Analysis& a) {
  // A default ResultsFile will do, since json_value reads the file only for the series block.
  return format_json(ResultsFile{}, a);
}

}  // namespace estimate
