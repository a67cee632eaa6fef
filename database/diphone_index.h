// The diphone table: rows and the coalesced hash index that finds a row by
// its two phone names.
//
// The index owns every row in it. Tables are created with exactly as many
// slots as entries will be put in; a collision takes the highest free slot
// (the free cursor only moves down) and is linked directly behind the slot it
// hashed to.
//
// The rows lie in one vector, in the order they were added, with room for
// as many rows as slots from the start: a row never moves while the index
// lives (rebuilding only links the slots anew), and the whole table is a
// few allocations, whatever its size. A slot keeps its row's hash, so a
// search compares names only where the hashes agree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sontra {

/// One diphone of the database.
struct DiphoneRow {
  DiphoneRow() = default;
  DiphoneRow(std::string_view left_name, std::string_view right_name)
      : left(left_name), right(right_name) {}

  std::string left, right;
  int32_t sample_pos = 0;     // raw kinds: 16-bit samples from data_offset; coded: bytes
  int16_t boundary = 0;       // samples from the diphone's start to the phone boundary
  int32_t first_period = 0;   // global number of its first period
  uint8_t nb_period = 0;      // number of periods
};

struct IndexSlot {
  static constexpr uint8_t kEmpty = 0xFF;
  static constexpr uint8_t kOccupied = 1;
  DiphoneRow* entry = nullptr;  // one of the index's rows, null while empty
  int32_t hash = 0;             // hash_Diphone of the entry's names
  int16_t next = -1;            // next slot of the chain, -1 at its end
  uint8_t state = kEmpty;       // 0xFF empty, 1 occupied
};

struct DiphoneIndex {
  DiphoneIndex() = default;
  // Moving keeps the rows where they are; a copy would point into the original.
  DiphoneIndex(DiphoneIndex&&) noexcept = default;
  DiphoneIndex& operator=(DiphoneIndex&&) noexcept = default;
  DiphoneIndex(const DiphoneIndex&) = delete;
  DiphoneIndex& operator=(const DiphoneIndex&) = delete;

  std::vector<IndexSlot> slots;
  std::vector<DiphoneRow> rows;  // in the order added; capacity for size rows
  int16_t size = 0;
  int16_t free_cursor = -1;
  bool unsigned_hash = false;  // the earlier edition hashes names as unsigned bytes
  bool changed = false;        // names were changed in place: rebuild before searching
};

/// A row with the two names and every position zero.
DiphoneRow new_DiphoneRow(std::string left, std::string right);
/// A row with the source's positions under new names.
DiphoneRow copy_DiphoneRow(const DiphoneRow& source, std::string left, std::string right);
/// True when both names are equal byte for byte.
bool match_DiphoneRow(const DiphoneRow& entry, std::string_view left, std::string_view right);

/// Sum of the name bytes (left then right), byte k shifted left by 8 × (k mod 4),
/// wrapping in 32 bits. Bytes count as signed (0x80..0xFF are -128..-1) unless
/// unsigned_bytes is set.
int32_t hash_Diphone(std::string_view left, std::string_view right, bool unsigned_bytes = false);
/// Slot 0..n-1: n × the fractional part of hash × 0.6180339887, in double.
int16_t hash_Slot(int32_t hash, int16_t n);

/// n empty slots, free cursor at n - 1.
DiphoneIndex init_DiphoneIndex(int16_t n, bool unsigned_hash = false);
/// Inserts the row; the index takes it over. Duplicate names are kept.
/// The table must have an empty slot (tables are sized for their entries).
/// hash, when given, is hash_Diphone of the row's names under the index's rule.
void add_DiphoneIndex(DiphoneIndex& index, DiphoneRow entry);
void add_DiphoneIndex(DiphoneIndex& index, DiphoneRow entry, int32_t hash);
/// The same for a row with these names and every position zero, made where
/// it lies; returns it to be filled in.
DiphoneRow& add_DiphoneIndex(DiphoneIndex& index, std::string_view left, std::string_view right,
                             int32_t hash);
/// Slot number of the first row along the chain with exactly these names, or -1.
int16_t search_DiphoneIndex(const DiphoneIndex& index, std::string_view left,
                            std::string_view right);
int16_t search_DiphoneIndex(const DiphoneIndex& index, std::string_view left,
                            std::string_view right, int32_t hash);
int16_t search_DiphoneIndexEntry(const DiphoneIndex& index, const DiphoneRow& entry);
/// The row with these names, or null; it stays owned by the index.
const DiphoneRow* find_DiphoneRow(const DiphoneIndex& index, std::string_view left,
                                  std::string_view right);
/// Slot number of this very row (not of another with the same names), or -1.
int16_t slot_of_DiphoneRow(const DiphoneIndex& index, const DiphoneRow* row);
/// Every left or right name equal to from becomes to, where the row lies; the
/// index is marked as changed, and its chains are stale until it is rebuilt
/// (a search walks the chains as they are).
void rename_DiphoneNames(DiphoneIndex& index, std::string_view from, std::string_view to);
/// Inserts every row again, in slot order, into fresh slots of the same
/// number; the rows themselves stay, so pointers to them stay valid.
void rebuild_DiphoneIndex(DiphoneIndex& index);
/// Releases every row and the slots; the index is left empty (size 0).
void close_DiphoneIndex(DiphoneIndex& index);

}  // namespace sontra
