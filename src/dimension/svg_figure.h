// A two-panel SVG figure of an analysis: log C against log r for every
// dimension, and the local slopes with the scaling range and the estimate.
#pragma once

#include <string>
#include <string_view>

#include "dimension/estimate.h"

namespace dimension {

// The whole SVG document; `title` names the results file.
std::string svg_figure(std::string_view title, const Analysis& analysis);

}  // namespace dimension
