// Lookups shared by the engine's steps: diphone rows, period types and the
// stored frame behind a period.
#pragma once

#include <cstdint>
#include <string_view>

#include "database/database.h"
#include "engine/diphone_slot.h"

namespace sontra::detail {

/// The row stored under the two names, or null.
const DiphoneRow* find_diphone(const Database& db, std::string_view left, std::string_view right);

/// Type of period k (1-based) of the row. A period number outside the
/// database's type table (a diphone without periods, a row pointing past the
/// table) reads as 0, unvoiced.
inline uint8_t period_type(const Database& db, const DiphoneRow& row, int32_t k) {
  const int64_t global = static_cast<int64_t>(row.first_period) + k - 1;
  if (global < 0 || global >= static_cast<int64_t>(db.period_types.size())) return 0;
  return db.period_types[static_cast<size_t>(global)];
}

inline bool is_voiced(uint8_t type) { return (type & 2) != 0; }

/// Index in slot.samples of the stored frame that holds period k, such that
/// `span` samples can be read from it. A loaded diphone always satisfies
/// this; the clamp only keeps a period the diphone does not have (possible
/// at a join into a diphone without periods) inside the buffer.
inline int32_t frame_base(const DiphoneSlot& slot, int32_t k, int32_t period_length, int32_t span) {
  int32_t frame = (k >= 0 && k < kMarkEntries) ? slot.frames.frame_of_period[static_cast<size_t>(k)] : 1;
  if (frame < 1) frame = 1;
  int32_t base = period_length * (frame - 1);
  if (base + span > kSlotSamples) base = kSlotSamples - span;
  return base;
}

}  // namespace sontra::detail
