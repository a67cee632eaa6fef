// Reading the diphone table in its three layouts.
//
// Main rows come first and are told from copy rows by counting periods: they
// are read until their periods add up to the header's nb_period (exactly) or
// every row has been read. In the layouts that store no positions, a main
// row's first period and first sample are running sums over the main rows
// before it. A copy row gives an existing diphone (found through the index
// built so far) a second name pair.
//
// The table is read through the file's map where there is one, with the
// stream's own end-of-file behaviour, and through the stream otherwise; its
// rows are made where they lie in the index.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "database/database.h"
#include "support/byte_order.h"
#include "support/errors.h"

namespace sontra {

namespace {

constexpr size_t kEightByteRow = 8;
constexpr size_t kSixteenByteRow = 16;

// A name of a fixed-size row: the two bytes up to the first zero byte.
std::string_view short_name(const unsigned char* p) {
  const size_t n = p[0] == 0 ? 0 : (p[1] == 0 ? 1 : 2);
  return std::string_view(reinterpret_cast<const char*>(p), n);
}

// A name read from the table: where its bytes lie among those read so far.
struct Name {
  size_t at = 0;
  size_t size = 0;
};

// The table's bytes from the stream's position on, copied out of the file's
// map piece by piece and kept until the table has been read: the same bytes
// and the same end of file the stream would give, without a stream call per
// byte or a string per name. The stream is set after the table when the
// reading is done.
class MappedBytes {
 public:
  MappedBytes(const Database& db, int64_t offset, size_t expected)
      : db_(db), start_(offset), capacity_(expected < kPiece ? kPiece : expected),
        bytes_(std::make_unique_for_overwrite<unsigned char[]>(capacity_)) {}

  // The bytes up to a zero byte (taken, not kept) or the end of the file.
  Name zname() {
    size_t i = pos_;
    for (;;) {
      // Names are short: a plain scan beats a library call.
      const unsigned char* bytes = bytes_.get();
      while (i < size_ && bytes[i] != 0) ++i;
      if (i < size_) {
        const Name name{pos_, i - pos_};
        pos_ = i + 1;
        return name;
      }
      if (!more()) {
        const Name name{pos_, size_ - pos_};
        pos_ = size_;
        eof_ = true;
        return name;
      }
    }
  }
  // Like fread: fewer bytes at the end of the file.
  size_t read(unsigned char* destination, size_t n) {
    while (size_ - pos_ < n && more()) {
    }
    const size_t k = std::min(n, size_ - pos_);
    if (k > 0) std::memcpy(destination, bytes_.get() + pos_, k);
    pos_ += k;
    if (k < n) eof_ = true;
    return k;
  }
  std::string_view view(Name name) const {
    return std::string_view(reinterpret_cast<const char*>(bytes_.get()) + name.at, name.size);
  }
  bool eof() const { return eof_; }
  // Where the stream goes on after the table.
  void finish(std::FILE* f) const {
    std::fseek(f, static_cast<long>(start_ + static_cast<int64_t>(pos_)), SEEK_SET);
  }

 private:
  // Appends the next piece of the file; false at its end (or at the end of
  // what is left of it when it was cut short under the map).
  bool more() {
    if (at_end_) return false;
    if (capacity_ - size_ < kPiece) {
      // Rare: the table is larger than expected.
      capacity_ = 2 * capacity_;
      auto grown = std::make_unique_for_overwrite<unsigned char[]>(capacity_);
      std::memcpy(grown.get(), bytes_.get(), size_);
      bytes_ = std::move(grown);
    }
    const int64_t got =
        db_.db_map.copy(bytes_.get() + size_, kPiece, start_ + static_cast<int64_t>(size_));
    if (got <= 0) {
      at_end_ = true;
      return false;
    }
    size_ += static_cast<size_t>(got);
    return true;
  }

  // Small pieces: little is copied past the table's end.
  static constexpr size_t kPiece = 4096;
  const Database& db_;
  int64_t start_;    // file position of the first byte
  size_t capacity_;
  std::unique_ptr<unsigned char[]> bytes_;
  size_t size_ = 0;  // bytes copied so far
  size_t pos_ = 0;   // the next byte to read
  bool eof_ = false;     // a read met the end of the file
  bool at_end_ = false;  // the bytes reach the end of the file
};

// The same through the stream itself, for a file that could not be mapped.
class StreamBytes {
 public:
  explicit StreamBytes(std::FILE* f) : f_(f) {}
  Name zname() {
    const Name start{bytes_.size(), 0};
    for (;;) {
      const int c = getc_unlocked(f_);  // read by this thread alone
      if (c == EOF || c == 0) return Name{start.at, bytes_.size() - start.at};
      bytes_.push_back(static_cast<char>(c));
    }
  }
  size_t read(unsigned char* destination, size_t n) { return std::fread(destination, 1, n, f_); }
  std::string_view view(Name name) const { return std::string_view(bytes_).substr(name.at, name.size); }
  bool eof() const { return std::feof(f_) != 0; }
  void finish(std::FILE*) const {}

 private:
  std::FILE* f_;
  std::string bytes_;  // the names read so far
};

template <class Bytes>
void check_not_cut(const Database& db, const Bytes& in) {
  if (in.eof()) damaged_database(db, "diphone table cut short");
}

struct CopyErrors {
  bool collect;       // warn and go on, then one fatal "No recovery"
  bool found = false;

