/*
 * Parses phone-name pairs out of text and applies them to the diphone index, either replacing
 * names in the rows or adding rows under further names. Pairs lie flat in one vector, from-name at
 * even positions and to-name right behind, so every walk steps by two. Parsing splits the text
 * first and appends pairs only once the count is known to be even. Both index operations end with
 * freshly linked slots, because a row's slot depends on the hash of its names.
 */
#include "database/phoneme_list.h"

#include "support/errors.h"

namespace sontra {

std::unique_ptr<PhonemeList> init_PhonemeList() {
  auto list = std::make_unique<PhonemeList>();
  list->names.reserve(6);
  return list;
}

// Empty or blank text gives an empty list, not an error.
std::unique_ptr<PhonemeList> parse_PhonemeList(std::string_view text, bool no_check) {
  auto list = init_PhonemeList();
  std::vector<std::string_view> tokens;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\n') {
      ++i;
      continue;
    }
    const size_t end = text.find_first_of(" \n", i);
    const size_t stop = end == std::string_view::npos ? text.size() : end;
    tokens.push_back(text.substr(i, stop - i));
    i = stop;
  }
  // "a A b" gives three tokens, so the message names "b", the one without a partner.
  if (tokens.size() % 2 != 0) {
    const std::string last(tokens.back());
    list.reset();
    fatal_error(ERR_RENAMING_LIST, "Wrong renaming list at %s\n", last.c_str());
  }
  for (size_t k = 0; k < tokens.size(); k += 2)
    append_PhonemeList(*list, tokens[k], tokens[k + 1], no_check);
  return list;
}

int append_PhonemeList(PhonemeList& list, std::string_view from, std::string_view to,
                       bool no_check) {
  // With no_check a repeated from-name is kept: renaming then uses its first pair alone, while
  // cloning applies each of them.
  if (!no_check) {
    if (const std::string* earlier = find_PhonemeList(list, from)) {
      const std::string f(from), t(to);
      fatal_error(ERR_OUT_OF_MEMORY, "Can't map %s to %s. Already mapped to %s\n", f.c_str(),
                  t.c_str(), earlier->c_str());
    }
  }
  list.names.emplace_back(from);
  list.names.emplace_back(to);
  return 1;
}

// The pointer leads into the list's vector, so a later append may invalidate it.
const std::string* find_PhonemeList(const PhonemeList& list, std::string_view name) {
  for (size_t k = 0; k + 1 < list.names.size(); k += 2)
    if (list.names[k] == name) return &list.names[k + 1];
  return nullptr;
}

int count_PhonemeList(const PhonemeList& list) { return static_cast<int>(list.names.size()); }

void close_PhonemeList(std::unique_ptr<PhonemeList>& list) { list.reset(); }

void rename_DiphoneIndex(DiphoneIndex& index, const PhonemeList* list) {
  if (!list || list->names.empty()) return;
  for (IndexSlot& slot : index.slots) {
    if (slot.state != IndexSlot::kOccupied) continue;
    DiphoneRow& row = *slot.entry;
    // Both names are looked up as they were before, so mappings never chain.
    const std::string* left = find_PhonemeList(*list, row.left);
    const std::string* right = find_PhonemeList(*list, row.right);
    if (left) row.left = *left;
    if (right) row.right = *right;
  }
  // The slots' hashes and chains still belong to the old names, so searches would miss renamed
  // rows without this.
  rebuild_DiphoneIndex(index);
}

void clone_Phone(DiphoneIndex& index, std::string_view from, std::string_view to) {
  int32_t added = 0;
  for (const IndexSlot& slot : index.slots) {
    if (slot.state != IndexSlot::kOccupied) continue;
    const bool left = slot.entry->left == from;
    const bool right = slot.entry->right == from;
    // With from a, row a-b adds 1 and a-a adds 3, so these two rows need 2 + 4 = 6 slots.
    added += int{left} + int{right} + int{left && right};
  }
  const int32_t size = int32_t{index.size} + added;
  // Slot numbers are 16-bit; a table beyond that cannot be indexed.
  if (size > INT16_MAX) {
    const std::string f(from), t(to);
    fatal_error(ERR_DIPHONE_TABLE, "Fatal error: too many diphones when cloning %s to %s\n",
                f.c_str(), t.c_str());
  }
  DiphoneIndex cloned = init_DiphoneIndex(static_cast<int16_t>(size), index.unsigned_hash);
  const std::string name(to);
  // Rows are moved out as the loop runs, so from must not view a name inside this index.
  for (IndexSlot& slot : index.slots) {
    if (slot.state != IndexSlot::kOccupied) continue;
    DiphoneRow& entry = *slot.entry;
    const bool left = entry.left == from;
    const bool right = entry.right == from;
    // The clones are made before the entry moves into the new index.
    DiphoneRow left_clone, right_clone, both_clone;
    if (left) left_clone = copy_DiphoneRow(entry, name, entry.right);
    if (right) right_clone = copy_DiphoneRow(entry, entry.left, name);
    if (left && right) both_clone = copy_DiphoneRow(entry, name, name);
    add_DiphoneIndex(cloned, std::move(entry));
    if (left) add_DiphoneIndex(cloned, std::move(left_clone));
    if (right) add_DiphoneIndex(cloned, std::move(right_clone));
    if (left && right) add_DiphoneIndex(cloned, std::move(both_clone));
  }
  // The old rows go away here, and pointers to them with them.
  index = std::move(cloned);
}

// Pairs build on each other, unlike in renaming: with "a b b c", row a-x gains b-x, and the second
// pair then gains c-x from it.
void clone_DiphoneIndex(DiphoneIndex& index, const PhonemeList* list) {
  if (!list) return;
  for (size_t k = 0; k + 1 < list->names.size(); k += 2)
    clone_Phone(index, list->names[k], list->names[k + 1]);
}

}  // namespace sontra
