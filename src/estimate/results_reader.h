// Reading a results file of corrsum: the lag, the dimension range, the level
// grid and the table of pair counts, checked line by line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "estimate/warning.h"
#include "surrogates/persistence.h"

namespace estimate {

inline constexpr int kLevelCount = 100;
inline constexpr int kMaxDimensions = 10;  // rows of the program's count table

// Counts of one embedding dimension; counts[l - 1] is level l, exact as the
// file holds them (a count file's may pass 2^53).
struct DimensionCounts {
  int dimension = 0;
  std::array<std::int64_t, kLevelCount> counts{};
  // Known from a count file; a results file gives neither.
  std::optional<std::int64_t> vectors;
  std::optional<double> zmax;  // squared scale of the levels
  // A count file counted below a bound: the pairs at or above it, which the
  // counts leave out.
  std::optional<std::int64_t> above;
};

enum class InputKind { kResults, kCountJson };

// The surrogates of a count file made with --surrogates: how they were made
// and each one's counts, with the data's dimensions in the data's order.
struct SurrogateSeries {
  std::string method;  // "iaaft", "ft" or "shuffle"
  std::int64_t count = 0;
  std::uint64_t seed = 0;
  std::vector<std::vector<DimensionCounts>> series;  // surrogate 0 first
  // IAAFT only: the round limit, and each surrogate's rounds and whether it
  // converged before the limit (empty for the other methods).
  std::optional<std::int64_t> max_iterations;
  std::vector<std::int64_t> rounds;
  std::vector<bool> converged;
};

// A count file's stationarity evidence, as corrsum-count records it: the
// data's pairs split by where their vectors lie (both in the first half,
// both in the second, one in each), each dimension in the data's order, the
// two-sample test of the halves' values and the series' memory it used.
struct StationarityEvidence {
  surrogates::HalvesTest values;
  surrogates::Persistence memory;
  std::vector<DimensionCounts> first;
  std::vector<DimensionCounts> second;
  std::vector<DimensionCounts> cross;  // vectors empty
};

// Which values of the series a count file with iaaft or ft surrogates
// counted: 1-based, inclusive, of the `of` values read, and the ends'
// mismatch of that stretch and of the whole series.
struct EndMatching {
  std::int64_t first = 1;
  std::int64_t last = 0;
  std::int64_t of = 0;
  double jump = 0.0;
  double slip = 0.0;
  double whole_jump = 0.0;
  double whole_slip = 0.0;
};

// The counts of a results file or of a count file (see count_json.h).
struct ResultsFile {
  InputKind kind = InputKind::kResults;
  // Pairs with |i - j| <= theiler are not counted.
  std::int64_t theiler = 0;
  std::string norm = "euclidean";
  std::optional<std::int32_t> lag;  // empty when the file shows "*****"
  std::optional<std::int32_t> dim1;
  std::optional<std::int32_t> dim2;
  // True when dim1 or dim2 is unreadable and the dimensions are numbered by
  // their position in the table: 1, 2, ... (or from the readable one).
  bool numbered_by_position = false;
  // True when a count of 10^7 or more was shown to 7 significant digits.
  bool rounded_counts = false;
  std::vector<DimensionCounts> dimensions;  // in table order, dim1 first
  // A count file's settings.
  std::optional<std::int64_t> values;  // length of the series
  std::string input;                   // the series' file as given
  std::optional<std::int32_t> column;  // the column read, from 1
  std::string column_name;             // its header's name, if any
  // The series' autocorrelation time (its fall to 1/e) and the first
  // minimum of its auto mutual information, in steps, when recorded.
  std::optional<std::int64_t> acf_time;
  std::optional<std::int64_t> ami_minimum;
  std::string scale_rule;
  std::optional<SurrogateSeries> surrogates;
  // A count file counted below a bound: only the levels below this one hold
  // their pairs (the others are 0, their pairs in each dimension's above).
  std::optional<std::int32_t> below;
  // With a bound: the standard deviation of the values counted (about their
  // mean, over n), which the pairs above the bound no longer give; empty in
  // files of earlier versions.
  std::optional<double> sd;
  // A count file's own warnings, carried on into the analysis.
  std::vector<Warning> warnings;
  std::optional<StationarityEvidence> stationarity;
  std::optional<EndMatching> end_matching;
};

struct ReadResult {
  std::optional<ResultsFile> file;  // set on success
  std::size_t line = 0;             // line of the first fault, from 1
  std::string message;              // what is wrong there
};

// Parses the bytes of a results file. Lines end with CR LF or LF, the same
// throughout. Everything the writer can produce is accepted; anything else
// gives the first faulty line and a one-line message.
//   parse_results(" lag = [    1]\r\n...") -> {file, 0, ""}
ReadResult parse_results(std::string_view text);

}  // namespace estimate
