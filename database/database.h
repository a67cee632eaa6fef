// An open diphone database: header values, the diphone index, the period
// types, the information strings, and the kind's two operations.
//
// The database owns everything reachable from it. Each kind is a subclass
// made by a factory chosen by the kind byte; load_Diphone and close_Database
// are its operation slots, in that order.
//
// File layout, every number little-endian: a 23- or 27-byte header, the
// diphone table, the period-type table, the sample data area (data_size bytes
// from data_offset) and the information strings up to the end of the file.
//
// Opening reads the header, the table, the period types and the information
// strings once; the samples stay in the file, which is mapped into memory
// for reading. Loading a diphone is one copy out of the map into the
// reader's own DiphoneFrames, with no system call and no allocation (a file
// that cannot be mapped is read with one positioned read instead). Loading
// moves no shared file position and changes nothing in the record, so one
// open database can be read by many threads at once. A copy from a file cut
// short under the map fails like a read at the end of the file.
//
// The file must not change while it is in use. check_DatabaseUnchanged tells
// whether its size or modification time differ from those seen when it was
// opened; a load that finds the file too short or its contents out of range
// asks it first, and the engine asks it at the end of every utterance, so a
// truncated or rewritten file ends the run with a report naming the database
// (never a crash, never a run that ends well). A check per diphone would
// cost a tenth of the run's time. A file replaced by renaming another over
// its name is harmless: the open file is read on.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/diphone_frames.h"
#include "database/diphone_index.h"
#include "support/edition.h"
#include "support/mapped_file.h"

namespace sontra {

struct PhonemeList;

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

/// What tells a file changed in place: its size and its modification time.
/// (Not the status-change time: renaming another file over the name, deleting
/// the name or changing the permissions leaves the open file's contents as
/// they were, and those are harmless.)
struct FileStamp {
  int64_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

inline constexpr int kMaxDbaInfo = 10;
inline constexpr int kMaxPeriodLength = 200;

/// What the two editions do differently when they read a database; the
/// defaults are the current edition's.
struct DatabaseRules {
  const char* max_version = "3.01d";     // highest version accepted (-42 above it)
  bool blank_ff_info = true;             // getDatabaseInfo delivers a leading 0xFF byte as ""
  bool unsigned_hash = false;            // names hash as unsigned bytes
  bool collect_fixed_copy_errors = false;  // eight-byte copy-row errors are warnings, then
                                           // one "No recovery" (as in the string layout)
  bool voiced_by_value = false;          // voiced means type 2 or 3, not the bit of value 2
  bool silence_j_as_underscore = false;  // a silence phone named "j" is called "_"
  bool old_versions_kind_0 = true;       // a version below 2.05 reads as kind 0
  bool slot_numbers_in_reports = false;  // -30 and -31 name the diphone's index slot
};

/// The rules of an edition: its version limit, the rest as the current edition.
DatabaseRules database_rules(const Edition& edition);

/// Row layout of the diphone table.
enum class TableLayout {
  kStrings,      // zero-terminated names (kinds 1 and 3)
  kEightByte,    // kind 0 from version 2.02: two-character names, copy rows new pair first
  kSixteenByte,  // kind 0 below version 2.02: positions stored, no copy rows
};

class Database {
 public:
  virtual ~Database() = default;

  std::string db_path;
  FilePtr db_stream;
  int16_t diphone_count = 0;
  int32_t data_offset = 0;
  uint8_t kind = 0;
  int16_t freq = 0;
  uint8_t period_length = 0;
  int32_t nb_period = 0;
  int32_t data_size = 0;
  std::array<char, 6> magic{};
  std::array<char, 6> version{};   // five characters and a zero
  std::string silence_phone;
  std::vector<std::string> DbaInfo;  // at most kMaxDbaInfo entries
  uint8_t nb_dbaInfo = 0;
  std::vector<uint8_t> period_types;
  DiphoneIndex diphone_index;
  DatabaseRules rules;
  int64_t file_size = 0;           // bytes, measured when the file is opened
  int db_fd = -1;                  // db_stream's descriptor, for the positioned reads
  FileStamp stamp;                 // the file as it was when opened
  MappedFile db_map;               // the whole file as opened, when it can be mapped

