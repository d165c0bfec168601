// The small rules behind the output: the JSON and CSV writers, the
// space-time separations and quantiles, the scales, the progress text.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "count/counting.h"
#include "count/progress.h"
#include "count/report.h"
#include "embedding/stp.h"
#include "engine/grid.h"
#include "engine/scale.h"

namespace {

using count::DimensionResult;
using count::Report;

Report small_report() {
  Report r;
  r.input = "a \"b\".dat";
  r.column = 2;
  r.n = 7;
  r.lag = 2;
  r.theiler = 1;
  r.norm = engine::Norm::max;
  r.scale = count::Scale::raw;
  DimensionResult d1;
  d1.m = 1;
  d1.vectors = 7;
  d1.pairs = 15;
  d1.scale = 0.1;
  d1.counts[0] = 5;
  d1.counts[74] = 10;
  DimensionResult d2 = d1;
  d2.m = 2;
  d2.vectors = 5;
  d2.pairs = 6;
  d2.scale = 1.0 / 3.0;
  d2.counts = {};
  d2.counts[99] = 6;
  r.dimensions = {d1, d2};
  return r;
}

TEST(ReportJson, KeysValuesAndExactReals) {
  Report r = small_report();
  // Reals that need all 17 digits, and the ends of the range.
  const std::vector<double> reals = {0.1, 1.0 / 3.0, 5e-324,
                                     std::numeric_limits<double>::max()};
  r.stp = embedding::StpTable{2, {1, 2, 3, 4}, reals, reals, reals};
  const auto doc = nlohmann::ordered_json::parse(count::format_json(r));
  std::vector<std::string> keys;
  for (const auto& item : doc.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "program", "version", "input", "column", "column_name",
                      "n", "lag", "theiler", "norm", "scale", "embedding",
                      "warnings", "edges", "dimensions", "stp"}));
  EXPECT_EQ(doc["program"], "corrsum-count");
  EXPECT_EQ(doc["input"], "a \"b\".dat");
  EXPECT_EQ(doc["column"], 2);
  EXPECT_EQ(doc["norm"], "max");
  EXPECT_EQ(doc["scale"], "raw");
  const auto edges = engine::level_upper_edges();
  ASSERT_EQ(doc["edges"].size(), 100u);
  for (std::size_t l = 0; l + 1 < edges.size(); ++l) {
    EXPECT_EQ(doc["edges"][l].get<double>(), edges[l]) << l;
  }
  EXPECT_TRUE(doc["edges"][99].is_null());
  ASSERT_EQ(doc["dimensions"].size(), 2u);
  const auto& d2 = doc["dimensions"][1];
  EXPECT_EQ(d2["m"], 2);
  EXPECT_EQ(d2["vectors"], 5);
  EXPECT_EQ(d2["pairs"], 6);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(d2["scale"].get<double>()),
            std::bit_cast<std::uint64_t>(1.0 / 3.0));
  EXPECT_EQ(d2["counts"][99], 6);
  EXPECT_EQ(doc["dimensions"][0]["counts"][74], 10);
  EXPECT_EQ(doc["stp"]["dim"], 2);
  EXPECT_EQ(doc["stp"]["dt"], nlohmann::json({1, 2, 3, 4}));
  for (const char* key : {"q10", "q50", "q90"}) {
    for (std::size_t k = 0; k < reals.size(); ++k) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(doc["stp"][key][k].get<double>()),
                std::bit_cast<std::uint64_t>(reals[k]))
          << key << k;
    }
  }
}

TEST(ReportJson, LargeCountsAreExactIntegers) {
  Report r = small_report();
  r.dimensions[0].counts[3] = (std::int64_t{1} << 53) + 1;
  const auto doc = nlohmann::json::parse(count::format_json(r));
  EXPECT_EQ(doc["dimensions"][0]["counts"][3].get<std::int64_t>(),
            (std::int64_t{1} << 53) + 1);
  EXPECT_FALSE(doc.contains("stp"));
}

TEST(ReportCsv, Table) {
  Report r = small_report();
  r.stp = embedding::StpTable{2, {1, 5}, {0.5, 0.25}, {1, 2}, {1.5, 0.1}};
  const std::string csv = count::format_csv(r);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = csv.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    lines.push_back(csv.substr(start, nl - start));
  }
  ASSERT_EQ(lines.size(), 1u + 100u + 1u + 3u);
  EXPECT_EQ(lines[0], "level,edge,m1,m2");
  EXPECT_EQ(lines[1], "1,0.0017150907728877376,5,0");
  EXPECT_EQ(lines[75], "75,1.1387886242885028,10,0");
  EXPECT_EQ(lines[100], "100,inf,0,6");
  EXPECT_EQ(lines[101], "");
  EXPECT_EQ(lines[102], "dt,q10,q50,q90");
  EXPECT_EQ(lines[103], "1,0.5,1,1.5");
  EXPECT_EQ(lines[104], "5,0.25,2,0.10000000000000001");
}

