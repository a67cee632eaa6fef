// Opening a database in the earlier edition: one raw kind, the layout given
// by the version, the kind byte tested last.
#include "database/raw_frames.h"
#include "edition206/edition206.h"
#include "support/errors.h"

namespace sontra {

namespace {

// The only kind this edition knows: raw 16-bit samples.
class Database206 final : public Database {
 public:
  int load_Diphone(const DiphoneRow& diphone, std::string_view left_phone,
                   std::string_view right_phone, DiphoneFrames& frames) const override {
    return read_RawDiphone(*this, diphone, left_phone, right_phone, frames);
  }
  void close_Database() override { close_RawDatabase(*this); }
};

}  // namespace

DatabaseRules database_rules206() {
  DatabaseRules rules;
  rules.max_version = kEdition206.max_version;
  rules.blank_ff_info = false;
  rules.unsigned_hash = true;
  rules.collect_fixed_copy_errors = true;
  rules.voiced_by_value = true;
  rules.silence_j_as_underscore = true;
  rules.old_versions_kind_0 = false;
  rules.slot_numbers_in_reports = true;
  return rules;
}

DatabasePtr open_Database206(const std::string& path) {
  auto db = std::make_unique<Database206>();
  db->db_path = path;
  db->rules = database_rules206();
  db->diphone_index.unsigned_hash = db->rules.unsigned_hash;
  ReadDatabaseHeader(*db);
  const char* version = db->version.data();
  if (compare_version(version, "2.02") < 0) {
    warning_message(WARN_UPGRADE, "Think of upgrading your database to 2.02\n");
    // The oldest layout counts sixteen per row.
    db->diphone_count = static_cast<int16_t>(static_cast<uint16_t>(db->diphone_count) >> 4);
    ReadDiphoneTable(*db, TableLayout::kSixteenByte, true);
    ReadOldPeriodTypes(*db);
  } else if (compare_version(version, "2.05") < 0) {
    ReadDiphoneTable(*db, TableLayout::kEightByte, false);
    ReadPeriodTypes(*db);
  } else {
    ReadDiphoneTable(*db, TableLayout::kStrings, false);
    ReadPeriodTypes(*db);
  }
  ReadDatabaseInfo(*db);
  if (db->kind != 1) refuse_DatabaseKind(*db);
  check_DatabaseValues(*db);
  check_DiphonePeriods(*db);
  return db;
}

}  // namespace sontra
