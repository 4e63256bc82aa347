// Float-to-integer conversions that saturate at the target type's range instead of overflowing
// (undefined behaviour in C++); not-a-number gives 0. Truncating and half-away-from-zero forms.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace saturate {

// Toward zero, clamped to I's range.
template <std::integral I, std::floating_point F>
constexpr I trunc(F v) {
  if (v != v) return 0;
  // 2^digits is exact in every floating type, and one past I's largest value.
  constexpr F above = static_cast<F>(static_cast<long double>(std::numeric_limits<I>::max()) + 1.0L);
  if (v >= above) return std::numeric_limits<I>::max();
  if constexpr (std::is_signed_v<I>) {
    if (v <= static_cast<F>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  } else {
    if (!(v > 0)) return 0;
  }
  return static_cast<I>(v);
}

// Halves away from zero, clamped to I's range.
template <std::integral I, std::floating_point F>
I round(F v) {
  if constexpr (std::is_same_v<I, uint8_t>) {
    // The hot form for channel values: inside (0, 255) the fraction v - trunc(v) is exact, so
    // comparing it with one half is the rounding itself.
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    const int whole = static_cast<int>(v);
    return static_cast<uint8_t>(v - static_cast<F>(whole) >= F(0.5) ? whole + 1 : whole);
  } else {
    return trunc<I>(std::round(v));
  }
}

}  // namespace saturate
