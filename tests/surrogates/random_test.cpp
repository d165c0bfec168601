// The surrogates' random numbers: the generators against their published
// first outputs, the streams against tests/surrogates/reference.py (an
// independent model in Python integers), and the derived draws.
#include "surrogates/random.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace surrogates {
namespace {

TEST(Generators, FirstOutputsOfTheReferenceStates) {
  // SplitMix64 from state 0, and xoshiro256** from {1, 2, 3, 4}.
  SplitMix64 split(0);
  EXPECT_EQ(split.next(), 0xE220A8397B1DCDAFu);
  Rng rng = Rng::from_state({1, 2, 3, 4});
  const std::array<std::uint64_t, 4> expected = {11520u, 0u, 1509978240u,
                                                 1215971899390074240u};
  for (const std::uint64_t e : expected) EXPECT_EQ(rng.next(), e);
}

TEST(Streams, MatchTheIndependentModel) {
  // Printed by tests/surrogates/reference.py.
  struct Row {
    std::uint64_t seed, stream;
    std::array<std::uint64_t, 3> first;
  };
  const Row rows[] = {
      // seed                   stream  first three outputs
      {0x0, 0, {0x30bb94d28b7ab90c, 0x16a17f40c767e533, 0xe3e4b8ec5f525c28}},
      {0x2a, 0, {0x4fa257184348bb94, 0x7c2c9a11c6af5cf1, 0x74a4342d6693dd9d}},
      {0x2a, 1, {0x3e3c1834fd991eb7, 0xe0422ac6076e91f5, 0xb70b42a6a795a9d2}},
      {0xffffffffffffffff,
       7,
       {0x116d8f6abf4e9f36, 0x57949ed9809aec7f, 0x2ace154c625975c0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.seed);
    SCOPED_TRACE(row.stream);
    Rng rng(row.seed, row.stream);
    for (const std::uint64_t e : row.first) EXPECT_EQ(rng.next(), e);
  }
}

TEST(Streams, BelowMatchesTheIndependentModel) {
  // Ranges 1, 10, 2^63 + 1 (half the draws rejected), 3 * 2^62, 1000.
  Rng rng(2024, 3);
  EXPECT_EQ(rng.below(1), 0u);
  EXPECT_EQ(rng.below(10), 3u);
  EXPECT_EQ(rng.below((std::uint64_t{1} << 63) + 1), 30136522188324916u);
  EXPECT_EQ(rng.below(std::uint64_t{3} << 62), 7902806382698219532u);
  EXPECT_EQ(rng.below(1000), 680u);
}

TEST(Draws, UniformIsTheTop53BitsScaled) {
  Rng a(5, 0), b(5, 0);
  for (int i = 0; i < 1000; ++i) {
    const double u = a.uniform();
    EXPECT_EQ(u, std::ldexp(static_cast<double>(b.next() >> 11), -53));
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
  }
}

TEST(Draws, BelowIsUnbiasedWhereMultiplyShiftAloneIsNot) {
  // Without the rejection, below(3 * 2^62) would give residue 0 mod 3 half
  // the time: floor(3 x / 4) over x = 4t, 4t + 1, 4t + 2, 4t + 3.
  Rng rng(11, 0);
  const std::uint64_t range = std::uint64_t{3} << 62;
  std::array<int, 3> residues{};
  const int draws = 30000;
  for (int i = 0; i < draws; ++i) {
    const std::uint64_t v = rng.below(range);
    ASSERT_LT(v, range);
    ++residues[v % 3];
  }
  for (const int r : residues) EXPECT_NEAR(r, draws / 3, draws / 60);

  std::array<int, 6> faces{};
  for (int i = 0; i < draws; ++i) ++faces[rng.below(6)];
  for (const int f : faces) EXPECT_NEAR(f, draws / 6, draws / 60);
}

TEST(Draws, PhasesAreUnitAndUniformInAngle) {
  Rng rng(3, 9);
  std::array<int, 8> octants{};
  const int draws = 40000;
  for (int i = 0; i < draws; ++i) {
    const UnitPhase p = rng.phase();
    ASSERT_NEAR(p.c * p.c + p.s * p.s, 1.0, 1e-15);
    const double angle = std::atan2(p.s, p.c) + M_PI;  // (0, 2 pi]
    ++octants[static_cast<std::size_t>(angle / (M_PI / 4)) % 8];
  }
  for (const int o : octants) EXPECT_NEAR(o, draws / 8, draws / 80);
}

TEST(Streams, DependOnSeedAndStreamOnly) {
  const auto first = [](std::uint64_t seed, std::uint64_t stream) {
    Rng rng(seed, stream);
    std::vector<std::uint64_t> v(8);
    for (auto& x : v) x = rng.next();
    return v;
  };
  EXPECT_EQ(first(7, 3), first(7, 3));
  EXPECT_NE(first(7, 3), first(7, 4));
  EXPECT_NE(first(7, 3), first(8, 3));
  // Neighbouring streams are not shifted copies of each other.
  const auto a = first(7, 0);
  const auto b = first(7, 1);
  for (std::size_t i = 1; i < a.size(); ++i) EXPECT_NE(a[i], b[i - 1]);
}

}  // namespace
}  // namespace surrogates
