// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The powers of ten that a double holds exactly (10^22 is the last). An integer of at most 2^53
// times or over one of them is a single correctly rounded operation: the fast path of both
// decimal readers, which gives what strtod gives.
#include <cstddef>

namespace vadrel {

inline constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr std::size_t kLargestExactPowerOfTen = std::size(kExactPowersOfTen) - 1;

}  // namespace vadrel
