#include "engine/scale.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/detail/exact.h"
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
  const std::vector<double> offsets(static_cast<std::size_t>(std::max(dim, 0)),
                                    offset);
  return largest_squared_norm(x, lag, dim, vectors, offsets, norm);
}

double largest_squared_norm(std::span<const double> x, std::int64_t lag,
                            std::int32_t dim, std::int64_t vectors,
                            std::span<const double> offsets, Norm norm) {
  detail::check_vectors(x.size(), lag, dim, std::max<std::int64_t>(vectors, 0));
  if (offsets.size() != static_cast<std::size_t>(dim)) {
    throw std::invalid_argument(
        "largest_squared_norm: one offset per component");
  }
  double largest = 0.0;
  for (std::int64_t i = 0; i < vectors; ++i) {
    double z = 0.0;
    for (std::int32_t k = 0; k < dim; ++k) {
      const Extended c = Extended(x[static_cast<std::size_t>(i + k * lag)]) -
                         Extended(offsets[static_cast<std::size_t>(k)]);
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

std::int64_t CountRule::vectors(std::int64_t n, std::int64_t lag,
                                std::int32_t dim) const {
  const std::int64_t span = kind == Kind::corrsum ? dim * lag : (dim - 1) * lag;
  return std::max<std::int64_t>(0, n - span);
}

double CountRule::scale(std::span<const double> x, std::int64_t lag,
                        std::int32_t dim, std::int64_t vectors) const {
  switch (kind) {
    case Kind::corrsum:
      // corrsum scans vectors 1 .. nj - 1 of its nj.
      return find_zmax(x, lag, dim, std::max<std::int64_t>(0, vectors - 1));
    case Kind::centred:
      return largest_squared_norm(x, lag, dim, vectors, offset, norm);
    case Kind::raw:
      return largest_squared_norm(x, lag, dim, vectors, 0.0, norm);
    case Kind::given:
      break;
  }
  for (const auto& [m, zmax] : given) {
    if (m == dim) return zmax;
  }
  throw ArgumentError("no scale given for dimension " + std::to_string(dim));
}

CountRule centred_rule(std::span<const double> data, Norm norm) {
  CountRule rule;
  rule.kind = CountRule::Kind::centred;
  rule.norm = norm;
  rule.offset = series_mean(data);
  return rule;
}

}  // namespace engine