TEST(Stp, Separations) {
  struct Row {
    std::int64_t vectors;
    std::int64_t theiler;
    std::int64_t first, second, last;
    std::size_t size;
  };
  // vectors   W    dt[0] dt[1] last  size
  const Row rows[] = {
      {5000, 0, 1, 2, 1000, 190},      // 1 .. 100, then 110 .. 1000
      {1000, 0, 1, 2, 500, 180},       // bound 500: 105 .. 500 by 5
      {400, 0, 1, 2, 200, 150},        // bound 200: 102 .. 200 by 2
      {150, 0, 1, 2, 75, 75},          // bound 75: every dt
      {100000, 900, 1, 2, 1800, 195},  // the window: 108 .. 1800 by 18
      {3, 0, 1, 0, 1, 1},              // bound 1
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.vectors);
    const auto dts = embedding::stp_separations(row.vectors, row.theiler);
    ASSERT_EQ(dts.size(), row.size);
    EXPECT_EQ(dts.front(), row.first);
    if (row.size > 1) {
      EXPECT_EQ(dts[1], row.second);
    }
    EXPECT_EQ(dts.back(), row.last);
    EXPECT_TRUE(std::is_sorted(dts.begin(), dts.end()) &&
                std::adjacent_find(dts.begin(), dts.end()) == dts.end());
  }
  EXPECT_TRUE(embedding::stp_separations(1, 0).empty());
  EXPECT_TRUE(embedding::stp_separations(0, 0).empty());
}

TEST(Stp, QuantileIndex) {
  struct Row {
    std::int64_t count;
    std::int32_t tenths;
    std::int64_t expected;
  };
  // count tenths index: the smallest k with k + 1 >= count tenths / 10
  const Row rows[] = {{10, 1, 0}, {10, 5, 4}, {10, 9, 8},  {11, 1, 1},
                      {11, 5, 5}, {11, 9, 9}, {1, 1, 0},   {1, 9, 0},
                      {2, 5, 0},  {3, 5, 1},  {19, 9, 17}, {20, 9, 17}};
  for (const Row& row : rows) {
    EXPECT_EQ(embedding::quantile_index(row.count, row.tenths), row.expected)
        << row.count << " " << row.tenths;
  }
}

TEST(Stp, QuantilesOfASmallSeries) {
  // dt = 1: differences 1, 2, 3, ..., 9 (x = 0, 1, 3, 6, ...).
  std::vector<double> x;
  for (int i = 0; i < 10; ++i) x.push_back(i * (i + 1) / 2.0);
  const embedding::StpTable t = embedding::space_time_separation(
      x, 1, 1, 10, engine::Norm::euclidean, {1, 9}, 1);
  EXPECT_EQ(t.dt, (std::vector<std::int64_t>{1, 9}));
  EXPECT_EQ(t.q10, (std::vector<double>{1, 45}));
  EXPECT_EQ(t.q50, (std::vector<double>{5, 45}));
  EXPECT_EQ(t.q90, (std::vector<double>{9, 45}));
  // Two components, max norm: dt = 1 gives max(i + 1, i + 2) = i + 2 for
  // i = 0 .. 7, and the 4th of those 8 is 5.
  const embedding::StpTable m =
      embedding::space_time_separation(x, 1, 2, 9, engine::Norm::max, {1}, 3);
  EXPECT_EQ(m.q50, (std::vector<double>{5}));
}

TEST(Scale, LargestSquaredNorm) {
  const std::vector<double> x = {1, 2, 3, 4, 5};
  constexpr engine::Norm kEuclidean = engine::Norm::euclidean;
  EXPECT_EQ(engine::largest_squared_norm(x, 1, 2, 2, 0, kEuclidean), 13);
  EXPECT_EQ(engine::largest_squared_norm(x, 1, 2, 4, 0, kEuclidean), 41);
  EXPECT_EQ(engine::largest_squared_norm(x, 2, 2, 3, 0, kEuclidean), 34);
  EXPECT_EQ(engine::largest_squared_norm(x, 1, 1, 5, 3, kEuclidean), 4);
  EXPECT_EQ(engine::largest_squared_norm(x, 1, 1, 0, 0, kEuclidean), 0);
  // The max norm's scale is its own: the largest squared component.
  EXPECT_EQ(engine::largest_squared_norm(x, 1, 2, 4, 0, engine::Norm::max), 25);
  EXPECT_EQ(engine::series_mean(x), 3);
}

TEST(Scale, VectorsAndPairSets) {
  const std::vector<double> x = {1, 2, 3, 4, 5};
  count::CountSettings s;
  s.theiler = 1;
  EXPECT_EQ(count::vector_count(5, s, 2), 4);
  const engine::PairSet centred = count::pair_set(x, s, 2, 3.0);
  EXPECT_EQ(centred.vectors, 4);
  EXPECT_EQ(centred.theiler, 1);
  EXPECT_EQ(centred.zmax, 5);  // (-2, -1) and (1, 2) about 3
  s.scale = count::Scale::corrsum;
  EXPECT_EQ(count::vector_count(5, s, 2), 3);
  const engine::PairSet corrsum = count::pair_set(x, s, 2, 0.0);
  EXPECT_EQ(corrsum.vectors, 3);
  EXPECT_EQ(corrsum.theiler, 0);  // corrsum counts every pair
  EXPECT_EQ(corrsum.zmax, 13);    // vectors 1 and 2 of its 3
  s.lag = 3;
  EXPECT_EQ(count::vector_count(5, s, 2), 0);
}

TEST(Progress, Text) {
  using std::chrono::duration;
  struct Row {
    double share;
    double elapsed;
    const char* expected;
  };
  // share  elapsed  text
  const Row rows[] = {
      {0.0, 1, "corrsum-count: 0% done"},
      {0.005, 1, "corrsum-count: 0% done"},
      {0.25, 30, "corrsum-count: 25% done, 1 min 30 s left"},
      {0.5, 10.2, "corrsum-count: 50% done, 11 s left"},
      {0.1, 800, "corrsum-count: 10% done, 2 h 0 min left"},
      {1.0, 5, "corrsum-count: 100% done"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(count::progress_text(row.share, duration<double>(row.elapsed)),
              row.expected);
  }
}

}  // namespace
