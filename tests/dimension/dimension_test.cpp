// Unit tests of corrsum-d2's reader, geometry, estimates and output texts.
// d2_henon.M is corrsum's results file of examples/henon.dat (lag 1,
// dimensions 1 to 10); its level lines also serve to build small files.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dimension/svg_figure.h"
#include "engine/grid.h"
#include "estimate/count_json.h"
#include "estimate/estimate.h"
#include "estimate/report.h"
#include "estimate/results_reader.h"
#include "estimate/text.h"

namespace dimension {
namespace {

using namespace estimate;

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(CORRSUM_TEST_DATA) + "/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> split_crlf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find("\r\n", pos);
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

std::string join(const std::vector<std::string>& lines,
                 const std::string& eol = "\r\n") {
  std::string out;
  for (const std::string& l : lines) out += l + eol;
  return out;
}

std::string count_text(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%9.0f.", v);
  return buffer;
}

// GCC 12 warns falsely (-Wrestrict) on "literal" + string.
std::string bracketed(const char* prefix, const std::string& value) {
  std::string out(prefix);
  out.append(value);
  out.push_back(']');
  return out;
}

// A results file laid out as corrsum writes it: counts[d][l - 1] for the
// k = counts.size() dimensions, level lines taken from the fixture.
std::string make_file(const std::string& lag, const std::string& dim1,
                      const std::string& dim2,
                      const std::vector<std::vector<double>>& counts) {
  static const std::vector<std::string> fixture =
      split_crlf(read_fixture("d2_henon.M"));
  std::vector<std::string> lines = {bracketed(" lag = [", lag),
                                    bracketed("dim1=[", dim1),
                                    bracketed("dim2=[", dim2)};
  for (std::size_t i = 3; i < 105; ++i) lines.push_back(fixture[i]);
  const std::size_t k = counts.size();
  const std::size_t n = 100 * k;
  std::size_t written = 0;
  for (std::size_t l = 0; l < 100 && k > 0; ++l) {
    for (std::size_t d = 0; d < k; ++d) {
      lines.push_back(count_text(counts[d][l]));
      ++written;
      if (written % 700 == 0 && written != n) lines.push_back("");
    }
  }
  if (n % 700 != 0 || n == 0) lines.push_back("");
  lines.push_back(" ];");
  return join(lines);
}

std::vector<double> one_row(int level, double count) {
  std::vector<double> row(100, 0.0);
  row[static_cast<std::size_t>(level - 1)] = count;
  return row;
}

// ---------------------------------------------------------------- reader

TEST(Reader, ReadsCorrsumFile) {
  const ReadResult r = parse_results(read_fixture("d2_henon.M"));
  ASSERT_TRUE(r.file) << r.line << ": " << r.message;
  EXPECT_EQ(r.file->lag, 1);
  EXPECT_EQ(r.file->dim1, 1);
  EXPECT_EQ(r.file->dim2, 10);
  EXPECT_FALSE(r.file->numbered_by_position);
  EXPECT_FALSE(r.file->rounded_counts);  // no level holds 10^7 pairs
  ASSERT_EQ(r.file->dimensions.size(), 10u);
  for (const DimensionCounts& d : r.file->dimensions) {
    SCOPED_TRACE(d.dimension);
    // nj = 5000 - dim vectors, all pairs counted.
    const double nj = 5000.0 - d.dimension;
    const std::int64_t total =
        std::accumulate(d.counts.begin(), d.counts.end(), std::int64_t{0});
    EXPECT_EQ(static_cast<double>(total), nj * (nj - 1) / 2);
  }
}

TEST(Reader, AcceptsWhatTheWriterProduces) {
  const std::vector<double> zeros(100, 0.0);
  struct Row {
    const char* name;
    std::string text;
    std::size_t dims;
    int first_dim;
    bool by_position;
  };
  const std::string lf_version = [] {
    std::string t = read_fixture("d2_henon.M");
    std::string out;
    for (char c : t) {
      if (c != '\r') out += c;
    }
    return out;
  }();
  const std::vector<Row> rows = {
      // name                text dims first position
      {"LF line ends", lf_version, 10, 1, false},
      {"no dimensions", make_file("    3", "    5", "    4", {}), 0, 0, false},
      {"one dimension", make_file("    3", "    2", "    2", {zeros}), 1, 2,
       false},
      {"seven dimensions",
       make_file("    1", "    1", "    7", std::vector(7, zeros)), 7, 1,
       false},
      {"eight dimensions",
       make_file("    1", "    3", "   10", std::vector(8, zeros)), 8, 3,
       false},
      {"lag asterisks", make_file("*****", "    1", "    1", {zeros}), 1, 1,
       false},
      {"dim1 asterisks, none", make_file("    1", "*****", "    4", {}), 0, 0,
       false},
      {"both asterisks", make_file("    1", "*****", "*****", {zeros, zeros}),
       2, 1, true},
      {"dim1 asterisks", make_file("    1", "*****", "    5", {zeros, zeros}),
       2, 4, true},
      {"negative dims", make_file("    1", "   -1", "   -3", {}), 0, 0, false},
      {"rounded count",
       make_file("    1", "    1", "    1", {one_row(100, 12345680)}), 1, 1,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ReadResult r = parse_results(row.text);
    ASSERT_TRUE(r.file) << r.line << ": " << r.message;
    ASSERT_EQ(r.file->dimensions.size(), row.dims);
    if (row.dims > 0) {
      EXPECT_EQ(r.file->dimensions[0].dimension, row.first_dim);
    }
    EXPECT_EQ(r.file->numbered_by_position, row.by_position);
  }
  const ReadResult lag = parse_results(rows[5].text);
  EXPECT_FALSE(lag.file->lag.has_value());
  const ReadResult rounded = parse_results(rows.back().text);
  EXPECT_TRUE(rounded.file->rounded_counts);
  EXPECT_EQ(rounded.file->dimensions[0].counts[99], 12345680);
}

TEST(Reader, RejectsWithLineAndMessage) {
  const std::vector<double> zeros(100, 0.0);
  const std::string good = make_file("    1", "    1", "    2", {zeros, zeros});
  const std::vector<std::string> lines = split_crlf(good);  // 307 lines
  ASSERT_EQ(lines.size(), 307u);
  const auto with = [&](std::size_t line, const std::string& text) {
    std::vector<std::string> copy = lines;
    copy[line - 1] = text;
    return join(copy);
  };
  const auto first = [&](std::size_t n) {
    return join(std::vector<std::string>(
        lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(n)));
  };
  struct Row {
    const char* name;
    std::string text;
    std::size_t line;
    const char* message;  // a part of the message
  };
  std::vector<std::string> mixed_lines = lines;
  mixed_lines[2].push_back('\n');  // line 3 ends "\n\r\n": line 4 is LF only
  const std::string mixed = join(mixed_lines);
  std::vector<std::string> no_empty = lines;
  no_empty.erase(no_empty.end() - 2);
  std::vector<std::string> extra_empty = lines;
  extra_empty.insert(extra_empty.end() - 1, "");
  const std::vector<Row> rows = {
      // name                   text                                   line
      // message
      {"empty file", "", 1, "empty file"},
      {"other program", "hello world\r\n", 1, "expected ' lag = ['"},
      {"corrsum-count's CSV", "level,edge,m1\n1,0.0017,0\n", 1,
       "give its JSON instead"},
      {"no line end", good.substr(0, good.size() - 2), 307, "no line end"},
      {"truncated mid-line", good.substr(0, 2000), 77, "no line end"},
      {"truncated at a line", first(200), 201, "file ends before the closing"},
      {"no ceps block", first(104), 105, "'ceps=['"},
      {"ceps misspelt", with(105, "cps=["), 105, "expected 'ceps=['"},
      {"mixed line ends", mixed, 3, "LF, earlier lines with CR LF"},
      {"lag not a number", with(1, " lag = [  1x3]"), 1,
       "integer in 5 positions"},
      {"dim2 too wide", with(3, "dim2=[     2]"), 3, "integer in 5 positions"},
      {"level changed", with(40, "        .0999999999999999"), 40,
       "not the level grid"},
      {"level malformed", with(40, "        .09999999"), 40, "level 36"},
      {"last level no close", with(104, "       8.0000000000000000"), 104,
       "'];'"},
      {"fractional count", with(150, "      12.5"), 150, "not a whole number"},
      {"negative count", with(150, "       -3."), 150, "negative count"},
      {"count too wide", with(150, "**********"), 150, "too wide"},
      {"count not a number", with(150, "       1e3"), 150,
       "whole number with a point"},
      {"count short", with(150, "      3."), 150, "10 positions"},
      {"unrounded big count", with(150, "  12345678."), 150, "10 positions"},
      {"big count, 8 digits", with(150, " 12345678."), 150, "7 significant"},
      {"missing empty line", join(no_empty), 306, "expected an empty line"},
      {"extra empty line", join(extra_empty), 307, "unexpected empty line"},
      {"empty line inside", with(200, ""), 200, "unexpected empty line"},
      {"text after the end", good + "x\r\n", 308, "after the closing"},
      {"counts and dims differ",
       make_file("    1", "    1", "    3", {zeros, zeros}), 307,
       "call for 300"},
      {"not whole rows", join([&] {
         auto c = lines;
         c.erase(c.begin() + 110);
         return c;
       }()),
       306, "rows of 100"},
      {"more than 10 dims",
       make_file("    1", "*****", "*****", std::vector(11, zeros)), 1208,
       "more than the 10"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ReadResult r = parse_results(row.text);
    EXPECT_FALSE(r.file);
    EXPECT_EQ(r.line, row.line);
    EXPECT_NE(r.message.find(row.message), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find('\n'), std::string::npos);
  }
}

// -------------------------------------------------------------- geometry

TEST(Geometry, BinWidthIsTwiceLogOfBinary32Ratio) {
  const long double ratio = std::bit_cast<float>(0x3F6AC0C7u);
  const double expected =
      static_cast<double>(std::fabs(std::log(ratio)) * 2.0L);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(bin_width()),
            std::bit_cast<std::uint64_t>(expected));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(bin_width()), 0x3FC62E42E4A82223u);
}

// The level a pair with ln(d2 / zmax) = t goes to, by the counting rules
// (epsilon left out).
int level_of(long double t) {
  const long double r = t / bin_width() - 0.5L;
  const int n = static_cast<int>(r);
  return std::clamp(n + 75, 1, 100);
}

TEST(Geometry, BoundariesSeparateNeighbouringLevels) {
  for (int l = 1; l <= kBoundaryCount; ++l) {
    SCOPED_TRACE(l);
    const long double t = 2.0L * boundary_log_r(l);  // ln(d2 / zmax)
    const long double nudge = 1e-9L;
    EXPECT_EQ(level_of(t - nudge), l);
    EXPECT_EQ(level_of(t + nudge), l + 1);
  }
  // Level 75 spans two steps; the others one, about 2^(1/8) in distance.
  EXPECT_NEAR(boundary_log_r(75) - boundary_log_r(74), bin_width(), 1e-15);
  EXPECT_NEAR(boundary_log_r(74) - boundary_log_r(73), bin_width() / 2, 1e-15);
  EXPECT_NEAR(std::exp(boundary_log_r(1)), std::pow(2.0, -73.5 / 8), 1e-6);
  EXPECT_NEAR(std::exp(boundary_log_r(99)), std::pow(2.0, 25.5 / 8), 1e-5);
}

// ------------------------------------------------------------- estimates

// The pairs of each level of a dimension whose C at boundary l is
// exp(D (x_l - x_top)) up to boundary top, and 1 from there on, as real
// numbers; `ripple` adds a log-periodic term.
// Whole counts of that many pairs round no slope by more than 1e-9.
constexpr double kPairs = 1e15;

std::array<double, kLevelCount> power_law_bins(double d, int top,
                                               double ripple = 0.0,
                                               double period = 1.0) {
  std::array<double, kLevelCount> out{};
  double previous = 0.0;
  const double xt = boundary_log_r(top);
  for (int l = 1; l <= kBoundaryCount; ++l) {
    const double x = boundary_log_r(l);
    double c = l >= top
                   ? 1.0
                   : std::exp(d * (x - xt) +
                              ripple * std::sin(2 * M_PI * (x - xt) / period));
    c = std::min(c, 1.0);
    out[static_cast<std::size_t>(l - 1)] = kPairs * c - previous;
    previous = kPairs * c;
  }
  out[99] = kPairs - previous;
  return out;
}

// Whole counts whose sums below each boundary are those of `bins` rounded.
DimensionCounts whole_counts(int dimension,
                             const std::array<double, kLevelCount>& bins) {
  DimensionCounts out;
  out.dimension = dimension;
  double below = 0.0;
  std::int64_t placed = 0;
  for (std::size_t l = 0; l < bins.size(); ++l) {
    below += bins[l];
    const std::int64_t whole = std::llround(below);
    out.counts[l] = whole - placed;
    placed = whole;
  }
  return out;
}

DimensionCounts power_law(int dimension, double d, int top, double ripple = 0.0,
                          double period = 1.0) {
  return whole_counts(dimension, power_law_bins(d, top, ripple, period));
}

ResultsFile file_of(std::vector<DimensionCounts> dims) {
  ResultsFile f;
  f.lag = 1;
  f.dim1 = dims.empty() ? 1 : dims.front().dimension;
  f.dim2 = dims.empty() ? 0 : dims.back().dimension;
  f.dimensions = std::move(dims);
  return f;
}

// C with ln C = a (x - xt) + b (x - xt)^2 below boundary `top`: local slopes
// that drift linearly with ln r.
DimensionCounts drifting(int dimension, double slope_top, double slope_bottom,
                         int top) {
  std::array<double, kLevelCount> bins{};
  const double xt = boundary_log_r(top);
  const double xb = boundary_log_r(top - 40);
  const double b = (slope_top - slope_bottom) / (2.0 * (xt - xb));
  double previous = 0.0;
  for (int l = 1; l <= kBoundaryCount; ++l) {
    const double u = boundary_log_r(l) - xt;
    const double c = l >= top ? 1.0 : std::exp(slope_top * u - b * u * u);
    bins[static_cast<std::size_t>(l - 1)] = 1e9 * c - previous;
    previous = 1e9 * c;
  }
  bins[99] = 1e9 - previous;
  return whole_counts(dimension, bins);
}

TEST(Estimate, ExactPowerLawSaturatesWithANarrowInterval) {
  std::vector<DimensionCounts> dims;
  for (int m = 1; m <= 6; ++m) dims.push_back(power_law(m, 1.5, 70));
  const Analysis a = analyse(file_of(dims), {});
  const Estimate& e = a.estimate;
  ASSERT_TRUE(e.value) << e.reason;
  // D2(1) = 1.5 fills its embedding, so saturation starts at m = 2.
  EXPECT_EQ(e.dim_lo, 2);
  EXPECT_EQ(e.dim_hi, 6);
  EXPECT_NEAR(*e.value, 1.5, 1e-9);
  EXPECT_LE(e.lo, 1.5);
  EXPECT_GE(e.hi, 1.5);
  EXPECT_LT(e.hi - e.lo, 0.1);
  // The range starts at the epsilon floor (level 1 occupied: 16 steps up)
  // and ends where C passes 0.3.
  EXPECT_EQ(e.level_lo, 17);
  EXPECT_LE(a.sums[0].c[static_cast<std::size_t>(e.level_hi - 1)], 0.3);
  ASSERT_TRUE(a.takens.value);
  EXPECT_NEAR(*a.takens.value, 1.5, 1e-6);
  EXPECT_GT(a.takens.cutoff_level, e.level_lo);
  ASSERT_EQ(a.per_dimension.size(), 6u);
  for (const DimensionEstimate& d : a.per_dimension) {
    ASSERT_TRUE(d.fit) << d.reason;
    EXPECT_NEAR(d.fit->value, 1.5, 1e-9);
  }
}

// Counts below a bound: the same estimate as the full counts where the
// range lies below it, no fit past it, and a note that says so.
TEST(Estimate, CountsBelowABoundFitOnlyBelowIt) {
  std::vector<DimensionCounts> full;
  for (int m = 1; m <= 6; ++m) full.push_back(power_law(m, 1.5, 70));
  const Analysis all = analyse(file_of(full), {});
  ASSERT_TRUE(all.estimate.value);
  for (const int below : {all.estimate.level_hi + 1, 55, 40}) {
    SCOPED_TRACE(below);
    std::vector<DimensionCounts> bounded = full;
    for (DimensionCounts& d : bounded) {
      std::int64_t above = 0;
      for (int l = below; l <= kLevelCount; ++l) {
        above += d.counts[static_cast<std::size_t>(l - 1)];
        d.counts[static_cast<std::size_t>(l - 1)] = 0;
      }
      d.above = above;
    }
    ResultsFile file = file_of(bounded);
    file.below = below;
    const Analysis a = analyse(file, {});
    ASSERT_TRUE(a.estimate.value) << a.estimate.reason;
    EXPECT_LT(a.estimate.level_hi, below);
    EXPECT_NEAR(*a.estimate.value, 1.5, 1e-5);
    for (int l = 1; l < below; ++l) {
      EXPECT_EQ(a.sums[2].c[static_cast<std::size_t>(l - 1)],
                all.sums[2].c[static_cast<std::size_t>(l - 1)]);
    }
    EXPECT_EQ(a.sums[2].c[static_cast<std::size_t>(below - 1)], 0.0);
    if (below == all.estimate.level_hi + 1) {
      EXPECT_EQ(a.estimate.level_lo, all.estimate.level_lo);
      EXPECT_EQ(a.estimate.level_hi, all.estimate.level_hi);
      EXPECT_EQ(*a.estimate.value, *all.estimate.value);
    }
    ASSERT_FALSE(a.notes.empty());
    EXPECT_NE(a.notes.front().find("counted below r/rmax"), std::string::npos);
    // A fixed range past the bound has no fit.
    EstimateOptions past;
    past.range = {0.01, std::exp(boundary_log_r(below)) * 1.5};
    EXPECT_FALSE(analyse(file, past).estimate.value);
  }
}

TEST(Estimate, EveryNoneHasItsReason) {
  const auto reason_of = [](std::vector<DimensionCounts> dims) {
    const Analysis a = analyse(file_of(std::move(dims)), {});
    EXPECT_FALSE(a.estimate.value);
    return a.estimate.reason;
  };
  std::vector<DimensionCounts> rising;
  for (int m = 1; m <= 6; ++m) rising.push_back(power_law(m, 0.95 * m, 80));
  EXPECT_EQ(reason_of(rising).rfind("no saturation: D2(m) does not settle", 0),
            0u);
  std::vector<DimensionCounts> drift;
  for (int m = 3; m <= 6; ++m) drift.push_back(drifting(m, 1.5, 3.5, 60));
  EXPECT_EQ(reason_of(drift).rfind("the local slopes drift", 0), 0u);
  // A large offset: every pair within a few levels below the top.
  std::vector<DimensionCounts> crowded;
  for (int m = 1; m <= 3; ++m) {
    DimensionCounts d;
    d.dimension = m;
    for (int l = 88; l <= 97; ++l)
      d.counts[static_cast<std::size_t>(l - 1)] = 100'000;
    crowded.push_back(d);
  }
  const std::string few = reason_of(crowded);
  EXPECT_EQ(few.rfind("all pairs in a few levels (88 to 97", 0), 0u) << few;
  EXPECT_NE(few.find("subtract the mean or count with corrsum-count"),
            std::string::npos);
  // A short series: 300 pairs.
  std::vector<DimensionCounts> short_series;
  for (int m = 1; m <= 3; ++m) {
    DimensionCounts d = power_law(m, 1.0, 70);
    for (std::int64_t& c : d.counts) {
      c = std::llround(static_cast<double>(c) * 300.0 / kPairs);
    }
    short_series.push_back(d);
  }
  EXPECT_EQ(reason_of(short_series).rfind("too few pairs", 0), 0u);
  EXPECT_EQ(reason_of({}), "the file holds no dimensions");
}

TEST(Estimate, WarnsNearTheLimitOfTheDataLength) {
  // 2 log10 N = 4 for 100 vectors: an estimate of 3.5 is near it.
  std::vector<DimensionCounts> dims;
  for (int m = 5; m <= 8; ++m) {
    dims.push_back(power_law(m, 3.5, 90));
    dims.back().vectors = 100;
  }
  const auto near_limit = [](const Analysis& a) {
    const auto w =
        std::find_if(a.warnings.begin(), a.warnings.end(),
                     [](const Warning& w) { return w.code == "near-limit"; });
    return w == a.warnings.end() ? std::optional<Warning>() : *w;
  };
  const Analysis a = analyse(file_of(dims), {});
  ASSERT_TRUE(a.estimate.value) << a.estimate.reason;
  const std::optional<Warning> w = near_limit(a);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->text.rfind("the estimate nears 2 log10 N = 4.0", 0), 0u)
      << w->text;
  for (DimensionCounts& d : dims) d.vectors = 100000;
  EXPECT_FALSE(near_limit(analyse(file_of(dims), {})));
}

// 42^D vectors estimate D to about 5 %: the warning fires when the
// interval's top passes 95 % of ln N / ln 42 (2.28 for 5000 vectors, 3.08
// for 10^5), where a D2 at the limit may show. Without a vector count (a
// results file) N follows from the pairs.
TEST(Estimate, WarnsWhenTheSeriesIsShortForTheDimension) {
  struct Row {
    const char* name;
    double d;
    std::optional<std::int64_t> vectors;
    bool fires;
  };
  const Row rows[] = {
      {"D 2 from 5000 vectors", 2.0, 5000, false},
      {"D 2.5 from 5000 vectors", 2.5, 5000, true},
      {"D 2.5 from 10^5 vectors", 2.5, 100000, false},
      {"D 4.9 from the pairs of 4.5e7 vectors", 4.9, std::nullopt, true},
      {"D 4.5 from the pairs of 4.5e7 vectors", 4.5, std::nullopt, true},
      {"D 4.3 from the pairs of 4.5e7 vectors", 4.3, std::nullopt, false},
      // Within 5 % of the limit: a D2 at the limit may show this low.
      {"D 2.2 from 5000 vectors", 2.2, 5000, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<DimensionCounts> dims;
    for (int m = 6; m <= 9; ++m) {
      dims.push_back(power_law(m, row.d, 90));
      dims.back().vectors = row.vectors;
    }
    const Analysis a = analyse(file_of(dims), {});
    ASSERT_TRUE(a.estimate.value) << a.estimate.reason;
    const auto w =
        std::find_if(a.warnings.begin(), a.warnings.end(),
                     [](const Warning& w) { return w.code == "short-series"; });
    EXPECT_EQ(w != a.warnings.end(), row.fires);
    if (w != a.warnings.end() && row.vectors) {
      EXPECT_NE(w->text.find(fmt::format("{} vectors resolve D2 up to about",
                                         *row.vectors)),
                std::string::npos)
          << w->text;
    }
  }
}

// -------------------------------------------- answers that would mislead

// C with slope d_low below boundary `knee` and d_high from it to `top`.
DimensionCounts broken_power_law(int dimension, double d_low, double d_high,
                                 int knee, int top) {
  std::array<double, kLevelCount> bins{};
  const double xt = boundary_log_r(top);
  const double xk = boundary_log_r(knee);
  double previous = 0.0;
  for (int l = 1; l <= kBoundaryCount; ++l) {
    const double x = boundary_log_r(l);
    const double c = l >= top ? 1.0
                     : l >= knee
                         ? std::exp(d_high * (x - xt))
                         : std::exp(d_high * (xk - xt) + d_low * (x - xk));
    bins[static_cast<std::size_t>(l - 1)] = kPairs * c - previous;
    previous = kPairs * c;
  }
  bins[99] = kPairs - previous;
  return whole_counts(dimension, bins);
}

TEST(Trust, SlopeToleranceIsRelativeWhereDIsSmall) {
  const std::vector<std::pair<double, double>> rows = {
      {0.0, 0.0}, {0.28, 0.07}, {0.4, 0.1}, {0.5, 0.1},
      {1.0, 0.1}, {2.0, 0.2},   {-2.0, 0.2}};
  for (const auto& [d, tol] : rows) {
    EXPECT_NEAR(slope_tolerance(d), tol, 1e-12) << d;
  }
}

// Ties (a series of few distinct values): a pile of pairs in level 1, then
// nothing for many doublings. The empty stretch has slope 0 but is no
// scaling range, and the ties are named with their share.
TEST(Trust, AnEmptyStretchIsNoScalingRangeAndTiesAreNamed) {
  std::vector<DimensionCounts> dims;
  for (int m = 1; m <= 6; ++m) {
    std::array<double, kLevelCount> bins = power_law_bins(2.0, 75);
    double moved = 0.0;
    for (int l = 1; l <= 45; ++l) {
      moved += bins[static_cast<std::size_t>(l - 1)];
      bins[static_cast<std::size_t>(l - 1)] = 0.0;
    }
    bins[0] = kPairs * 1e-3 / m;  // the ties
    bins[45] += moved - bins[0];
    dims.push_back(whole_counts(m, bins));
  }
  const Analysis a = analyse(file_of(dims), {});
  for (const DimensionEstimate& d : a.per_dimension) {
    if (d.fit) {
      EXPECT_GT(d.fit->level_lo, 45) << d.dimension;
      EXPECT_GT(d.fit->value, 1.0) << d.dimension;
    }
  }
  if (a.estimate.value) {
    EXPECT_GT(*a.estimate.value, 1.0);
  }
  ASSERT_FALSE(a.warnings.empty());
  EXPECT_EQ(a.warnings[0].code, "ties");
  EXPECT_EQ(a.warnings[0].text.rfind(
                "ties: 0.1 % of the pairs of dimension 1 (0.017 % of "
                "dimension 6) lie in level 1",
                0),
            0u)
      << a.warnings[0].text;

  // Only the pile and empty levels: no range at all, and the reason says so.
  std::vector<DimensionCounts> flat;
  for (int m = 1; m <= 3; ++m) {
    DimensionCounts d;
    d.dimension = m;
    d.counts[0] = 1000;
    d.counts[60] = 1000000;
    d.counts[70] = 10000000;
    flat.push_back(d);
  }
  const Analysis b = analyse(file_of(flat), {});
  EXPECT_FALSE(b.estimate.value);
  EXPECT_EQ(b.per_dimension[0].reason.rfind("empty levels: ", 0), 0u)
      << b.per_dimension[0].reason;
}

// D2(m) falling with m (an intermittent map: 0.47 to 0.26 from m = 3 to 10)
// is not saturation, nor is a rising one; a constant one is.
TEST(Trust, SaturationIsTwoSided) {
  for (const double change : {-0.03, 0.03}) {
    std::vector<DimensionCounts> dims;
    for (int m = 3; m <= 10; ++m) {
      dims.push_back(
          power_law(m, 0.47 + change * (m - 3) * (change > 0 ? 0.5 : 1.0), 70));
    }
    const Analysis a = analyse(file_of(dims), {});
    EXPECT_FALSE(a.estimate.value) << change;
    EXPECT_EQ(a.estimate.reason.rfind("no saturation: ", 0), 0u)
        << a.estimate.reason;
  }
}

// The longest range gives 1.6, but below it the slopes stay at 2.2 over
// more than a doubling: the estimate is a lower bound, and a warning says
// so. Without the rise there is no warning.
TEST(Trust, SlopesRisingBelowTheRangeMakeALowerBound) {
  std::vector<DimensionCounts> dims;
  for (int m = 3; m <= 6; ++m)
    dims.push_back(broken_power_law(m, 2.2, 1.6, 40, 78));
  const Analysis a = analyse(file_of(dims), {});
  ASSERT_TRUE(a.estimate.value) << a.estimate.reason;
  EXPECT_NEAR(*a.estimate.value, 1.6, 0.05);
  ASSERT_FALSE(a.warnings.empty());
  EXPECT_EQ(a.warnings.back().code, "lower-bound");
  EXPECT_NE(a.warnings.back().text.find("read D2 as a lower bound"),
            std::string::npos);
  std::vector<DimensionCounts> straight;
  for (int m = 3; m <= 6; ++m) straight.push_back(power_law(m, 1.6, 78));
  EXPECT_TRUE(analyse(file_of(straight), {}).warnings.empty());
}

// Slopes of 2.2 at the smallest resolved scales, over less than a doubling
// below a range of 1.6: too brief for a lower bound, but far above the
// interval for their error, so the data do not exclude a higher D2 there
// and a warning says so.
TEST(Trust, ABriefSignificantRiseBelowTheRangeIsWarnedOf) {
  std::vector<DimensionCounts> dims;
  for (int m = 3; m <= 6; ++m)
    dims.push_back(broken_power_law(m, 2.2, 1.6, 24, 78));
  const Analysis a = analyse(file_of(dims), {});
  ASSERT_TRUE(a.estimate.value) << a.estimate.reason;
  EXPECT_NEAR(*a.estimate.value, 1.6, 0.05);
  std::vector<std::string> codes;
  for (const Warning& w : a.warnings) codes.push_back(w.code);
  ASSERT_EQ(codes, std::vector<std::string>{"small-scale-rise"});
  EXPECT_EQ(
      a.warnings[0].text.rfind(
          "below the range the local slopes of dimension 3 rise to 2.", 0),
      0u)
      << a.warnings[0].text;
  EXPECT_NE(a.warnings[0].text.find("for less than a doubling"),
            std::string::npos);
}

// D2(m) rises 2.0, 2.3, ... 3.2 up to m = 7 and then drops to 1.6 in the top
// three dimensions, over another range: dimension 7's vectors are a
// projection of dimension 8's, which cannot show less dimension than its
// projection, so the top three are no saturation. Reached from below
// (1.0, 1.4, then 1.6) they are.
TEST(Trust, SaturationIsReachedFromBelow) {
  std::vector<DimensionCounts> falling;
  for (int m = 3; m <= 7; ++m)
    falling.push_back(power_law(m, 2.0 + 0.3 * (m - 3), 70));
  for (int m = 8; m <= 10; ++m) falling.push_back(power_law(m, 1.6, 60));
  const Analysis a = analyse(file_of(falling), {});
  EXPECT_FALSE(a.estimate.value) << *a.estimate.value;
  EXPECT_EQ(a.estimate.reason.rfind("no saturation: ", 0), 0u)
      << a.estimate.reason;

  std::vector<DimensionCounts> rising;
  rising.push_back(power_law(1, 1.0, 70));
  rising.push_back(power_law(2, 1.4, 70));
  for (int m = 3; m <= 6; ++m) rising.push_back(power_law(m, 1.6, 60));
  const Analysis b = analyse(file_of(rising), {});
  ASSERT_TRUE(b.estimate.value) << b.estimate.reason;
  EXPECT_EQ(b.estimate.dim_lo, 3);
  EXPECT_NEAR(*b.estimate.value, 1.6, 0.01);
}

// A scaling range above the chosen one, where the size of the set can only
// bend the slopes down, gives more than the interval: the data show no one
// scaling range. A range above with a lower value is what that bend gives,
// and is no warning.
TEST(Trust, AHigherRangeAboveTheChosenOneIsWarnedOf) {
  const auto warned = [](double low, double high) {
    std::vector<DimensionCounts> dims;
    for (int m = 4; m <= 7; ++m)
      dims.push_back(broken_power_law(m, low, high, 50, 78));
    const Analysis a = analyse(file_of(dims), {});
    EXPECT_TRUE(a.estimate.value) << a.estimate.reason;
    EXPECT_NEAR(a.estimate.value.value_or(0.0), low, 0.05);
    for (const Warning& w : a.warnings) {
      if (w.code == "ranges-disagree") return w.text;
    }
    return std::string();
  };
  const std::string text = warned(1.6, 2.2);
  EXPECT_EQ(text.rfind("another scaling range above the one chosen", 0), 0u)
      << text;
  EXPECT_TRUE(warned(1.6, 1.2).empty());
}

// Dimensions whose plateaus lie over different scales (odd m high, even m
// low, both at 1.6): no one range suits two of them, each keeps its own,
// and the interval holds each one's own interval (its halves and shifts),
// not only each value's statistical error, which is tiny here.
TEST(Trust, WithoutACommonRangeTheIntervalHoldsEachDimensionsOwn) {
  std::vector<DimensionCounts> dims;
  for (int m = 2; m <= 5; ++m) {
    dims.push_back(m % 2 == 0 ? broken_power_law(m, 1.6, 1.2, 50, 78)
                              : broken_power_law(m, 1.2, 1.6, 42, 78));
  }
  const Analysis a = analyse(file_of(dims), {});
  const Estimate& e = a.estimate;
  ASSERT_TRUE(e.value) << e.reason;
  EXPECT_FALSE(e.common_range);
  EXPECT_NEAR(*e.value, 1.6, 0.02);
  for (const DimensionEstimate& d : a.per_dimension) {
    ASSERT_TRUE(d.fit) << d.reason;
    EXPECT_LE(e.lo, d.fit->lo) << d.dimension;
    EXPECT_GE(e.hi, d.fit->hi) << d.dimension;
  }
  EXPECT_LT(e.lo, *e.value - 0.05);
}

// Most pairs in level 1, below the grid (a few spikes set the scale): the
// reason says where the pairs are.
TEST(Trust, TheBulkBelowTheGridIsNamed) {
  std::vector<DimensionCounts> dims;
  for (int m = 1; m <= 3; ++m) {
    std::array<double, kLevelCount> bins = power_law_bins(1.0, 90);
    for (double& c : bins) c *= 0.75;
    bins[0] += 0.25 * kPairs;
    dims.push_back(whole_counts(m, bins));
  }
  const Analysis a = analyse(file_of(dims), {});
  EXPECT_FALSE(a.estimate.value);
  EXPECT_NE(a.estimate.reason.find("; 25 % of the pairs lie in level 1, below "
                                   "r/rmax 0.0017, the grid's lowest boundary: "
                                   "the bulk of the pairs lies below the grid"),
            std::string::npos)
      << a.estimate.reason;
}

TEST(Trust, NoNegativeZeroInTheReport) {
  Analysis a;
  a.estimate.value = -1e-4;
  a.estimate.lo = -0.3;  // clamped by the estimator; printed as it is here
  a.estimate.hi = 0.4;
  a.estimate.level_lo = 10;
  a.estimate.level_hi = 40;
  a.estimate.dim_lo = 1;
  a.estimate.dim_hi = 3;
  EXPECT_EQ(format_estimate(a).rfind("D2 = 0.00, interval -0.30 .. 0.40", 0),
            0u)
      << format_estimate(a);
}

TEST(Estimate, RippleOfLacunarSetIsAveragedOver) {
  // Local slopes swing between about 0.05 and 0.95 from step to step while
  // the slope over a doubling is 0.5.
  const double period = 4 * bin_width() / 2;  // four level steps
  std::vector<DimensionCounts> dims;
  for (int m = 1; m <= 4; ++m) {
    dims.push_back(power_law(m, 0.5, 80, 0.45 * period / (2 * M_PI), period));
  }
  const Analysis a = analyse(file_of(dims), {});
  double lo = 10, hi = -10;
  for (int l = 20; l < 60; ++l) {
    lo = std::min(lo, *a.sums[3].slope[static_cast<std::size_t>(l - 1)]);
    hi = std::max(hi, *a.sums[3].slope[static_cast<std::size_t>(l - 1)]);
  }
  EXPECT_LT(lo, 0.25);
  EXPECT_GT(hi, 0.75);
  ASSERT_TRUE(a.estimate.value) << a.estimate.reason;
  EXPECT_NEAR(*a.estimate.value, 0.5, 0.02);
  EXPECT_GE(steps_between(a.estimate.level_lo, a.estimate.level_hi), 24);
}

TEST(Estimate, SaturationEndsTheRange) {
  // Slope 2 up to level 40, then 1 up to level 70: the fit keeps to one.
  std::vector<DimensionCounts> dims;
  for (int m = 3; m <= 5; ++m) {
    std::array<double, kLevelCount> bins{};
    double previous = 0.0;
    const double x40 = boundary_log_r(40), x70 = boundary_log_r(70);
    for (int l = 1; l <= kBoundaryCount; ++l) {
      const double x = boundary_log_r(l);
      const double cl = l >= 70   ? 1.0
                        : l >= 40 ? std::exp(x - x70)
                                  : std::exp(2 * (x - x40) + (x40 - x70));
      bins[static_cast<std::size_t>(l - 1)] = 1e9 * cl - previous;
      previous = 1e9 * cl;
    }
    bins[99] = 1e9 - previous;
    dims.push_back(whole_counts(m, bins));
  }
  const Estimate e = analyse(file_of(dims), {}).estimate;
  ASSERT_TRUE(e.value) << e.reason;
  EXPECT_NEAR(*e.value, 2.0, 0.03);
  EXPECT_LE(e.level_hi, 42);
}

TEST(Estimate, DimensionsWithoutSlopes) {
  DimensionCounts none;
  none.dimension = 3;
  DimensionCounts one;
  one.dimension = 4;
  one.counts[60] = 1000;
  const Analysis a = analyse(
      file_of({power_law(1, 0.5, 70), power_law(2, 0.5, 70), none, one}), {});
  EXPECT_EQ(a.sums[2].status, SlopeStatus::kNoPairs);
  EXPECT_EQ(a.sums[3].status, SlopeStatus::kOneLevel);
  for (const auto& s : a.sums[2].slope) EXPECT_FALSE(s);
  for (double c : a.sums[2].c) EXPECT_EQ(c, 0.0);
  EXPECT_EQ(a.per_dimension[2].reason, "no pairs");
  EXPECT_EQ(a.per_dimension[3].reason, "all pairs in one level (level 61)");
  // Saturation is sought among the dimensions with values.
  ASSERT_TRUE(a.estimate.value) << a.estimate.reason;
  EXPECT_EQ(a.estimate.dim_lo, 1);
  EXPECT_EQ(a.estimate.dim_hi, 2);
  const std::string report = format_report("x.M", file_of({}), a);
  EXPECT_NE(report.find("   3    none  no pairs\n"), std::string::npos);

  const Estimate chosen =
      analyse(file_of({none, one}), {{}, {{3, 4}}}).estimate;
  EXPECT_FALSE(chosen.value);
  EXPECT_EQ(chosen.reason, "dimension 3: no pairs");
}

TEST(Estimate, EpsilonFloorFollowsLowestOccupiedLevelOrTheScale) {
  struct Row {
    int lowest;
    int floor;
  };
  const std::vector<Row> rows = {
      // lowest occupied level, floor boundary (16 steps up; 75 is 2 wide)
      {1, 17}, {30, 46}, {60, 75}, {70, 85}, {75, 91}, {84, 100}, {100, 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lowest);
    DimensionCounts d;
    d.dimension = 1;
    d.counts[static_cast<std::size_t>(row.lowest - 1)] = 5;
    d.counts[99] = 5;
    EXPECT_EQ(correlation_sums(d).floor_level, row.floor);
  }
  // With the scale known: the lowest boundary with r^2 >= 16 eps / zmax.
  DimensionCounts d = power_law(1, 1.0, 70);
  d.zmax =
      16.0 * static_cast<double>(1.0E-8f) / std::exp(2 * boundary_log_r(40));
  EXPECT_EQ(correlation_sums(d).floor_level, 40);
}

TEST(Estimate, FixedRangeAndDimensions) {
  std::vector<DimensionCounts> dims;
  for (int m = 1; m <= 4; ++m) dims.push_back(power_law(m, 0.8 + 0.1 * m, 80));
  EstimateOptions o;
  o.range = {{std::exp(boundary_log_r(30)), std::exp(boundary_log_r(50))}};
  o.dims = {{2, 3}};
  const Analysis a = analyse(file_of(dims), o);
  ASSERT_TRUE(a.estimate.value) << a.estimate.reason;
  EXPECT_TRUE(a.estimate.fixed_range);
  EXPECT_EQ(a.estimate.level_lo, 30);
  EXPECT_EQ(a.estimate.level_hi, 50);
  EXPECT_EQ(a.estimate.dim_lo, 2);
  EXPECT_EQ(a.estimate.dim_hi, 3);
  EXPECT_NEAR(*a.estimate.value, 1.05, 1e-9);
  EXPECT_LE(a.estimate.lo, 1.0);  // the spread over the dimensions
  EXPECT_GE(a.estimate.hi, 1.1);
  // A printed value with 4 digits still picks its boundary.
  o.range = {{0.02116, 0.1197}};
  const Estimate printed = analyse(file_of(dims), o).estimate;
  EXPECT_EQ(printed.level_lo, 30);
  EXPECT_EQ(printed.level_hi, 50);
  o.range = {{0.5, 0.52}};
  EXPECT_EQ(analyse(file_of(dims), o).estimate.reason,
            "fewer than two level boundaries in the range given");
}

TEST(Estimate, TakensOnBinnedCounts) {
  // Exact binned power law: the estimate is the exponent, whatever the range.
  for (double d : {0.5, 1.2, 2.05, 7.0}) {
    SCOPED_TRACE(d);
    const std::array<double, kLevelCount> bins = power_law_bins(d, 90);
    for (auto [lo, hi] : {std::pair{10, 30}, {20, 80}, {70, 80}}) {
      const auto t = detail::binned_takens(bins, lo, hi);
      ASSERT_TRUE(t);
      EXPECT_NEAR(*t, d, 1e-6);
    }
  }
  std::array<double, kLevelCount> empty{};
  EXPECT_FALSE(detail::binned_takens(empty, 10, 30));
  std::array<double, kLevelCount> bottom{};
  bottom[10] = 100;  // all pairs in the lowest bin: D -> 0
  EXPECT_FALSE(detail::binned_takens(bottom, 10, 30));
}

TEST(Estimate, HenonFixture) {
  const ReadResult r = parse_results(read_fixture("d2_henon.M"));
  ASSERT_TRUE(r.file);
  const Analysis a = analyse(*r.file, {});
  const Estimate& e = a.estimate;
  ASSERT_TRUE(e.value) << e.reason;
  EXPECT_NEAR(*e.value, 1.21, 0.06);
  EXPECT_LE(e.lo, 1.21);
  EXPECT_GE(e.hi, 1.21);
  EXPECT_EQ(e.dim_hi, 10);
  ASSERT_TRUE(a.takens.value);
  EXPECT_NEAR(*a.takens.value, 1.21, 0.06);
}

// ----------------------------------------------------------------- texts

TEST(Report, TableCsvJsonAndFigure) {
  const ReadResult r = parse_results(read_fixture("d2_henon.M"));
  ASSERT_TRUE(r.file);
  const Analysis a = analyse(*r.file, {});
  const std::string report = format_report("henon.M", *r.file, a);
  EXPECT_EQ(
      report.rfind("henon.M: results file, lag 1, dimensions 1 to 10\n", 0),
      0u);
  EXPECT_NE(report.find("\nD2 = 1.1"), std::string::npos);
  EXPECT_NE(report.find(" (saturated; levels "), std::string::npos);
  EXPECT_NE(report.find("\nTakens D2 = "), std::string::npos);
  EXPECT_NE(report.find("*"), std::string::npos);

  const std::string csv = format_csv(a);
  std::istringstream lines(csv);
  std::string line;
  int rows = 0;
  while (std::getline(lines, line)) {
    EXPECT_NE(line[0], '#');
    ++rows;
  }
  EXPECT_EQ(rows, 1 + 10 * 99);
  EXPECT_EQ(csv.rfind("dimension,level,r_over_rmax,count,pairs_below,C,", 0),
            0u);
  EXPECT_NE(csv.find("\n1,1,0.001715"), std::string::npos);

  const auto json = nlohmann::ordered_json::parse(format_json(a));
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"d2", "takens", "per_dimension",
                                            "warnings"}));
  EXPECT_TRUE(json["warnings"].is_array());
  std::vector<std::string> d2_keys;
  for (const auto& [k, v] : json["d2"].items()) d2_keys.push_back(k);
  EXPECT_EQ(d2_keys, (std::vector<std::string>{"value", "interval", "range",
                                               "dims", "reason"}));
  EXPECT_NEAR(json["d2"]["value"].get<double>(), *a.estimate.value, 1e-12);
  EXPECT_TRUE(json["d2"]["reason"].is_null());
  EXPECT_EQ(json["per_dimension"].size(), 10u);
  EXPECT_TRUE(json["takens"]["cutoff"].is_number());

  const std::string svg = svg_figure("henon.M & <x>", a);
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("<title>henon.M &amp; &lt;x&gt;</title>"),
            std::string::npos);
  for (const char* part :
       {"Local slopes", "D2(m) and saturation", "clip-path=\"url(#plot1)\"",
        "fill=\"#cfd8e6\"", "stroke-dasharray=\"6 4\"", "D2 = m"}) {
    EXPECT_NE(svg.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

TEST(Report, NoneInJsonIsNull) {
  std::vector<DimensionCounts> rising;
  for (int m = 1; m <= 4; ++m) rising.push_back(power_law(m, 0.95 * m, 80));
  const Analysis a = analyse(file_of(rising), {});
  const auto json = nlohmann::json::parse(format_json(a));
  // The figure's label keeps to the reason's head, clear of the next panel.
  EXPECT_NE(svg_figure("r.M", a).find(">D2 = none: no saturation</text>"),
            std::string::npos);
  EXPECT_TRUE(json["d2"]["value"].is_null());
  EXPECT_TRUE(json["d2"]["interval"].is_null());
  EXPECT_TRUE(json["d2"]["reason"].is_string());
  EXPECT_TRUE(json["takens"]["value"].is_null());
}

// ------------------------------------------------------- count files, text

std::string count_json(const std::string& dims_text, int theiler = 0,
                       const std::string& more = "", std::int64_t n = 6) {
  std::string edges;
  for (double e : engine::level_upper_edges()) {
    if (!std::isfinite(e)) break;
    edges += fmt::format("{:.17g},", e);
  }
  return fmt::format(
      "{{\"program\": \"corrsum-count\", \"version\": \"1.0\", \"input\": "
      "\"h.dat\", \"column\": 1, \"n\": {}, \"lag\": 1, \"theiler\": {}, "
      "\"norm\": \"euclidean\", \"scale\": \"centred\", \"edges\": [{}null], "
      "\"dimensions\": [{}], \"extra\": {{\"x\": [1]}}{}}}",
      n, theiler, edges, dims_text, more);
}

std::string counts_text(std::int64_t at_50, std::int64_t at_60) {
  std::string out;
  for (int l = 1; l <= 100; ++l) {
    out += std::to_string(l == 50 ? at_50 : l == 60 ? at_60 : 0);
    if (l < 100) out += ",";
  }
  return out;
}

TEST(CountJson, ReadsCountsWindowAndScale) {
  const std::string dim =
      "{\"m\": 2, \"vectors\": 5, \"pairs\": 10, \"scale\": 1.25, "
      "\"counts\": [" +
      counts_text(4, 6) + "]}";
  const std::string text = count_json(dim);
  ASSERT_TRUE(looks_like_json("  \n" + text));
  const ReadResult r = parse_count_json(text);
  ASSERT_TRUE(r.file) << r.message;
  EXPECT_EQ(r.file->kind, InputKind::kCountJson);
  ASSERT_EQ(r.file->dimensions.size(), 1u);
  EXPECT_EQ(r.file->dimensions[0].dimension, 2);
  EXPECT_EQ(r.file->dimensions[0].counts[49], 4);
  EXPECT_EQ(*r.file->dimensions[0].zmax, 1.25);
  EXPECT_EQ(*r.file->dimensions[0].vectors, 5);
  // 64-bit counts beyond 2^53 are read whole.
  const std::int64_t big = (std::int64_t{1} << 61) + 1;
  const std::string huge = count_json(
      "{\"m\": 1, \"vectors\": 3037000500, \"pairs\": " +
          std::to_string(std::int64_t{3037000499} * 3037000500 / 2) +
          ", \"scale\": 2, \"counts\": [" +
          counts_text(big, std::int64_t{3037000499} * 3037000500 / 2 - big) +
          "]}",
      0, "", 3037000500);
  const ReadResult h = parse_count_json(huge);
  ASSERT_TRUE(h.file) << h.message;
  // From 3037000501 vectors on, vectors (vectors - 1) leaves 64 bits: the
  // pairs are computed without that product.
  const std::int64_t most = std::int64_t{1} << 32;  // engine::kMaxVectors
  const std::int64_t most_pairs = (most / 2) * (most - 1);
  const ReadResult m = parse_count_json(count_json(
      "{\"m\": 1, \"vectors\": " + std::to_string(most) +
          ", \"pairs\": " + std::to_string(most_pairs) +
          ", \"scale\": 2, \"counts\": [" + counts_text(0, most_pairs) + "]}",
      0, "", most));
  ASSERT_TRUE(m.file) << m.message;
  // A window: pairs = (vectors - W - 1)(vectors - W) / 2.
  const std::string windowed = count_json(
      "{\"m\": 1, \"vectors\": 5, \"pairs\": 3, \"scale\": 1, \"counts\": [" +
          counts_text(1, 2) + "]}",
      2);
  const ReadResult w = parse_count_json(windowed);
  ASSERT_TRUE(w.file) << w.message;
  EXPECT_EQ(w.file->theiler, 2);
  // Below a bound: the pairs at or above it in "above".
  const ReadResult b = parse_count_json(
      count_json("{\"m\": 2, \"vectors\": 5, \"pairs\": 10, \"scale\": 1.25, "
                 "\"counts\": [" +
                     counts_text(4, 0) + "], \"above\": 6, \"candidates\": 10}",
                 0, ", \"below\": {\"level\": 55, \"edge\": 0.3}"));
  ASSERT_TRUE(b.file) << b.message;
  EXPECT_EQ(b.file->below, 55);
  EXPECT_EQ(b.file->dimensions[0].above, 6);
  EXPECT_FALSE(r.file->below);
}

// The count file's warnings reach the report (before the D2 line, where a
// reader of the answer sees them) and the JSON, in their order.
TEST(CountJson, WarningsAreCarriedOn) {
  const std::string dim =
      "{\"m\": 2, \"vectors\": 5, \"pairs\": 10, \"scale\": 1.25, "
      "\"counts\": [" +
      counts_text(4, 6) + "]}";
  const ReadResult r = parse_count_json(count_json(
      dim, 0,
      ", \"warnings\": [{\"code\": \"lag-short\", \"text\": \"lag 1 is far "
      "below\"}, {\"code\": \"x\", \"text\": \"b\\u00ff\"}]"));
  ASSERT_TRUE(r.file) << r.message;
  ASSERT_EQ(r.file->warnings.size(), 2u);
  EXPECT_EQ(r.file->warnings[0].code, "lag-short");
  const Analysis a = analyse(*r.file, {});
  const std::string report = format_report("c.json", *r.file, a);
  const std::size_t at = report.find("warning: lag 1 is far below\n");
  ASSERT_NE(at, std::string::npos) << report;
  EXPECT_LT(at, report.find("\nD2 = "));
  const auto json = nlohmann::json::parse(format_json(a));
  ASSERT_EQ(json["warnings"].size(), 2u);
  EXPECT_EQ(json["warnings"][0]["code"], "lag-short");
  EXPECT_EQ(json["warnings"][0]["text"], "lag 1 is far below");
  EXPECT_EQ(json["warnings"][1]["text"], "b\u00ff");

  const ReadResult none = parse_count_json(count_json(dim));
  ASSERT_TRUE(none.file);
  const Analysis b = analyse(*none.file, {});
  EXPECT_EQ(format_report("c.json", *none.file, b).find("warning: "),
            std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(format_json(b))["warnings"],
            nlohmann::json::array());
}

TEST(CountJson, RejectsWithAMessage) {
  const std::string good =
      "{\"m\": 2, \"vectors\": 5, \"pairs\": 10, \"scale\": 1.25, "
      "\"counts\": [" +
      counts_text(4, 6) + "]}";
  // Four pairs at level 50, level 60's count, and the pairs above.
  const auto bounded = [](std::int64_t at_60, std::int64_t above) {
    return "{\"m\": 2, \"vectors\": 5, \"pairs\": 10, \"scale\": 1.25, "
           "\"counts\": [" +
           counts_text(4, at_60) + "], \"above\": " + std::to_string(above) +
           "}";
  };
  struct Row {
    std::string text;
    std::size_t line;
    const char* message;
  };
  std::string wrong_edge = count_json(good);
  wrong_edge.replace(wrong_edge.find("\"edges\": [") + 10, 1, "9");
  const std::vector<Row> rows = {
      {"{\n\"program\": 1,\n", 3, "not valid JSON"},
      // Found by the fuzzer: an uncaught exception ended the program.
      {"{\"n\": 0.01e6316782600118124}", 1,
       "a number beyond the range of binary64: '0.01e6316782600118124'"},
      {count_json(good).replace(13, 13, "corrsum-cnt"), 0,
       "\"program\" is not \"corrsum-count\""},
      {count_json(std::string(good).replace(good.find("10"), 2, "11")), 0,
       "dimension 1 (m = 2): pairs is 11, but 5 vectors with window 0 make 10"},
      {count_json(std::string(good).replace(good.find("4,"), 1, "3")), 0,
       "dimension 1 (m = 2): counts add up to 9, pairs is 10"},
      {count_json(std::string(good).replace(good.find("4,"), 1, "-4")), 0,
       "dimension 1 (m = 2): \"counts\" is -4, outside 0 .. 10"},
      {count_json(std::string(good).replace(good.find("1.25"), 4, "\"x\"")), 0,
       "dimension 1 (m = 2): \"scale\" is not a number 0 or more"},
      {count_json(
           std::string(good).replace(good.find("\"m\": 2"), 6, "\"m\": 33")),
       0, "dimension 1: \"m\" is 33, outside 1 .. 32"},
      {count_json(good + "," + good), 0,
       "dimension 2: m = 2 does not follow m = 2"},
      {wrong_edge, 0,
       "\"edges\": the upper edge of level 1 is not that of the level rule"},
      {std::string(40, '[') + std::string(40, ']'), 0,
       "nested deeper than 16 levels: not a count file"},
      {count_json(good, 0, ", \"warnings\": {}"), 0,
       "\"warnings\" is not a list"},
      {count_json(good, 0, ", \"warnings\": [1]"), 0,
       "warning 1: not an object"},
      {count_json(good, 0, ", \"warnings\": [{\"code\": \"a\"}]"), 0,
       "warning 1: no \"text\""},
      {count_json(good, 0, ", \"warnings\": [{\"code\": 1, \"text\": \"t\"}]"),
       0, "\"code\" is no text"},
      // Counts below a bound: the pairs above it complete the count.
      {count_json(good, 0, ", \"below\": {\"level\": 55}"), 0,
       "dimension 1 (m = 2): no \"above\""},
      {count_json(bounded(6, 0), 0, ", \"below\": {\"level\": 55}"), 0,
       "dimension 1 (m = 2): level 60 has pairs, but the count is below level "
       "55"},
      {count_json(bounded(0, 5), 0, ", \"below\": {\"level\": 55}"), 0,
       "dimension 1 (m = 2): counts and above add up to 9, pairs is 10"},
      {count_json(bounded(0, 6), 0, ", \"below\": {\"level\": 1}"), 0,
       "below: \"level\" is 1, outside 2 .. 101"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    const ReadResult r = parse_count_json(row.text);
    EXPECT_FALSE(r.file);
    EXPECT_EQ(r.line, row.line);
    EXPECT_EQ(r.message, row.message);
  }
}

TEST(Text, InvalidUtf8AndXmlSpecials) {
  struct Row {
    std::string in;
    std::string utf8;
  };
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<Row> rows = {
      // input               valid_utf8
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},             // é
      {"\xFF", r},                          // never UTF-8
      {"\xC0\xAF", r + r},                  // overlong '/'
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"a\xE2\x82", "a" + r + r},           // cut short
  };
  for (const Row& row : rows) EXPECT_EQ(valid_utf8(row.in), row.utf8);
  EXPECT_EQ(xml_escaped("<a & 'b'>\"\x01"),
            "&lt;a &amp; &apos;b&apos;&gt;&quot;" + r);
}

}  // namespace
}  // namespace dimension
