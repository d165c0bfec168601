// Size arithmetic that says when it overflows instead of wrapping (signed
// overflow is undefined). Every product or sum of sizes that comes from
// outside (vectors, lags, windows, counts of a file) goes through these.
#pragma once

#include <cstdint>
#include <optional>

namespace engine {

// a * b, or nothing when it leaves the int64 range.
//   checked_mul(3037000500, 3037000500) -> 9223372030926249001
//   checked_mul(3037000501, 3037000501) -> nullopt
inline std::optional<std::int64_t> checked_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// a + b, or nothing when it leaves the int64 range.
inline std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// n (n + 1) / 2 for n >= 0 (the pairs of n + 1 vectors without a window),
// or nothing when it leaves the int64 range.
inline std::optional<std::int64_t> checked_triangle(std::int64_t n) {
  // One of n and n + 1 is even: halve it first, so that only the true
  // result has to fit.
  const std::optional<std::int64_t> next = checked_add(n, 1);
  if (!next) return std::nullopt;
  return n % 2 == 0 ? checked_mul(n / 2, *next) : checked_mul(n, *next / 2);
}

}  // namespace engine
