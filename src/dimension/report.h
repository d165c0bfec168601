// The text forms of an analysis: the table a person reads and the CSV that
// a program reads. Returns strings; the caller writes them.
#pragma once

#include <string>
#include <string_view>

#include "dimension/estimate.h"
#include "dimension/results_reader.h"

namespace dimension {

// Header, correlation sums, local slopes (rows of the range marked '*'),
// notes and the estimate lines, e.g.
//   "D2 = 1.18 ± 0.01 over r/rmax 0.0082 .. 0.2, dimensions 6 to 10 ..."
std::string format_report(std::string_view name, const ResultsFile& file,
                          const Analysis& analysis);

// One row per dimension and boundary, then the estimates as '#' lines.
std::string format_csv(const Analysis& analysis);

// "D2 = ..." and "Takens D2 = ..." lines of the estimate.
std::string format_estimate(const Estimate& estimate);

}  // namespace dimension
