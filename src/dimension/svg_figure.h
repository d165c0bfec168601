// A three-panel SVG figure of an analysis: log C against log r for every
// dimension; the local slopes with the scaling range, the estimate's
// interval as a band and the Takens estimate; D2(m) against m with the
// saturated dimensions.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "estimate/estimate.h"
#include "estimate/stationarity.h"

namespace dimension {

// The whole SVG document; `title` names the input file. `background`: local
// slopes drawn faintly behind the data's (a surrogate test's), index l - 1.
// `halves`, when given, adds a fourth panel: the correlation sums within
// each half of the series and across the halves (the stationarity test).
std::string svg_figure(
    std::string_view title, const estimate::Analysis& analysis,
    const std::vector<std::array<std::optional<double>,
                                 estimate::kBoundaryCount>>& background = {},
    const estimate::StationarityTest* halves = nullptr);

}  // namespace dimension
