// Vectors made of several columns (a state space, or several channels),
// each column optionally delay-embedded: the vector of row t in dimension m
// is (a[t], a[t + lag], ..., a[t + (m - 1) lag], b[t], ..., b[t + (m-1) lag],
// ...), K m components for K columns. The engine counts them as the delay
// vectors of the components laid one after the other (component c of vector
// t at c V + t, V vectors), so the level rule and every counter are the same
// as for one series.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "count/counting.h"

namespace count {

// The components of dimension m, component by component (c V + t).
// Preconditions: every column has the same length n, m >= 1, and
// V = n - (m - 1) lag >= 0.
std::vector<double> state_components(
    const std::vector<std::vector<double>>& columns, std::int64_t lag,
    std::int32_t m);

// Counts every dimension of the settings (m from dim_first to dim_last, K m
// components each; Scale::corrsum is not offered). The centred scale takes
// each column about its own mean. Throws Error (file `name`) as
// count_dimensions does, and when K m exceeds engine::kMaxDim.
std::vector<DimensionResult> count_state_space(
    const std::vector<std::vector<double>>& columns,
    const CountSettings& settings, const std::string& name,
    const std::function<void(double)>& progress);

}  // namespace count
