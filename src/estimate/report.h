// The text forms of an analysis: the report a person reads, and the CSV
// table and JSON object a program reads. Returns strings; the caller
// writes them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "estimate/estimate.h"
#include "estimate/results_reader.h"

namespace estimate {

// Header, correlation sums, local slopes (rows of the range marked '*'),
// D2(m) per dimension, notes and the estimate lines, e.g.
//   "D2 = 1.21, interval 1.15 .. 1.27, r/rmax 0.0069 .. 0.2, ..."
// `preface`, when not empty, follows the header lines.
std::string format_report(std::string_view name, const ResultsFile& file,
                          const Analysis& analysis,
                          std::string_view preface = {});

// "warning: TEXT" lines, one per warning, in order.
std::string format_warnings(const std::vector<Warning>& warnings);

// The JSON list [{"code", "text"}, ...] of the warnings, on one line.
std::string warnings_json(const std::vector<Warning>& warnings);

// One row per dimension and boundary after a header line; nothing else.
std::string format_csv(const Analysis& analysis);

// One JSON object: for a count file "series" {input, column, column_name}
// (the column counted), then "d2" {value, interval, range, dims, reason},
// "takens" {value, interval, cutoff}, "per_dimension" [{m, d2, interval}],
// with null where there is no value, and "warnings" [{code, text}].
std::string format_json(const ResultsFile& file, const Analysis& analysis);
// The same object with more members after "warnings": each a key and its
// value, in order.
struct JsonMember {
  std::string key;
  nlohmann::ordered_json value;
};
std::string format_json(const ResultsFile& file, const Analysis& analysis,
                        const std::vector<JsonMember>& members);
// That object as a value, for the module to hand over as structures.
nlohmann::ordered_json json_value(const ResultsFile& file,
                                  const Analysis& analysis,
                                  const std::vector<JsonMember>& members);
// The same without the "series" member.
std::string format_json(const Analysis& analysis);

// The "D2 = ..." and "Takens D2 = ..." lines.
std::string format_estimate(const Analysis& analysis);

}  // namespace estimate