  void report(const char* format, std::string_view left, std::string_view right) {
    const std::string l(left), r(right);
    if (!collect) fatal_error(ERR_DIPHONE_TABLE, format, l.c_str(), r.c_str());
    warning_message(ERR_DIPHONE_TABLE, format, l.c_str(), r.c_str());
    found = true;
  }
};

constexpr const char* kCannotDuplicate = "Fatal error: Can't duplicate %s-%s segment\n";
constexpr const char* kAlreadyExists = "Fatal error: duplicate %s-%s segment allready exist\n";

void add_copy_row(Database& db, CopyErrors& errors, std::string_view source_left,
                  std::string_view source_right, std::string_view new_left,
                  std::string_view new_right) {
  DiphoneIndex& index = db.diphone_index;
  const int16_t source = search_DiphoneIndex(index, source_left, source_right);
  if (source < 0) {
    errors.report(kCannotDuplicate, source_left, source_right);
    return;
  }
  // One hash of the new names for the search and the insertion.
  const int32_t hash = hash_Diphone(new_left, new_right, index.unsigned_hash);
  if (search_DiphoneIndex(index, new_left, new_right, hash) >= 0)
    errors.report(kAlreadyExists, new_left, new_right);
  // The rows never move, so the source stays where it is while the copy is added.
  const DiphoneRow& from = *index.slots[static_cast<size_t>(source)].entry;
  DiphoneRow& copy = add_DiphoneIndex(index, new_left, new_right, hash);
  copy.sample_pos = from.sample_pos;
  copy.boundary = from.boundary;
  copy.first_period = from.first_period;
  copy.nb_period = from.nb_period;
}

template <class Bytes>
void read_table(Database& db, TableLayout layout, bool positions_stored, Bytes& in) {
  const int16_t rows = db.diphone_count;
  DiphoneIndex& index = db.diphone_index;
  index = init_DiphoneIndex(rows, db.rules.unsigned_hash);

  // Main rows.
  int32_t periods = 0;   // running sum of nb_period
  int32_t samples = 0;   // running sum of stored frames × period_length
  int row = 0;
  const DiphoneRow* last_main = nullptr;
  // The sixteen-byte layout stores positions and never counts periods: every
  // row is a main row, unless nb_period is 0, which ends the main rows at once.
  while ((layout == TableLayout::kSixteenByte ? db.nb_period != 0 : periods != db.nb_period) &&
         row < rows) {
    // Missing bytes read as zero; a row cut short ends the opening anyway.
    unsigned char b[kSixteenByteRow] = {};
    std::string_view left, right;
    int32_t sample_pos = 0;
    int16_t boundary = 0;
    int32_t first_period = 0;
    uint8_t nb_period = 0;
    uint8_t stored_frames = 0;
    if (layout == TableLayout::kStrings) {
      // Both names, then the boundary, the two counts and (stored) the position.
      const Name l = in.zname();
      const Name r = in.zname();
      in.read(b, positions_stored ? 8 : 4);
      left = in.view(l);
      right = in.view(r);
      boundary = le16_at(b);
      nb_period = b[2];
      stored_frames = b[3];
      if (positions_stored) sample_pos = le32_at(b + 4);
    } else {
      in.read(b, layout == TableLayout::kEightByte ? kEightByteRow : kSixteenByteRow);
      left = short_name(b);
      right = short_name(b + 2);
      if (layout == TableLayout::kEightByte) {
        boundary = le16_at(b + 4);
        nb_period = b[6];
        stored_frames = b[7];
      } else {
        sample_pos = le32_at(b + 4);
        boundary = le16_at(b + 8);
        first_period = le16u_at(b + 10);
        nb_period = b[12];
      }
    }
    check_not_cut(db, in);
    if (layout != TableLayout::kSixteenByte) {
      first_period = periods;
      periods += nb_period;
      if (layout == TableLayout::kEightByte || !positions_stored) {
        sample_pos = samples;
        samples += stored_frames * db.period_length;
      }
    }
    DiphoneRow& entry =
        add_DiphoneIndex(index, left, right, hash_Diphone(left, right, index.unsigned_hash));
    entry.sample_pos = sample_pos;
    entry.boundary = boundary;
    entry.first_period = first_period;
    entry.nb_period = nb_period;
    last_main = &entry;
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
      const Name source_left = in.zname();
      const Name source_right = in.zname();
      const Name new_left = in.zname();
      const Name new_right = in.zname();
      check_not_cut(db, in);
      add_copy_row(db, errors, in.view(source_left), in.view(source_right), in.view(new_left),
                   in.view(new_right));
    } else {
      unsigned char b[kEightByteRow] = {};
      if (in.read(b, kEightByteRow) != kEightByteRow) check_not_cut(db, in);
      add_copy_row(db, errors, short_name(b + 4), short_name(b + 6), short_name(b),
                   short_name(b + 2));
    }
  }
  if (errors.found) fatal_error(ERR_DIPHONE_TABLE, "Fatal error: No recovery\n");
}

}  // namespace

int ReadDiphoneTable(Database& db, TableLayout layout) {
  return ReadDiphoneTable(db, layout, db.kind != 1);
}

int ReadDiphoneTable(Database& db, TableLayout layout, bool positions_stored) {
  std::FILE* f = db.db_stream.get();
  const long offset = db.db_map.empty() ? -1 : std::ftell(f);
  if (offset < 0) {
    StreamBytes in(f);
    read_table(db, layout, positions_stored, in);
    return 1;
  }
  // Room for rows of short names (a table of longer ones grows as it goes),
  // but never much more than the file holds.
  const int64_t left = db.db_map.size() - offset;
  const int64_t guess = 32 * static_cast<int64_t>(db.diphone_count > 0 ? db.diphone_count : 0);
  MappedBytes in(db, offset, static_cast<size_t>(std::max<int64_t>(0, std::min(guess, left))));
  read_table(db, layout, positions_stored, in);
  in.finish(f);
  return 1;
}

}  // namespace sontra
