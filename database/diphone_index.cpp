#include "database/diphone_index.h"

#include <cmath>
#include <stdexcept>

namespace sontra {

namespace {

// Takes the slot the hash leads to, or the highest free one linked behind
// it, and returns its number; the caller puts the row in.
int16_t take_slot(DiphoneIndex& index, int32_t hash) {
  if (index.size <= 0) throw std::logic_error("diphone index has no slots");
  const int16_t s = hash_Slot(hash, index.size);
  IndexSlot& home = index.slots[static_cast<size_t>(s)];
  if (home.state == IndexSlot::kEmpty) {
    home.state = IndexSlot::kOccupied;
    home.next = -1;
    return s;
  }
  int16_t c = index.free_cursor;
  while (c >= 0 && index.slots[static_cast<size_t>(c)].state != IndexSlot::kEmpty) --c;
  // Every table is sized for the entries put into it, so this cannot happen.
  if (c < 0) throw std::logic_error("diphone index is full");
  IndexSlot& free_slot = index.slots[static_cast<size_t>(c)];
  free_slot.state = IndexSlot::kOccupied;
  free_slot.next = home.next;
  home.next = c;
  index.free_cursor = static_cast<int16_t>(c - 1);
  return c;
}

}  // namespace

DiphoneRow new_DiphoneRow(std::string left, std::string right) {
  DiphoneRow row;
  row.left = std::move(left);
  row.right = std::move(right);
  return row;
}

DiphoneRow copy_DiphoneRow(const DiphoneRow& source, std::string left, std::string right) {
  DiphoneRow row;
  row.left = std::move(left);
  row.right = std::move(right);
  row.sample_pos = source.sample_pos;
  row.boundary = source.boundary;
  row.first_period = source.first_period;
  row.nb_period = source.nb_period;
  return row;
}

namespace {

// Byte for byte, without a library call: names are a few bytes long.
inline bool same_name(const std::string& name, std::string_view other) {
  if (name.size() != other.size()) return false;
  const char* p = name.data();
  for (size_t i = 0; i < other.size(); ++i)
    if (p[i] != other[i]) return false;
  return true;
}

}  // namespace

bool match_DiphoneRow(const DiphoneRow& entry, std::string_view left, std::string_view right) {
  return same_name(entry.left, left) && same_name(entry.right, right);
}

int32_t hash_Diphone(std::string_view left, std::string_view right, bool unsigned_bytes) {
  // Unsigned arithmetic wraps by definition; the result is the same bits as
  // the two's-complement sum. The shift runs on from the left name into the
  // right one.
  uint32_t hash = 0;
  unsigned shift = 0;
  const auto add = [&](std::string_view name) {
    for (char ch : name) {
      const uint32_t c = unsigned_bytes ? static_cast<uint32_t>(static_cast<unsigned char>(ch))
                                        : static_cast<uint32_t>(static_cast<int32_t>(
                                              static_cast<signed char>(ch)));
      hash += c << shift;
      shift = (shift + 8) & 31;
    }
  };
  add(left);
  add(right);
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
  index.rows.reserve(static_cast<size_t>(index.size));
  index.free_cursor = static_cast<int16_t>(index.size - 1);
  index.unsigned_hash = unsigned_hash;
  return index;
}

void add_DiphoneIndex(DiphoneIndex& index, DiphoneRow entry) {
  const int32_t hash = hash_Diphone(entry.left, entry.right, index.unsigned_hash);
  add_DiphoneIndex(index, std::move(entry), hash);
}

void add_DiphoneIndex(DiphoneIndex& index, DiphoneRow entry, int32_t hash) {
  // Growing the rows would move them under the slots' pointers.
  if (index.rows.size() >= index.rows.capacity())
    throw std::logic_error("diphone index is full");
  const int16_t s = take_slot(index, hash);
  index.rows.push_back(std::move(entry));
  IndexSlot& slot = index.slots[static_cast<size_t>(s)];
  slot.entry = &index.rows.back();
  slot.hash = hash;
}

DiphoneRow& add_DiphoneIndex(DiphoneIndex& index, std::string_view left, std::string_view right,
                             int32_t hash) {
  if (index.rows.size() >= index.rows.capacity())
    throw std::logic_error("diphone index is full");
  const int16_t s = take_slot(index, hash);
  DiphoneRow& row = index.rows.emplace_back(left, right);
  IndexSlot& slot = index.slots[static_cast<size_t>(s)];
  slot.entry = &row;
  slot.hash = hash;
  return row;
}

int16_t search_DiphoneIndex(const DiphoneIndex& index, std::string_view left,
                            std::string_view right) {
  return search_DiphoneIndex(index, left, right,
                             hash_Diphone(left, right, index.unsigned_hash));
}

int16_t search_DiphoneIndex(const DiphoneIndex& index, std::string_view left,
                            std::string_view right, int32_t hash) {
  if (index.size <= 0) return -1;
  int16_t i = hash_Slot(hash, index.size);
  if (index.slots[static_cast<size_t>(i)].state == IndexSlot::kEmpty) return -1;
  while (i != -1) {
    const IndexSlot& slot = index.slots[static_cast<size_t>(i)];
    // Equal names hash alike: the names are compared only where the hashes agree.
    if (slot.hash == hash && match_DiphoneRow(*slot.entry, left, right)) return i;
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
  return i < 0 ? nullptr : index.slots[static_cast<size_t>(i)].entry;
}

int16_t slot_of_DiphoneRow(const DiphoneIndex& index, const DiphoneRow* row) {
  for (size_t i = 0; i < index.slots.size(); ++i)
    if (index.slots[i].state == IndexSlot::kOccupied && index.slots[i].entry == row)
      return static_cast<int16_t>(i);
  return -1;
}

void rename_DiphoneNames(DiphoneIndex& index, std::string_view from, std::string_view to) {
  for (IndexSlot& slot : index.slots) {
    if (slot.state != IndexSlot::kOccupied) continue;
    DiphoneRow& row = *slot.entry;
    const bool left = row.left == from;
    const bool right = row.right == from;
    if (left) row.left = to;
    if (right) row.right = to;
    // The slot stays where it is; only its hash follows the names.
    if (left || right) slot.hash = hash_Diphone(row.left, row.right, index.unsigned_hash);
  }
  index.changed = true;
}

void rebuild_DiphoneIndex(DiphoneIndex& index) {
  std::vector<IndexSlot> old = std::move(index.slots);
  index.slots.assign(static_cast<size_t>(index.size), IndexSlot{});
  index.free_cursor = static_cast<int16_t>(index.size - 1);
  index.changed = false;
  for (const IndexSlot& slot : old) {
    if (slot.state != IndexSlot::kOccupied) continue;
    const int32_t hash = hash_Diphone(slot.entry->left, slot.entry->right, index.unsigned_hash);
    IndexSlot& taken = index.slots[static_cast<size_t>(take_slot(index, hash))];
    taken.entry = slot.entry;
    taken.hash = hash;
  }
}

void close_DiphoneIndex(DiphoneIndex& index) {
  index.slots.clear();
  index.slots.shrink_to_fit();
  index.rows.clear();
  index.rows.shrink_to_fit();
  index.size = 0;
  index.free_cursor = -1;
}

}  // namespace sontra
