// Everything corrsum-d2 and corrsum.d2 find in one results or count file,
// found in the one order both need: the estimate; the stationarity test,
// whose refusal makes the estimate none before the others read it; K2 over
// the estimate's range; the noise level, which explains an estimate of none;
// the surrogate test, which takes the default range when there is no
// estimate. No I/O.
#pragma once

#include <optional>
#include <vector>

#include "estimate/entropy.h"
#include "estimate/estimate.h"
#include "estimate/noise.h"
#include "estimate/report.h"
#include "estimate/results_reader.h"
#include "estimate/stationarity.h"
#include "estimate/surrogate_test.h"
#include "surrogates/rank_test.h"

namespace estimate {

struct Findings {
  Analysis analysis;
  std::optional<StationarityTest> stationarity;  // with the file's evidence
  EntropyEstimate k2;
  NoiseEstimate noise;
  std::optional<SurrogateTest> surrogates;  // with the file's surrogates
};

// `dt`, when given, is the sampling interval (K2 per time unit); `side` the
// surrogate test's.
Findings find_all(const ResultsFile& file, const EstimateOptions& options,
                  std::optional<double> dt, surrogates::Side side);

// The members of the --json object after the estimate's: "k2", "noise",
// then "surrogates" and "stationarity" where the file gives them.
std::vector<JsonMember> json_members(const Findings& f);

}  // namespace estimate
