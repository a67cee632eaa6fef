// The diphone table: rows and the coalesced hash index that finds a row by
// its two phone names.
//
// The index owns every row in it. Tables are created with exactly as many
// slots as entries will be put in; a collision takes the highest free slot
// (the free cursor only moves down) and is linked directly behind the slot it
// hashed to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sontra {

/// One diphone of the database.
struct DiphoneRow {
  std::string left, right;
  int32_t sample_pos = 0;     // raw kinds: 16-bit samples from data_offset; coded: bytes
  int16_t boundary = 0;       // samples from the diphone's start to the phone boundary
  int32_t first_period = 0;   // global number of its first period
  uint8_t nb_period = 0;      // number of periods
};

struct IndexSlot {
  static constexpr uint8_t kEmpty = 0xFF;
  std::unique_ptr<DiphoneRow> entry;
  uint8_t state = kEmpty;     // 0xFF empty, 1 occupied
  int16_t next = -1;          // next slot of the chain, -1 at its end
};

struct DiphoneIndex {
  std::vector<IndexSlot> slots;
  int16_t size = 0;
  int16_t free_cursor = -1;
  bool unsigned_hash = false;  // the earlier edition hashes names as unsigned bytes
};

}  // namespace sontra
