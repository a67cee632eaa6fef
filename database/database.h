// An open diphone database: header values, the diphone index, the period
// types, the information strings, and the kind's two operations.
//
// The database owns everything reachable from it. Each kind is a subclass
// made by a factory chosen by the kind byte; load_Diphone and close_Database
// are its operation slots, in that order.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "database/diphone_index.h"
#include "support/edition.h"

namespace sontra {

struct DiphoneSlot;
struct PhonemeList;

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

inline constexpr int kMaxDbaInfo = 10;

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

  /// Slot 1: fills the slot's frame_of_period, frame_count and samples for
  /// slot.diphone. Returns 1 or throws.
  virtual int load_Diphone(DiphoneSlot& slot) = 0;
  /// Slot 2: releases everything the database holds.
  virtual void close_Database() = 0;
};

using DatabasePtr = std::unique_ptr<Database>;

/// Opens the database, applies the renaming list then the cloning list (each
/// may be null; the caller keeps them).
DatabasePtr open_Database(const std::string& path, const PhonemeList* renaming,
                          const PhonemeList* cloning, const Edition& edition = kEdition301);

/// Length of information string i plus one when buffer is null; otherwise the
/// copy's length. 0 when i is out of range.
int getDatabaseInfo(const Database& db, char* buffer, int size, int i,
                    const Edition& edition = kEdition301);

}  // namespace sontra
