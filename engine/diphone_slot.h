// The engine's working record for one diphone; the database's load_Diphone
// fills its frames (samples, frame_of_period and frame_count).
//
// Ownership of phones: a slot owns its left_phone. Its right_phone belongs to
// the slot (through right_owner) only until the next diphone is formed; then
// the other slot takes it over as its left_phone and right_phone here becomes
// a plain reference to it. So every phone has exactly one owner at any time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "database/database.h"
#include "database/diphone_frames.h"
#include "database/diphone_index.h"
#include "phone/phone.h"

namespace sontra {

inline constexpr int kWindowEntries = 400;   // 2 × the longest period

struct DiphoneSlot {
  int32_t left_length = 0;            // output samples of the left half
  int32_t right_length = 0;           // output samples of the right half
  PhonePtr left_phone;                // owned by this slot
  PhonePtr right_owner;               // owns right_phone until the other slot takes it as left_phone
  Phone* right_phone = nullptr;       // the phone whose first half is the right half
  const DiphoneRow* diphone = nullptr;  // the row rendered; owned by the index
  int32_t mark_count = 0;
  std::array<int32_t, kWindowEntries> join_difference{};
  int32_t join_valid = 0;
  DiphoneFrames frames;               // what the database loaded for diphone
};

using DiphoneSlotPtr = std::unique_ptr<DiphoneSlot>;

/// A new slot: no phones, no diphone, join_valid 0, buffers zeroed.
DiphoneSlotPtr init_DiphoneSlot();
/// Forgets the diphone and frees the phones the slot owns.
void clear_DiphoneSlot(DiphoneSlot& slot);
/// Frees the slot's phones and the slot.
void close_DiphoneSlot(DiphoneSlotPtr& slot);
/// Loads the slot's diphone into its frames through the database's
/// load_Diphone, for the slot's two phones. Returns 1 or throws.
int load_DiphoneSlot(const Database& db, DiphoneSlot& slot);

}  // namespace sontra
