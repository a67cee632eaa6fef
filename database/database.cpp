/*
 * Opens a database file and turns it into a record of the right kind. open_DatabaseFile starts
 * with an UnopenedDatabase, lets ReadDatabaseHeader fill it, then passes it to the initialiser
 * that kKindTable holds for the kind byte. The initialiser moves the header values into a new
 * record and reads the tables from the same stream, so these reads must keep the order of the
 * file. Value checks follow, and open_Database then applies renaming and cloning. Later reads go
 * through read_DatabaseBytes, which uses the map or the descriptor and leaves the stream position
 * alone.
 */
#include "database/database.h"

#include <sys/stat.h>

#include <bit>
#include <cstring>

#include "database/coded.h"
#include "database/phoneme_list.h"
#include "database/raw_frames.h"
#include "support/byte_order.h"
#include "support/errors.h"

namespace sontra {

namespace {

constexpr char kMagic[] = "SONTRA";

// The record while its header is read, before the kind is known. Refusing
// the database at that point still releases it through close_Database.
class UnopenedDatabase final : public Database {
 public:
  int load_Diphone(const DiphoneRow&, std::string_view, std::string_view,
                   DiphoneFrames&) const override {
    // open_DatabaseFile replaces this record with the one an initialiser returns before a caller
    // can load from it.
    return 0;
  }
  void close_Database() override { close_RawDatabase(*this); }
};

// The initialiser of each kind byte; 4 and above are refused.
using Initialiser = DatabasePtr (*)(DatabasePtr);
constexpr std::array<Initialiser, 5> kKindTable = {init_OldDatabase, init_RawDatabase,
                                                   init_RawDatabase, init_CodedDatabase, nullptr};

// The four magic bytes as one word in the host's order must be the word that
// the four characters make in the order this program was built for.
bool byte_order_matches(const std::array<char, 6>& magic) {
  uint32_t word;
  std::memcpy(&word, magic.data(), sizeof word);
  uint32_t expected = 0;
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<uint32_t>(static_cast<unsigned char>(kMagic[i]));
    // The magic begins with the bytes 53 4F 4E 54 (hex), so the expected word is 0x544E4F53 on a
    // little-endian host and 0x534F4E54 on a big-endian one.
    expected |= std::endian::native == std::endian::big ? c << (8 * (3 - i)) : c << (8 * i);
  }
  return word == expected;
}

// The stamp of an open file. Only regular files are watched: a file that
// cannot be examined, or a device or pipe, has a stamp that never changes.
FileStamp stamp_of(int fd) {
  struct stat st;
  // The size of -1 also keeps ReadDatabaseHeader from mapping such a file, since it maps only when
  // the size is above 0.
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return FileStamp{-1, -1};
  const auto ns = [](const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  return FileStamp{static_cast<int64_t>(st.st_size), ns(st.st_mtim)};
}

}  // namespace

int RawDatabase::load_Diphone(const DiphoneRow& diphone, std::string_view left_phone,
                              std::string_view right_phone, DiphoneFrames& frames) const {
  return read_RawDiphone(*this, diphone, left_phone, right_phone, frames);
}
void RawDatabase::close_Database() { close_RawDatabase(*this); }

DatabaseRules database_rules(const Edition& edition) {
  DatabaseRules rules;
  rules.max_version = edition.max_version;
  return rules;
}

// The order is by characters, not by numeric value: "2.05" comes before "2.05a" because it is a
// prefix, and "10.0" comes before "2.05" because '1' is below '2'.
int compare_version(std::string_view a, std::string_view b) {
  a = a.substr(0, a.find('\0'));
  b = b.substr(0, b.find('\0'));
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void refuse_DatabaseKind(Database& db) {
  // The release comes first because the report does not return. It may clear db_path, so the
  // message cannot name the file.
  db.close_Database();
  fatal_error(ERR_KIND,
              "This program can't decode your database\n"
              "Get the last version of sontra at www address :\n    %s\n",
              kHomePage);
}

size_t read_DatabaseBytes(const Database& db, void* destination, size_t n, int64_t offset) {
  if (db.db_map.empty()) return read_bytes_at(destination, n, db.db_fd, offset);
  const int64_t copied = db.db_map.copy(destination, n, offset);
  // A failed copy counts as zero bytes, so callers handle it like a read at the end of the file.
  return copied < 0 ? 0 : static_cast<size_t>(copied);
}

void check_DatabaseUnchanged(const Database& db) {
  if (db.db_fd >= 0 && stamp_of(db.db_fd) != db.stamp)
    fatal_error(ERR_DATABASE_FORMAT, "FATAL ERROR: database %s changed while it was in use\n",
                db.db_path.c_str());
}

void damaged_database(const Database& db, const char* what) {
  // Contents that no longer fit may come from a file changed under the run.
  check_DatabaseUnchanged(db);
  fatal_error(ERR_DATABASE_FORMAT, "FATAL ERROR: database %s is damaged (%s)\n",
              db.db_path.c_str(), what);
}

void check_DatabaseValues(const Database& db) {
  if (db.freq <= 0) damaged_database(db, "sample rate 0 or below");
  for (const IndexSlot& s : db.diphone_index.slots) {
    if (s.state == IndexSlot::kOccupied && s.entry->sample_pos < 0)
      damaged_database(db, "negative sample position");
  }
}

int ReadDatabaseHeader(Database& db) {
  db.db_stream.reset(std::fopen(db.db_path.c_str(), "rb"));
  std::FILE* f = db.db_stream.get();
  if (!f) fatal_error(ERR_INPUT_FILE, "FATAL ERROR : cannot find file %s !\n", db.db_path.c_str());
  // The descriptor still belongs to db_stream and is closed with it, so it must not be closed
  // separately.
  db.db_fd = fileno(f);
  db.stamp = stamp_of(db.db_fd);
  // Only a regular file is mapped; its size is the one the stamp holds.
  if (db.stamp.size > 0) db.db_map = MappedFile::map(db.db_fd, db.stamp.size);
  // A stream that cannot seek, such as a pipe, leaves file_size at 0.
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long end = std::ftell(f);
    db.file_size = end < 0 ? 0 : end;
  }
  std::rewind(f);

  const auto format_error = [&db] {
    fatal_error(ERR_BINARY_FORMAT,
                "Binary number format error\n"
                "You are probably using a version of %s incompatible\n"
                "with your machine architecture.\n"
                "Get the right one from the SONTRA project homepage :\n   %s\n",
                db.db_path.c_str(), kHomePage);
  };

  db.magic.fill(0);
  if (std::fread(db.magic.data(), 1, 6, f) != 6 || std::memcmp(db.magic.data(), kMagic, 6) != 0 ||
      !byte_order_matches(db.magic))
    format_error();

  db.version.fill(0);
  for (int i = 0; i < 5; ++i) {
    // Missing bytes become zeros here, but the stream's end-of-file mark stays set and the test
    // after the kind byte refuses the file. The sixth byte keeps the zero from fill, which
    // terminates the string.
    const int c = std::fgetc(f);
    db.version[static_cast<size_t>(i)] = c == EOF ? '\0' : static_cast<char>(c);
  }
  read_le16(db.diphone_count, f);
  uint16_t short_count = 0;
  read_le16u(short_count, f);
  // A 16-bit count of 0 means that a 32-bit count follows, which makes the header 27 bytes long
  // instead of 23. A count of 70000, too large for 16 bits, is read this way.
  if (short_count != 0) db.nb_period = short_count;
  else read_le32(db.nb_period, f);
  read_le32(db.data_size, f);
  read_le16(db.freq, f);
  const int period_length = std::fgetc(f);
  const int kind = std::fgetc(f);
  // A file that ends inside its header is not a database.
  if (std::feof(f) || kind == EOF) format_error();
  db.period_length = static_cast<uint8_t>(period_length);
  db.kind = static_cast<uint8_t>(kind);

  if (compare_version(db.version.data(), db.rules.max_version) > 0)
    fatal_error(ERR_VERSION,
                "This program is not compatible with your database\n"
                "Get the last version of sontra at www address :\n    %s\n",
                kHomePage);
  if (db.period_length > kMaxPeriodLength)
    fatal_error(ERR_PERIOD_TOO_LONG, "FATAL ERROR: Period %i too long\n", db.period_length);
  // This overrides the kind byte before open_DatabaseFile chooses the initialiser: version "2.04"
  // with kind 1 goes to init_OldDatabase.
  if (db.rules.old_versions_kind_0 && compare_version("2.05", db.version.data()) > 0) db.kind = 0;
  return 1;
}

int ReadDatabaseInfo(Database& db) {
  std::FILE* f = db.db_stream.get();
  db.DbaInfo.clear();
  db.nb_dbaInfo = 0;
  // The sum is made in 64 bits because two 32-bit values such as 2000000000 and 2000000000 would
  // overflow.
  const int64_t start = static_cast<int64_t>(db.data_offset) + db.data_size;
  // A data area that would end before the file's start cannot be skipped.
  if (start < 0 || std::fseek(f, static_cast<long>(start), SEEK_SET) != 0)
    damaged_database(db, "data size outside the file");
  // The end-of-file mark is set only by a read that meets the end. Nine terminated strings and the
  // final empty entry therefore just fit the limit of 10; a tenth terminated string ends in the
  // error.
  while (!std::feof(f)) {
    if (db.nb_dbaInfo == kMaxDbaInfo) fatal_error(ERR_TOO_MANY_INFOS, "Too many information strings");
    db.DbaInfo.push_back(ReadDatabaseZstring(f));
    ++db.nb_dbaInfo;
  }
  return 1;
}

int getDatabaseInfo(const Database& db, char* buffer, int size, int i) {
  if (i < 0 || i >= db.nb_dbaInfo) return 0;
  const std::string& info = db.DbaInfo[static_cast<size_t>(i)];
  // This is the buffer size needed for the whole string, including its terminator.
  if (!buffer) return static_cast<int>(info.size()) + 1;
  if (size < 1) return 0;
  const size_t n = static_cast<size_t>(size);
  const size_t copied = info.size() < n ? info.size() : n;
  std::memcpy(buffer, info.data(), copied);
  std::memset(buffer + copied, 0, n - copied);
  // Cuts a string that filled the buffer: "abcdef" with size 4 is copied as "abcd", becomes "abc"
  // and gives length 3.
  buffer[n - 1] = '\0';
  const int length = static_cast<int>(std::strlen(buffer));
  // The length was taken before this blanking, so the result still counts the bytes of a string
  // delivered as empty.
  if (db.rules.blank_ff_info && static_cast<unsigned char>(buffer[0]) == 0xFF) buffer[0] = '\0';
  return length;
}

void close_DatabaseInfo(Database& db) {
  db.DbaInfo.clear();
  db.DbaInfo.shrink_to_fit();
  db.nb_dbaInfo = 0;
}

void close_RawDatabase(Database& db) {
  close_DatabaseInfo(db);
  close_DiphoneIndex(db.diphone_index);
  db.period_types.clear();
  db.period_types.shrink_to_fit();
  db.db_map = MappedFile();
  db.db_stream.reset();
  // The number was closed with the stream and the system may reuse it; -1 makes
  // check_DatabaseUnchanged skip the file.
  db.db_fd = -1;
  db.db_path.clear();
  db.silence_phone.clear();
}

DatabasePtr init_RawDatabase(DatabasePtr header) {
  // Moving takes the stream out of the old record, so destroying that record on return does not
  // close the file.
  DatabasePtr db = std::make_unique<RawDatabase>(std::move(*header));
  // kKindTable sends kind 2 here as well, and this test refuses it.
  if (db->kind != 1) refuse_DatabaseKind(*db);
  ReadDiphoneTable(*db, TableLayout::kStrings);
  ReadPeriodTypes(*db);
  // Runs last because it seeks from data_offset, which ReadDatabaseHeader does not set.
  ReadDatabaseInfo(*db);
  return db;
}

DatabasePtr init_OldDatabase(DatabasePtr header) {
  warning_message(WARN_UPGRADE, "Think of upgrading your database!\n");
  DatabasePtr db = std::make_unique<RawDatabase>(std::move(*header));
  // True for versions below 2.02. The count is shifted as an unsigned value, so a stored 640 gives
  // 40 rows and one read as -32768 gives 2048 rather than a negative number.
  if (compare_version("2.02", db->version.data()) > 0) {
    // The oldest layout counts sixteen per row.
    db->diphone_count = static_cast<int16_t>(static_cast<uint16_t>(db->diphone_count) >> 4);
    ReadDiphoneTable(*db, TableLayout::kSixteenByte);
    ReadOldPeriodTypes(*db);
  } else {
    ReadDiphoneTable(*db, TableLayout::kEightByte);
    ReadPeriodTypes(*db);
  }
  ReadDatabaseInfo(*db);
  return db;
}

DatabasePtr open_DatabaseFile(const std::string& path, const DatabaseRules& rules) {
  DatabasePtr db = std::make_unique<UnopenedDatabase>();
  db->db_path = path;
  db->rules = rules;
  // Must be set before the initialiser builds the index: searches hash with this flag, and their
  // hashes have to agree with those stored for the rows.
  db->diphone_index.unsigned_hash = rules.unsigned_hash;
  ReadDatabaseHeader(*db);
  // Kind 4 finds the null entry and a larger kind fails the bounds test, so both are refused
  // below.
  const Initialiser init = db->kind < kKindTable.size() ? kKindTable[db->kind] : nullptr;
  if (!init) refuse_DatabaseKind(*db);
  db = init(std::move(db));
  check_DatabaseValues(*db);
  check_DiphonePeriods(*db);
  return db;
}

DatabasePtr open_Database(const std::string& path, const PhonemeList* renaming,
                          const PhonemeList* cloning, const DatabaseRules& rules) {
  DatabasePtr db = open_DatabaseFile(path, rules);
  // silence_phone is kept apart from the rows, so it is renamed separately to stay in step with
  // them. Cloning comes afterwards and therefore works on the new names.
  if (renaming) {
    if (const std::string* to = find_PhonemeList(*renaming, db->silence_phone))
      db->silence_phone = *to;
    rename_DiphoneIndex(db->diphone_index, renaming);
  }
  if (cloning) clone_DiphoneIndex(db->diphone_index, cloning);
  return db;
}

DatabasePtr open_Database(const std::string& path, const PhonemeList* renaming,
                          const PhonemeList* cloning, const Edition& edition) {
  return open_Database(path, renaming, cloning, database_rules(edition));
}

}  // namespace sontra
