#include "database/diphone_index.h"

#include <cmath>
#include <stdexcept>

namespace sontra {

std::unique_ptr<DiphoneRow> new_DiphoneRow(std::string left, std::string right) {
  auto row = std::make_unique<DiphoneRow>();
  row->left = std::move(left);
  row->right = std::move(right);
  return row;
}

std::unique_ptr<DiphoneRow> copy_DiphoneRow(const DiphoneRow& source, std::string left,
                                            std::string right) {
  auto row = std::make_unique<DiphoneRow>(source);
  row->left = std::move(left);
  row->right = std::move(right);
  return row;
}

bool match_DiphoneRow(const DiphoneRow& entry, std::string_view left, std::string_view right) {
  return entry.left == left && entry.right == right;
}

int32_t hash_Diphone(std::string_view left, std::string_view right, bool unsigned_bytes) {
  // Unsigned arithmetic wraps by definition; the result is the same bits as
  // the two's-complement sum.
  uint32_t hash = 0;
  unsigned k = 0;
  for (std::string_view name : {left, right}) {
    for (char ch : name) {
      const uint32_t c = unsigned_bytes ? static_cast<uint32_t>(static_cast<unsigned char>(ch))
                                        : static_cast<uint32_t>(static_cast<int32_t>(
                                              static_cast<signed char>(ch)));
      hash += c << (8 * (k % 4));
      ++k;
    }
  }
  return static_cast<int32_t>(hash);
}

int16_t hash_Slot(int32_t hash, int16_t n) {
  const double x = static_cast<double>(hash) * 0.6180339887;
  const double f = x - std::floor(x);
  const auto slot = static_cast<int32_t>(f * static_cast<double>(n));
  // f < 1, but f × n may round up to n when f is within an ulp of 1.
  return static_cast<int16_t>(slot >= n ? n - 1 : slot);
}

DiphoneIndex init_DiphoneIndex(int16_t n, bool unsigned_hash) {
  DiphoneIndex index;
  index.size = n > 0 ? n : 0;
  index.slots.resize(static_cast<size_t>(index.size));
  index.free_cursor = static_cast<int16_t>(index.size - 1);
  index.unsigned_hash = unsigned_hash;
  return index;
}

void add_DiphoneIndex(DiphoneIndex& index, std::unique_ptr<DiphoneRow> entry) {
  if (index.size <= 0) throw std::logic_error("diphone index has no slots");
  const int16_t s =
      hash_Slot(hash_Diphone(entry->left, entry->right, index.unsigned_hash), index.size);
  IndexSlot& home = index.slots[static_cast<size_t>(s)];
  if (home.state == IndexSlot::kEmpty) {
    home.entry = std::move(entry);
    home.state = IndexSlot::kOccupied;
    home.next = -1;
    return;
  }
  int16_t c = index.free_cursor;
  while (c >= 0 && index.slots[static_cast<size_t>(c)].state != IndexSlot::kEmpty) --c;
  // Every table is sized for the entries put into it, so this cannot happen.
  if (c < 0) throw std::logic_error("diphone index is full");
  IndexSlot& free_slot = index.slots[static_cast<size_t>(c)];
  free_slot.entry = std::move(entry);
  free_slot.state = IndexSlot::kOccupied;
  free_slot.next = home.next;
  home.next = c;
  index.free_cursor = static_cast<int16_t>(c - 1);
}

int16_t search_DiphoneIndex(const DiphoneIndex& index, std::string_view left,
                            std::string_view right) {
  if (index.size <= 0) return -1;
  int16_t i = hash_Slot(hash_Diphone(left, right, index.unsigned_hash), index.size);
  if (index.slots[static_cast<size_t>(i)].state == IndexSlot::kEmpty) return -1;
  while (i != -1) {
    const IndexSlot& slot = index.slots[static_cast<size_t>(i)];
    if (match_DiphoneRow(*slot.entry, left, right)) return i;
    i = slot.next;
  }
  return -1;
}

int16_t search_DiphoneIndexEntry(const DiphoneIndex& index, const DiphoneRow& entry) {
  return search_DiphoneIndex(index, entry.left, entry.right);
}

const DiphoneRow* find_DiphoneRow(const DiphoneIndex& index, std::string_view left,
                                  std::string_view right) {
  const int16_t i = search_DiphoneIndex(index, left, right);
  return i < 0 ? nullptr : index.slots[static_cast<size_t>(i)].entry.get();
}

int16_t slot_of_DiphoneRow(const DiphoneIndex& index, const DiphoneRow* row) {
  for (size_t i = 0; i < index.slots.size(); ++i)
    if (index.slots[i].state == IndexSlot::kOccupied && index.slots[i].entry.get() == row)
      return static_cast<int16_t>(i);
  return -1;
}

void rename_DiphoneNames(DiphoneIndex& index, std::string_view from, std::string_view to) {
  for (IndexSlot& slot : index.slots) {
    if (slot.state != IndexSlot::kOccupied) continue;
    if (slot.entry->left == from) slot.entry->left = to;
    if (slot.entry->right == from) slot.entry->right = to;
  }
  index.changed = true;
}

void rebuild_DiphoneIndex(DiphoneIndex& index) {
  DiphoneIndex rebuilt = init_DiphoneIndex(index.size, index.unsigned_hash);
  for (IndexSlot& slot : index.slots)
    if (slot.state == IndexSlot::kOccupied) add_DiphoneIndex(rebuilt, std::move(slot.entry));
  index = std::move(rebuilt);
}

void close_DiphoneIndex(DiphoneIndex& index) {
  index.slots.clear();
  index.slots.shrink_to_fit();
  index.size = 0;
  index.free_cursor = -1;
}

}  // namespace sontra
