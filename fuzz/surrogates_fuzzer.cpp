// The surrogate makers and the end matching on arbitrary values: each gives
// a series of the data's length or one of its two errors; shuffle and
// IAAFT surrogates hold exactly the data's values, an FT surrogate only
// finite ones, a constant series is its own surrogate; the end-matched
// stretch lies inside the series, keeps at least what it may keep, and is
// constant only where the series is.
//
// Input: a method byte, a byte of IAAFT rounds (1 to 32, so that one input
// stays fast), then the values as 8-byte doubles.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "surrogates/end_match.h"
#include "surrogates/surrogates.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "surrogates_fuzzer: %s\n", what);
  std::abort();
}

bool constant(const double* first, const double* end) {
  return std::all_of(first, end, [&](double v) { return v == *first; });
}

void check_stretch(const std::vector<double>& x) {
  const std::size_t n = x.size();
  const surrogates::Stretch s = surrogates::end_matched_stretch(x);
  if (s.first > n || s.length > n - s.first) fail("a stretch outside");
  if (n < 4) {
    if (s.first != 0 || s.length != n) fail("a short series not kept whole");
    return;
  }
  const std::size_t may_drop = std::min(
      static_cast<std::size_t>(
          std::floor(surrogates::kMaxEndMatchShare * static_cast<double>(n))),
      std::min(surrogates::kMaxEndMatchDropped, n - 4));
  if (s.length < n - may_drop) fail("more dropped than allowed");
  const double* first = x.data() + s.first;
  if (constant(first, first + s.length) && !constant(x.data(), x.data() + n))
    fail("a constant stretch of a series that is not constant");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 2) return 0;
  const surrogates::Method method = surrogates::kMethods[data[0] % 3];
  const int rounds = 1 + data[1] % 32;
  std::vector<double> x((size - 2) / sizeof(double));
  if (!x.empty()) std::memcpy(x.data(), data + 2, x.size() * sizeof(double));
  const bool finite = std::all_of(x.begin(), x.end(),
                                  [](double v) { return std::isfinite(v); });
  if (finite) check_stretch(x);

  std::optional<surrogates::SurrogateMaker> maker;
  try {
    maker.emplace(x, method, rounds);
  } catch (const surrogates::Error& e) {
    if (e.kind() == surrogates::Error::Kind::non_finite_value && finite)
      fail("finite values refused as not finite");
    if (e.kind() == surrogates::Error::Kind::overflow &&
        method == surrogates::Method::shuffle)
      fail("a shuffle that overflows");
    return 0;
  }
  if (!finite) fail("a value that is not finite taken");
  std::vector<double> sorted = x;
  std::sort(sorted.begin(), sorted.end());
  for (std::uint64_t index = 0; index < 2; ++index) {
    surrogates::Surrogate s;
    try {
      s = maker->make(1, index);
    } catch (const surrogates::Error& e) {
      if (e.kind() != surrogates::Error::Kind::overflow ||
          method == surrogates::Method::shuffle)
        fail("an error other than an overflow while making a surrogate");
      continue;
    }
    if (s.values.size() != x.size()) fail("a surrogate of another length");
    if (s.iterations < 0 || s.iterations > rounds)
      fail("rounds beyond the limit");
    if (!x.empty() && constant(x.data(), x.data() + x.size()) && s.values != x)
      fail("a constant series that is not its own surrogate");
    if (method == surrogates::Method::ft) {
      for (const double v : s.values) {
        if (!std::isfinite(v)) fail("an FT surrogate value that is not finite");
      }
      continue;
    }
    std::vector<double> got = s.values;
    std::sort(got.begin(), got.end());
    if (got != sorted) fail("a surrogate without the data's values");
  }
  return 0;
}
