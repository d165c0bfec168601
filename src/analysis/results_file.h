// The results file: lag, dimension range, level grid and count table as
// assignment statements of a matrix environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/run_data.h"
#include "records/units.h"

namespace analysis {

inline constexpr int kResultsUnit = 12;

// The results name of a data file name: its last three significant
// characters replaced by "M", blank-padded to 24. "data.dat" -> "data.M".
// Empty when the name has fewer than three significant characters or the
// result would not fit 24 characters.
std::optional<std::string> derive_results_name(std::string_view name);

// The records of the results file before the counts (lag, dimension range,
// level grid), formatted ahead of the file: they do not depend on the
// counts.
struct ResultsHead {
  std::vector<std::string> records;
};
ResultsHead format_results_head(const RunChoices& choices,
                                const LevelGrid& grid);

// Writes the results file `results_name` (from derive_results_name) on
// unit 12, `head` first, and closes it.
void write_results(records::Units& units, const ResultsHead& head,
                   const RunChoices& choices, const CountsTable& counts,
                   const std::string& results_name);

}  // namespace analysis