  /// Slot 1: fills frames.frame_of_period, frame_count and samples for the
  /// diphone. left_phone and right_phone are the phones it is loaded for,
  /// named in the report when the file ends before its data. Returns 1 or
  /// throws. Safe to call from several threads with distinct frames. The
  /// samples are only as good as the file: call check_DatabaseUnchanged
  /// before trusting what a series of loads produced.
  virtual int load_Diphone(const DiphoneRow& diphone, std::string_view left_phone,
                           std::string_view right_phone, DiphoneFrames& frames) const = 0;
  /// Slot 2: releases everything the database holds; the owner then destroys
  /// the (empty) record.
  virtual void close_Database() = 0;

 protected:
  Database() = default;
  // A kind's initialiser takes over what has been read so far.
  Database(Database&&) = default;
};

using DatabasePtr = std::unique_ptr<Database>;

/// Opens the database, applies the renaming list then the cloning list (each
/// may be null; the caller keeps them).
DatabasePtr open_Database(const std::string& path, const PhonemeList* renaming,
                          const PhonemeList* cloning, const Edition& edition = kEdition301);
DatabasePtr open_Database(const std::string& path, const PhonemeList* renaming,
                          const PhonemeList* cloning, const DatabaseRules& rules);

/// The database as the file holds it: header, table, period types,
/// information strings (and the coded kind's tables), nothing renamed.
DatabasePtr open_DatabaseFile(const std::string& path, const DatabaseRules& rules = {});

/// Opens db.db_path and reads and checks the header; returns 1.
int ReadDatabaseHeader(Database& db);

/// Reads the diphone table in the given layout from the stream position,
/// builds diphone_index and sets silence_phone; returns 1. String-layout
/// rows carry their sample position when positions_stored (the coded kind);
/// otherwise positions are running sums. The first form decides by the kind.
int ReadDiphoneTable(Database& db, TableLayout layout);
int ReadDiphoneTable(Database& db, TableLayout layout, bool positions_stored);

/// Reads the information strings after the sample data area; returns 1.
/// The read that meets the end of the file adds one last, empty entry.
int ReadDatabaseInfo(Database& db);

/// Length of information string i plus one when buffer is null; otherwise
/// copies at most size - 1 bytes, terminated, and returns the copy's length.
/// 0 when i is out of range (the buffer is left alone), or when size < 1.
int getDatabaseInfo(const Database& db, char* buffer, int size, int i);

void close_DatabaseInfo(Database& db);

/// Compares versions as zero-terminated byte strings (bytes unsigned, a
/// prefix sorts first): negative, zero or positive like strcmp.
int compare_version(std::string_view a, std::string_view b);

/// The report for a database whose contents do not fit its own counts or the
/// file: code ERR_DATABASE_FORMAT, "FATAL ERROR: database <path> is damaged
/// (<what>)\n".
[[noreturn]] void damaged_database(const Database& db, const char* what);

/// Up to n bytes at byte position offset of the database file, copied into
/// destination; returns how many, fewer when the file ends (or has been cut
/// short) before them. From the map, or with positioned reads without one.
size_t read_DatabaseBytes(const Database& db, void* destination, size_t n, int64_t offset);

/// The last check of every opening, once the whole file has been read: a
/// sample rate of 0 or below, or a diphone whose samples would start before
/// the sample area, can only give garbage, so the database is damaged.
void check_DatabaseValues(const Database& db);

/// Ends with code ERR_DATABASE_FORMAT, "FATAL ERROR: database <path> changed
/// while it was in use\n", when the open file's size or times are no longer
/// those seen when it was opened.
void check_DatabaseUnchanged(const Database& db);

/// -60: releases the database (close_Database), then the "can't decode" report.
[[noreturn]] void refuse_DatabaseKind(Database& db);

/// The initialisers the kind table dispatches to. Each takes over the record
/// whose header has been read and returns the database of its kind.
DatabasePtr init_OldDatabase(DatabasePtr db);
DatabasePtr init_RawDatabase(DatabasePtr db);
DatabasePtr init_CodedDatabase(DatabasePtr db);

/// The raw kinds' close_Database; also the first part of the coded kind's.
void close_RawDatabase(Database& db);

/// The raw kinds' database: load_Diphone is read_RawDiphone, close_Database
/// is close_RawDatabase.
class RawDatabase final : public Database {
 public:
  explicit RawDatabase(Database&& header) : Database(std::move(header)) {}
  int load_Diphone(const DiphoneRow& diphone, std::string_view left_phone,
                   std::string_view right_phone, DiphoneFrames& frames) const override;
  void close_Database() override;
};

}  // namespace sontra
