/*
 * Opens arbitrary bytes as a voice database and reads everything it offers. The first input byte
 * chooses the way of opening and the phone lists, and the rest becomes the file. Once it is open,
 * the info strings are read and then each diphone in the index is loaded. A FatalError is a normal
 * answer to bad bytes and becomes the return value; other exceptions leave the function.
 */
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "database/phoneme_list.h"
#include "edition206/edition206.h"
#include "engine/diphone_slot.h"
#include "support/errors.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace sontra::fuzz {

namespace {

// Renaming and cloning lists picked by bits 1-2 of the first byte; the names
// are those the seed databases use.
constexpr std::array<const char*, 4> kRenaming = {nullptr, "a A", "_ sil", "a b b a"};
// Picked by bits 3-4. A first byte of 0x0A, for example, has bit 0 clear and gives 1 for both
// lists: "a A" for renaming and "a x" for cloning.
constexpr std::array<const char*, 4> kCloning = {nullptr, "a x", "_ q b c", "a a"};

void load_every_diphone(Database& db) {
  auto slot = std::make_unique<DiphoneSlot>();
  for (const IndexSlot& index_slot : db.diphone_index.slots) {
    // The index has empty slots among the filled ones.
    if (!index_slot.entry) continue;
    const DiphoneRow& row = *index_slot.entry;
    slot->diphone = &row;
    slot->left_phone = make_phone(row.left, 0.0f);
    slot->right_owner = make_phone(row.right, 0.0f);
    // This plain pointer must be set again after right_owner gets its new phone, or it would point
    // at the one just freed.
    slot->right_phone = slot->right_owner.get();
    load_DiphoneSlot(db, *slot);
  }
}

// Asks for the size with no buffer first, then fetches the string into one of that size. The first
// number with size 0 ends the list.
void read_every_info(const Database& db) {
  for (int i = 0;; ++i) {
    const int size = getDatabaseInfo(db, nullptr, 0, i);
    if (size == 0) break;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    getDatabaseInfo(db, buffer.data(), size, i);
  }
}

}  // namespace

int fuzz_database(Input input) {
  if (input.size() > kMaxInput) input = input.first(kMaxInput);
  // An empty input counts as mode 0 with an empty file, so no byte is read that is not there.
  const uint8_t mode = input.empty() ? 0 : input[0];
  const std::string_view bytes(reinterpret_cast<const char*>(input.data()) + (input.empty() ? 0 : 1),
                               input.empty() ? 0 : input.size() - 1);
  const MemoryFile file(bytes);
  int code = 0;
  try {
    // Declared before db, so the lists are destroyed after it. An entry without text leaves its
    // list null.
    std::unique_ptr<PhonemeList> renaming, cloning;
    if (const char* text = kRenaming[(mode >> 1) & 3]) renaming = parse_PhonemeList(text, false);
    if (const char* text = kCloning[(mode >> 3) & 3]) cloning = parse_PhonemeList(text, true);
    // The earlier edition has no lists and opens its own way.
    DatabasePtr db = (mode & 1) ? open_Database206(file.path())
                                : open_Database(file.path(), renaming.get(), cloning.get());
    read_every_info(*db);
    try {
      load_every_diphone(*db);
    } catch (const FatalError&) {
      // Closes the database before passing the error on, so that the outer handler only has to
      // keep its code.
      db->close_Database();
      throw;
    }
    db->close_Database();
  } catch (const FatalError& e) {
    code = e.code;
  }
  // Zero when all was read, otherwise the code of the error that stopped it.
  return code;
}

}  // namespace sontra::fuzz
