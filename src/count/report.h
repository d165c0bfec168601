// The counts as the user reads them: JSON (the default) or CSV. Both are
// formatted in memory; they are small (about 1 KiB per dimension).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "count/counting.h"
#include "count/stationarity.h"
#include "embedding/embedding.h"
#include "embedding/stp.h"
#include "surrogates/end_match.h"
#include "surrogates/surrogate_counts.h"

namespace count {

// The lag and the window used, and where they came from.
using Setting = embedding::Setting;

// The evidence for the lag and the window, and the choice made.
struct EmbeddingSection {
  embedding::Evidence evidence;
  std::optional<embedding::StpTable> stp;  // with --theiler auto, --embedding
  Setting lag;
  Setting theiler;
  std::vector<embedding::Warning> warnings;  // moved on to the report's
};

struct Report {
  std::string input;  // the file name as given, "-" for standard input
  std::int32_t column = 1;
  std::string column_name;  // from the header; empty without one
  // --columns: every column of the vectors, in order (number and name).
  struct Column {
    std::int32_t number = 0;
    std::string name;
  };
  std::vector<Column> columns;
  std::int64_t n = 0;  // values counted: the stretch when end-matched
  // Fourier surrogates: the stretch of the values read that was counted
  // (first is 0-based here, 1-based in the output), and how many were read.
  struct EndMatch {
    surrogates::Stretch stretch;
    surrogates::Stretch whole;
    std::int64_t values_read = 0;
  };
  std::optional<EndMatch> end_match;
  std::int64_t lag = 1;
  std::int64_t theiler = 0;
  engine::Norm norm = engine::Norm::euclidean;
  Scale scale = Scale::centred;
  std::int32_t below = 0;  // the bound level, 0 for none
  double sd = 0.0;         // with a bound: estimate::values_sd of the values
  std::vector<DimensionResult> dimensions;
  EmbeddingSection embedding;
  std::vector<embedding::Warning> warnings;
  std::optional<embedding::StpTable> stp;
  std::optional<Stationarity> stationarity;
  // With --surrogates: how they were made, and their counts.
  struct Surrogates {
    surrogates::SurrogateRequest request;
    std::vector<surrogates::SurrogateCounts> series;
  };
  std::optional<Surrogates> surrogates;
};

// "centred", "raw", "corrsum"; "euclidean", "max".
const char* scale_name(Scale scale);
const char* norm_name(engine::Norm norm);

// One object with the keys in a fixed order (program, version, input,
// column, column_name, columns (--columns only), n, end_matching, lag, theiler,
// norm, scale, embedding, warnings, below, edges, dimensions, stp,
// stationarity, surrogates). "embedding" holds the series' 1/e time and AMI
// minimum and how the lag and window were chosen; "warnings" [{code, text}];
// "below" ({"level": L, "edge": lower edge of L as r/rmax, "sd": the values'
// standard deviation}) only with a bound,
// and then each dimension ends with "above" (the pairs of level L or higher)
// and "candidates" (the pairs the counter looked at). Reals have 17 significant
// digits, so they read back to the same binary64; the open upper edge of level
// 100 is null.
std::string format_json(const Report& report);

// One row per level: level,edge,m<A>,...,m<B> with a header line; the open
// edge is "inf". With a bound a last row "above,,..." holds the pairs at or
// above it. With the space-time table, an empty line and then
// dt,q10,q50,q90 rows follow.
std::string format_csv(const Report& report);

// --embedding: the evidence and the choice as a person reads it, and as
// JSON (program, version, input, column, column_name, n, embedding with the
// curves, warnings).
std::string format_embedding(const Report& report);
std::string format_embedding_json(const Report& report);

}  // namespace count
