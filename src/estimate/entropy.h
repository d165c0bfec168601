// The correlation entropy K2 from the same counts as D2: in the scaling
// range C_m(r) ~ r^D2 exp(-m lag K2), so K2(m) = ln(C_m(r) / C_{m+1}(r)) /
// lag at one distance r, and K2 is where K2(m) settles as m grows. No I/O.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "estimate/estimate.h"
#include "estimate/results_reader.h"

namespace estimate {

struct EntropyByDimension {
  int dimension = 0;            // m: from C_m and C_{m+1}
  std::optional<double> value;  // K2(m) in the estimate's unit
  double spread = 0.0;          // its standard deviation over the range
};

struct EntropyEstimate {
  std::vector<EntropyByDimension> per_dimension;
  std::optional<double> value;
  double lo = 0.0;  // interval
  double hi = 0.0;
  int level_lo = 0;  // the D2 estimate's range (boundaries of dimension m)
  int level_hi = 0;
  int dim_lo = 0;  // the K2(m) the value comes from
  int dim_hi = 0;
  // nats per sampling step, or per time unit when a sampling interval is
  // given
  bool per_time = false;
  std::string reason;  // why there is no value
};

// K2 over the range and dimensions of the D2 estimate. The distances of
// dimensions m and m + 1 are compared in the series' own units, so each
// dimension's scale (a count file's) is needed. `dt`, when given, is the
// sampling interval (> 0) and K2 comes per time unit.
EntropyEstimate correlation_entropy(const ResultsFile& file,
                                    const Analysis& analysis,
                                    std::optional<double> dt);

// "K2 = 0.352, interval 0.327 .. 0.384 nats per step, ..." and the K2(m)
// table; "K2 = none: why" without a value.
std::string format_entropy(const EntropyEstimate& k2);

// The JSON value of the "k2" member: {value, interval, range, dims, reason,
// unit, per_dimension [{m, k2}]}, null where there is no value.
nlohmann::ordered_json entropy_json(const EntropyEstimate& k2);

}  // namespace estimate
