#include "database/raw_frames.h"

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "support/byte_order.h"
#include "support/errors.h"

namespace sontra {

namespace {

// Bytes left in the file from the stream's position.
int64_t bytes_left(const Database& db) {
  const long at = std::ftell(db.db_stream.get());
  return at < 0 ? 0 : db.file_size - at;
}

void start_period_types(Database& db, int64_t table_bytes) {
  // A negative count asks for an impossible allocation.
  if (db.nb_period < 0) out_of_memory();
  if (table_bytes > bytes_left(db)) damaged_database(db, "period-type table cut short");
  db.period_types.assign(static_cast<size_t>(db.nb_period), 0);
}

}  // namespace

int ReadPeriodTypes(Database& db) {
  std::FILE* f = db.db_stream.get();
  start_period_types(db, (static_cast<int64_t>(db.nb_period) + 3) / 4);
  // Four types a byte, the first in the lowest bits; past the end of the
  // file every byte reads as EOF, whose bits are all set, as in 0xFF.
  static constexpr auto kTypesOfByte = [] {
    std::array<std::array<uint8_t, 4>, 256> table{};
    for (int b = 0; b < 256; ++b)
      for (int k = 0; k < 4; ++k) table[b][k] = static_cast<uint8_t>((b >> (2 * k)) & 3);
    return table;
  }();
  const size_t n = db.period_types.size();
  uint8_t* types = db.period_types.data();
  for (size_t i = 0; i < n; i += 4) {
    const int b = getc_unlocked(f);  // read by this thread alone
    const std::array<uint8_t, 4>& four = kTypesOfByte[static_cast<size_t>(b & 0xFF)];
    if (n - i >= 4) std::memcpy(types + i, four.data(), 4);
    else std::memcpy(types + i, four.data(), n - i);
  }
  db.data_offset = static_cast<int32_t>(std::ftell(f));
  return 1;
}

int ReadOldPeriodTypes(Database& db) {
  std::FILE* f = db.db_stream.get();
  start_period_types(db, db.nb_period);
  if (db.nb_period > 0 &&
      std::fread(db.period_types.data(), 1, db.period_types.size(), f) != db.period_types.size())
    damaged_database(db, "period-type table cut short");
  db.data_offset = static_cast<int32_t>(std::ftell(f));
  return 1;
}

bool is_voiced_period(const Database& db, int32_t i) {
  const uint8_t type = db.period_types[static_cast<size_t>(i)];
  return db.rules.voiced_by_value ? (type == 2 || type == 3) : (type & 2) != 0;
}

int map_DiphonePeriods(const Database& db, const DiphoneRow& d, DiphoneFrames& frames) {
  frames.frame_of_period[0] = 1;
  int n = 1;
  bool previous_voiced = true;
  if (db.rules.voiced_by_value) {
    // Types 4 and above (oldest layout only) are neither voiced nor unvoiced.
    bool previous_unvoiced = false;
    for (int k = 1; k <= d.nb_period; ++k) {
      const uint8_t type = db.period_types[static_cast<size_t>(d.first_period + k - 1)];
      if ((type == 2 || type == 3) && previous_unvoiced) ++n;
      frames.frame_of_period[static_cast<size_t>(k)] = static_cast<uint8_t>(n);
      ++n;
      previous_unvoiced = type < 2;
    }
    previous_voiced = !previous_unvoiced;
  } else {
    for (int k = 1; k <= d.nb_period; ++k) {
      const bool voiced = is_voiced_period(db, d.first_period + k - 1);
      if (voiced && !previous_voiced) ++n;
      frames.frame_of_period[static_cast<size_t>(k)] = static_cast<uint8_t>(n);
      ++n;
      previous_voiced = voiced;
    }
  }
  const int count = previous_voiced ? n - 1 : n;
  frames.frame_count = static_cast<uint8_t>(count);
  return count;
}

void report_DiphoneTooLong(const Database& db, const DiphoneRow& diphone) {
  if (db.rules.slot_numbers_in_reports) {
    fatal_error(ERR_DIPHONE_TOO_LONG, "FATAL ERROR: phone %i -> %i\n",
                slot_of_DiphoneRow(db.diphone_index, &diphone), kSlotSamples);
  }
  fatal_error(ERR_DIPHONE_TOO_LONG, "FATAL ERROR: phone %s-%s -> %i\n", diphone.left.c_str(),
              diphone.right.c_str(), kSlotSamples);
}

void report_ReadingFailure(const Database& db, const DiphoneRow& diphone,
                           std::string_view left_phone, std::string_view right_phone) {
  // A file cut or rewritten since it was opened is named as such.
  check_DatabaseUnchanged(db);
  const std::string left(left_phone);
  const std::string right(right_phone);
  if (db.rules.slot_numbers_in_reports) {
    fatal_error(ERR_READING_PHONE, "PANIC when reading phone %i %s-%s\n",
                slot_of_DiphoneRow(db.diphone_index, &diphone), left.c_str(), right.c_str());
  }
  fatal_error(ERR_READING_PHONE, "PANIC when reading phone %s-%s\n", left.c_str(), right.c_str());
}

int read_RawDiphone(const Database& db, const DiphoneRow& diphone, std::string_view left_phone,
                    std::string_view right_phone, DiphoneFrames& frames) {
  const int count_frames = map_DiphonePeriods(db, diphone, frames);
  const int64_t position = static_cast<int64_t>(db.data_offset) + 2 * int64_t{diphone.sample_pos};
  const int64_t count = int64_t{count_frames} * db.period_length;
  if (count > kSlotSamples) report_DiphoneTooLong(db, diphone);
  // Refused when the database was opened; kept here so the bytes of
  // frame_of_period can never describe fewer frames than were loaded.
  if (count_frames > kMaxFrames) damaged_database(db, "diphone with more than 255 frames");
  // One copy per diphone: no seek, no shared stream position.
  if (count > 0) {
    const size_t bytes = 2 * static_cast<size_t>(count);
    if (position < 0 || read_DatabaseBytes(db, frames.samples.data(), bytes, position) < bytes)
      report_ReadingFailure(db, diphone, left_phone, right_phone);
    // The file's order is the host's on little-endian machines: nothing to convert.
    if constexpr (std::endian::native != std::endian::little) {
      const auto* p = reinterpret_cast<const unsigned char*>(frames.samples.data());
      for (int64_t i = 0; i < count; ++i) frames.samples[static_cast<size_t>(i)] = le16_at(p + 2 * i);
    }
  }
  return 1;
}

void check_DiphonePeriods(const Database& db) {
  std::unique_ptr<DiphoneFrames> scratch;  // only its frame numbers are used
  for (const IndexSlot& s : db.diphone_index.slots) {
    if (s.state != IndexSlot::kOccupied) continue;
    const DiphoneRow& d = *s.entry;
    if (d.first_period < 0 || int64_t{d.first_period} + d.nb_period > db.nb_period)
      damaged_database(db, "diphone periods outside the period-type table");
    // Each period adds at most two frames to the first: a diphone with few
    // periods cannot have too many frames, and need not be mapped.
    if (1 + 2 * int{d.nb_period} <= kMaxFrames) continue;
    if (!scratch) scratch = std::make_unique<DiphoneFrames>();
    const int frames = map_DiphonePeriods(db, d, *scratch);
    // Such a diphone fits the samples of a slot but not its byte-sized frame
    // numbers (only possible with periods shorter than 40 samples).
    if (frames > kMaxFrames && int64_t{frames} * db.period_length <= kSlotSamples)
      damaged_database(db, "diphone with more than 255 frames");
  }
}

}  // namespace sontra
