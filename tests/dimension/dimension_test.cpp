// Unit tests of corrsum-d2's reader, geometry, estimates and output texts.
// d2_henon.M is corrsum's results file of examples/henon.dat (lag 1,
// dimensions 1 to 10); its level lines also serve to build small files.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "dimension/estimate.h"
#include "dimension/report.h"
#include "dimension/results_reader.h"
#include "dimension/svg_figure.h"

namespace dimension {
namespace {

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
    const double total = std::accumulate(d.counts.begin(), d.counts.end(), 0.0);
    EXPECT_EQ(total, nj * (nj - 1) / 2);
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
  EXPECT_EQ(rounded.file->dimensions[0].counts[99], 12345680.0);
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

// Counts of a dimension whose C at boundary l is exp(D (x_l - x_top)) up to
// boundary top, and 1 from there on; `ripple` adds a log-periodic term.
DimensionCounts power_law(int dimension, double d, int top, double ripple = 0.0,
                          double period = 1.0) {
  constexpr double kPairs = 1e9;
  DimensionCounts out;
  out.dimension = dimension;
  double previous = 0.0;
  const double xt = boundary_log_r(top);
  for (int l = 1; l <= kBoundaryCount; ++l) {
    const double x = boundary_log_r(l);
    double c = l >= top
                   ? 1.0
                   : std::exp(d * (x - xt) +
                              ripple * std::sin(2 * M_PI * (x - xt) / period));
    c = std::min(c, 1.0);
    out.counts[static_cast<std::size_t>(l - 1)] = kPairs * c - previous;
    previous = kPairs * c;
  }
  out.counts[99] = kPairs - previous;
  return out;
}

ResultsFile file_of(std::vector<DimensionCounts> dims) {
  ResultsFile f;
  f.lag = 1;
  f.dim1 = dims.empty() ? 1 : dims.front().dimension;
  f.dim2 = dims.empty() ? 0 : dims.back().dimension;
  f.dimensions = std::move(dims);
  return f;
}

TEST(Estimate, ExactPowerLawGivesItsExponent) {
  std::vector<DimensionCounts> dims;
  for (int m = 1; m <= 6; ++m) dims.push_back(power_law(m, 1.5, 70));
  const Analysis a = analyse(file_of(dims), {});
  const Estimate& e = a.estimate;
  ASSERT_TRUE(e.found) << e.reason;
  EXPECT_EQ(e.dim_lo, 4);  // the upper half of 1..6
  EXPECT_EQ(e.dim_hi, 6);
  EXPECT_NEAR(e.d2, 1.5, 1e-9);
  EXPECT_NEAR(e.d2_spread, 0.0, 1e-9);
  ASSERT_TRUE(e.takens);
  EXPECT_NEAR(*e.takens, 1.5, 1e-6);
  // The range starts at the epsilon floor (level 1 occupied: 16 steps up)
  // and ends below the top, where C reaches 1.
  EXPECT_EQ(e.level_lo, 17);
  EXPECT_LE(e.level_hi, 69);
  for (const CorrelationSums& s : a.sums) {
    EXPECT_EQ(s.status, SlopeStatus::kOk);
    EXPECT_NEAR(*s.slope[30], 1.5, 1e-9);
  }
}

TEST(Estimate, RisingSlopesGiveNoPlateau) {
  std::vector<DimensionCounts> dims;
  for (int m = 1; m <= 10; ++m) dims.push_back(power_law(m, 0.9 * m, 80));
  const Estimate e = analyse(file_of(dims), {}).estimate;
  EXPECT_FALSE(e.found);
  EXPECT_NE(e.reason.find("agree"), std::string::npos);
  EXPECT_EQ(format_estimate(e).rfind("D2 = none: ", 0), 0u);
}

TEST(Estimate, RippleOfLacunarSetIsAveragedOver) {
  // Local slopes swing between about 0.05 and 0.95 from step to step while
  // the wide-range slope is 0.5.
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
  ASSERT_TRUE(a.estimate.found) << a.estimate.reason;
  EXPECT_NEAR(a.estimate.d2, 0.5, 0.02);
  EXPECT_GE(a.estimate.level_hi - a.estimate.level_lo, 24);  // 3 doublings
}

TEST(Estimate, SaturationEndsTheRange) {
  // Slope 2 up to level 40, then 1 up to level 70: the fit keeps to one.
  DimensionCounts d = power_law(1, 1.0, 70);
  std::vector<DimensionCounts> dims;
  for (int m = 1; m <= 3; ++m) {
    DimensionCounts c = power_law(m, 2.0, 70);
    // Blend: C = exp(2 (x - x40) + (x40 - x70)) below 40, exp(x - x70) above.
    double previous = 0.0;
    const double x40 = boundary_log_r(40), x70 = boundary_log_r(70);
    for (int l = 1; l <= kBoundaryCount; ++l) {
      const double x = boundary_log_r(l);
      const double cl = l >= 70   ? 1.0
                        : l >= 40 ? std::exp(x - x70)
                                  : std::exp(2 * (x - x40) + (x40 - x70));
      c.counts[static_cast<std::size_t>(l - 1)] = 1e9 * cl - previous;
      previous = 1e9 * cl;
    }
    c.counts[99] = 1e9 - previous;
    dims.push_back(c);
  }
  (void)d;
  const Estimate e = analyse(file_of(dims), {}).estimate;
  ASSERT_TRUE(e.found) << e.reason;
  EXPECT_NEAR(e.d2, 1.0, 0.02);
  EXPECT_GE(e.level_lo, 38);
}

TEST(Estimate, DimensionsWithoutSlopes) {
  DimensionCounts none;
  none.dimension = 3;
  DimensionCounts one;
  one.dimension = 4;
  one.counts[60] = 1000.0;
  const Analysis a = analyse(
      file_of({power_law(1, 1.0, 70), power_law(2, 1.0, 70), none, one}), {});
  EXPECT_EQ(a.sums[2].status, SlopeStatus::kNoPairs);
  EXPECT_EQ(a.sums[3].status, SlopeStatus::kOneLevel);
  for (const auto& s : a.sums[2].slope) EXPECT_FALSE(s);
  for (const auto& s : a.sums[3].slope) EXPECT_FALSE(s);
  for (double c : a.sums[2].c) EXPECT_EQ(c, 0.0);
  // The default dimensions are those with slopes.
  ASSERT_TRUE(a.estimate.found) << a.estimate.reason;
  EXPECT_EQ(a.estimate.dim_lo, 1);
  EXPECT_EQ(a.estimate.dim_hi, 2);
  const std::string report = format_report("x.M", file_of({}), a);
  EXPECT_NE(report.find("dimension 3: no pairs, no slope"), std::string::npos);
  EXPECT_NE(report.find("dimension 4: all pairs in one level, no slope"),
            std::string::npos);

  const Estimate chosen =
      analyse(file_of({none, one}), {{}, {{3, 4}}}).estimate;
  EXPECT_FALSE(chosen.found);
  EXPECT_EQ(chosen.reason, "dimension 3 has no slope");
  const Estimate nothing = analyse(file_of({none}), {}).estimate;
  EXPECT_EQ(nothing.reason, "no dimension has a slope");
  const Estimate empty = analyse(file_of({}), {}).estimate;
  EXPECT_EQ(empty.reason, "the file holds no dimensions");
}

TEST(Estimate, EpsilonFloorFollowsLowestOccupiedLevel) {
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
}

TEST(Estimate, FixedRangeAndDimensions) {
  std::vector<DimensionCounts> dims;
  for (int m = 1; m <= 4; ++m) dims.push_back(power_law(m, 0.8 + 0.1 * m, 80));
  EstimateOptions o;
  o.range = {{std::exp(boundary_log_r(30)), std::exp(boundary_log_r(50))}};
  o.dims = {{2, 3}};
  const Analysis a = analyse(file_of(dims), o);
  ASSERT_TRUE(a.estimate.found) << a.estimate.reason;
  EXPECT_TRUE(a.estimate.fixed_range);
  EXPECT_EQ(a.estimate.level_lo, 30);
  EXPECT_EQ(a.estimate.level_hi, 50);
  EXPECT_EQ(a.estimate.dim_lo, 2);
  EXPECT_EQ(a.estimate.dim_hi, 3);
  EXPECT_NEAR(a.estimate.d2, 1.05, 1e-9);
  EXPECT_NEAR(a.estimate.d2_spread, std::sqrt(0.005), 1e-9);
  // A printed value with 4 digits still picks its boundary.
  o.range = {{0.02116, 0.1197}};
  const Estimate printed = analyse(file_of(dims), o).estimate;
  EXPECT_EQ(printed.level_lo, 30);
  EXPECT_EQ(printed.level_hi, 50);
  // A range below the floor is used but noted.
  o.range = {{std::exp(boundary_log_r(5)), std::exp(boundary_log_r(30))}};
  EXPECT_FALSE(analyse(file_of(dims), o).notes.empty());
  o.range = {{0.5, 0.52}};
  EXPECT_EQ(analyse(file_of(dims), o).estimate.reason,
            "fewer than two level boundaries in the range");
}

TEST(Estimate, TakensOnBinnedCounts) {
  // Exact binned power law: the estimate is the exponent, whatever the range.
  for (double d : {0.5, 1.2, 2.05, 7.0}) {
    SCOPED_TRACE(d);
    const DimensionCounts c = power_law(1, d, 90);
    for (auto [lo, hi] : {std::pair{10, 30}, {20, 80}, {70, 80}}) {
      const auto t = detail::binned_takens(c.counts, lo, hi);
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
  const Estimate e = analyse(*r.file, {}).estimate;
  ASSERT_TRUE(e.found) << e.reason;
  EXPECT_NEAR(e.d2, 1.21, 0.06);
  EXPECT_EQ(e.dim_lo, 6);
  EXPECT_EQ(e.dim_hi, 10);
}

// ----------------------------------------------------------------- texts

TEST(Report, TableCsvAndFigure) {
  const ReadResult r = parse_results(read_fixture("d2_henon.M"));
  ASSERT_TRUE(r.file);
  const Analysis a = analyse(*r.file, {});
  const std::string report = format_report("henon.M", *r.file, a);
  EXPECT_EQ(report.rfind("henon.M: lag 1, dimensions 1 to 10\n", 0), 0u);
  EXPECT_NE(report.find("\nD2 = 1.1"), std::string::npos);
  EXPECT_NE(report.find("dimensions 6 to 10 (levels "), std::string::npos);
  EXPECT_NE(report.find("\nTakens D2 = "), std::string::npos);
  EXPECT_NE(report.find("*"), std::string::npos);

  const std::string csv = format_csv(a);
  std::istringstream lines(csv);
  std::string line;
  int rows = 0, comments = 0;
  while (std::getline(lines, line)) (line[0] == '#' ? comments : rows)++;
  EXPECT_EQ(rows, 1 + 10 * 99);
  EXPECT_EQ(comments, 3);
  EXPECT_NE(csv.find("\n1,1,0.001715"), std::string::npos);
  EXPECT_NE(csv.find("\n# D2,1.1"), std::string::npos);

  const std::string svg = svg_figure("henon.M & <x>", a);
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("Correlation sums: henon.M &amp; &lt;x&gt;"),
            std::string::npos);
  EXPECT_NE(svg.find("Local slopes"), std::string::npos);
  EXPECT_NE(svg.find("fill=\"#fff3c4\""), std::string::npos);  // the range
  EXPECT_NE(svg.find("stroke-dasharray"), std::string::npos);  // the estimate
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

}  // namespace
}  // namespace dimension
