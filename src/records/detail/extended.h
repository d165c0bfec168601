// The arithmetic of this program is the x87 80-bit extended format.
#pragma once

#include <limits>

static_assert(std::numeric_limits<long double>::digits == 64 &&
                  std::numeric_limits<long double>::max_exponent == 16384,
              "corrsum needs long double to be the x87 80-bit extended format "
              "(64-bit significand, 15-bit exponent), as on x86-64 Linux");
