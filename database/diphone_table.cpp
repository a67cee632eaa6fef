// Reading the diphone table in its three layouts.
//
// Main rows come first and are told from copy rows by counting periods: they
// are read until their periods add up to the header's nb_period (exactly) or
// every row has been read. In the layouts that store no positions, a main
// row's first period and first sample are running sums over the main rows
// before it. A copy row gives an existing diphone (found through the index
// built so far) a second name pair.
#include <cstring>

#include "database/database.h"
#include "support/byte_order.h"
#include "support/errors.h"

namespace sontra {

namespace {

constexpr size_t kEightByteRow = 8;
constexpr size_t kSixteenByteRow = 16;

// A name of a fixed-size row: the two bytes up to the first zero byte.
std::string short_name(const unsigned char* p) {
  const size_t n = p[0] == 0 ? 0 : (p[1] == 0 ? 1 : 2);
  return std::string(reinterpret_cast<const char*>(p), n);
}

void check_not_cut(const Database& db) {
  if (std::feof(db.db_stream.get())) damaged_database(db, "diphone table cut short");
}

struct CopyErrors {
  bool collect;       // warn and go on, then one fatal "No recovery"
  bool found = false;

  void report(const char* format, const std::string& left, const std::string& right) {
    if (!collect) fatal_error(ERR_DIPHONE_TABLE, format, left.c_str(), right.c_str());
    warning_message(ERR_DIPHONE_TABLE, format, left.c_str(), right.c_str());
    found = true;
  }
};

constexpr const char* kCannotDuplicate = "Fatal error: Can't duplicate %s-%s segment\n";
constexpr const char* kAlreadyExists = "Fatal error: duplicate %s-%s segment allready exist\n";

void add_copy_row(Database& db, CopyErrors& errors, const std::string& source_left,
                  const std::string& source_right, std::string new_left, std::string new_right) {
  const int16_t source = search_DiphoneIndex(db.diphone_index, source_left, source_right);
  if (source < 0) {
    errors.report(kCannotDuplicate, source_left, source_right);
    return;
  }
  auto copy = copy_DiphoneRow(*db.diphone_index.slots[static_cast<size_t>(source)].entry,
                              std::move(new_left), std::move(new_right));
  if (search_DiphoneIndexEntry(db.diphone_index, *copy) >= 0)
    errors.report(kAlreadyExists, copy->left, copy->right);
  add_DiphoneIndex(db.diphone_index, std::move(copy));
}

}  // namespace

int ReadDiphoneTable(Database& db, TableLayout layout) {
  return ReadDiphoneTable(db, layout, db.kind != 1);
}

int ReadDiphoneTable(Database& db, TableLayout layout, bool positions_stored) {
  std::FILE* f = db.db_stream.get();
  const int16_t rows = db.diphone_count;
  db.diphone_index = init_DiphoneIndex(rows, db.rules.unsigned_hash);

  // Main rows.
  int32_t periods = 0;   // running sum of nb_period
  int32_t samples = 0;   // running sum of stored frames × period_length
  int row = 0;
  const DiphoneRow* last_main = nullptr;
  // The sixteen-byte layout stores positions and never counts periods: every
  // row is a main row, unless nb_period is 0, which ends the main rows at once.
  while ((layout == TableLayout::kSixteenByte ? db.nb_period != 0 : periods != db.nb_period) &&
         row < rows) {
    std::unique_ptr<DiphoneRow> entry;
    uint8_t stored_frames = 0;
    if (layout == TableLayout::kStrings) {
      std::string left = ReadDatabaseZstring(f);
      std::string right = ReadDatabaseZstring(f);
      entry = new_DiphoneRow(std::move(left), std::move(right));
      read_le16(entry->boundary, f);
      unsigned char counts[2] = {0, 0};
      if (std::fread(counts, 1, 2, f) != 2) check_not_cut(db);
      entry->nb_period = counts[0];
      stored_frames = counts[1];
      if (positions_stored) read_le32(entry->sample_pos, f);
    } else {
      const size_t size = layout == TableLayout::kEightByte ? kEightByteRow : kSixteenByteRow;
      unsigned char b[kSixteenByteRow] = {};
      if (std::fread(b, 1, size, f) != size) check_not_cut(db);
      entry = new_DiphoneRow(short_name(b), short_name(b + 2));
      if (layout == TableLayout::kEightByte) {
        entry->boundary = le16_at(b + 4);
        entry->nb_period = b[6];
        stored_frames = b[7];
      } else {
        entry->sample_pos = le32_at(b + 4);
        entry->boundary = le16_at(b + 8);
        entry->first_period = le16u_at(b + 10);
        entry->nb_period = b[12];
      }
    }
    check_not_cut(db);
    if (layout != TableLayout::kSixteenByte) {
      entry->first_period = periods;
      periods += entry->nb_period;
      if (layout == TableLayout::kEightByte || !positions_stored) {
        entry->sample_pos = samples;
        samples += stored_frames * db.period_length;
      }
    }
    last_main = entry.get();
    add_DiphoneIndex(db.diphone_index, std::move(entry));
    ++row;
  }

  // Without a main row there is no silence phone, and no diphone to copy.
  if (!last_main) damaged_database(db, "no main row in the diphone table");
  db.silence_phone = last_main->left;
  if (db.rules.silence_j_as_underscore && db.silence_phone == "j") db.silence_phone = "_";

  // Copy rows.
  CopyErrors errors{layout == TableLayout::kStrings || db.rules.collect_fixed_copy_errors};
  for (; row < rows; ++row) {
    if (layout == TableLayout::kStrings) {
      std::string source_left = ReadDatabaseZstring(f);
      std::string source_right = ReadDatabaseZstring(f);
      std::string new_left = ReadDatabaseZstring(f);
      std::string new_right = ReadDatabaseZstring(f);
      check_not_cut(db);
      add_copy_row(db, errors, source_left, source_right, std::move(new_left),
                   std::move(new_right));
    } else {
      unsigned char b[kEightByteRow] = {};
      if (std::fread(b, 1, kEightByteRow, f) != kEightByteRow) check_not_cut(db);
      add_copy_row(db, errors, short_name(b + 4), short_name(b + 6), short_name(b),
                   short_name(b + 2));
    }
  }
  if (errors.found) fatal_error(ERR_DIPHONE_TABLE, "Fatal error: No recovery\n");
  return 1;
}

}  // namespace sontra
