#include "engine/scale.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "extended/extended.h"

namespace engine {

using extended::Extended;

double series_mean(std::span<const double> x) {
  if (x.empty()) return 0.0;
  Extended sum(0.0);
  for (const double v : x) sum += Extended(v);
  return (sum / Extended(static_cast<std::int64_t>(x.size()))).to_double();
}

double largest_squared_norm(std::span<const double> x, std::int64_t lag,
                            std::int32_t dim, std::int64_t vectors,
                            double offset, Norm norm) {
  assert(dim >= 1 && lag >= 0);
  assert(vectors <= 0 ||
         static_cast<std::size_t>(vectors - 1 + (dim - 1) * lag) < x.size());
  const Extended centre(offset);
  double largest = 0.0;
  for (std::int64_t i = 0; i < vectors; ++i) {
    double z = 0.0;
    for (std::int32_t k = 0; k < dim; ++k) {
      const Extended c =
          Extended(x[static_cast<std::size_t>(i + k * lag)]) - centre;
      if (norm == Norm::euclidean) {
        z = (Extended(z) + c * c).to_double();
      } else {
        z = std::max(z, (c * c).to_double());
      }
    }
    if (!std::isfinite(z)) throw MathError(MathError::Kind::overflow);
    largest = std::max(largest, z);
  }
  return largest;
}

}  // namespace engine
