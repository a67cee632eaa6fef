// Conversions and integer sums of the engine whose exact form matters.
//
// The engine truncates float and double values toward zero in many places.
// A plain cast is undefined for NaN and for values outside the int32 range,
// and such values do reach it (a zero-length half makes a ratio infinite, a
// huge volume makes the window infinite), so these helpers decide on purpose:
// NaN gives 0 and out-of-range values saturate at the int32 limits.
#pragma once

#include <cstdint>
#include <limits>

#if defined(__FAST_MATH__)
#error "Sample output must be bit-exact: build without -ffast-math"
#endif
static_assert(std::numeric_limits<float>::is_iec559);
static_assert(std::numeric_limits<double>::is_iec559);

namespace sontra::detail {

inline constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
inline constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();

/// trunc toward zero into int32; NaN → 0, beyond the range → the nearest limit.
inline int32_t trunc_to_int32(float x) {
  if (x != x) return 0;
  if (x >= 2147483648.0f) return kInt32Max;
  if (x < -2147483648.0f) return kInt32Min;
  return static_cast<int32_t>(x);
}

inline int32_t trunc_to_int32(double x) {
  if (x != x) return 0;
  if (x >= 2147483648.0) return kInt32Max;
  if (x <= -2147483649.0) return kInt32Min;
  return static_cast<int32_t>(x);
}

/// a + b, held at the int32 limits instead of overflowing. Sample counts
/// only come near the limits with absurd durations or pitches; there the
/// sum must stay defined so that the run ends through its usual checks.
inline int32_t add_saturated(int64_t a, int64_t b) {
  const int64_t sum = a + b;
  if (sum > kInt32Max) return kInt32Max;
  if (sum < kInt32Min) return kInt32Min;
  return static_cast<int32_t>(sum);
}

}  // namespace sontra::detail
