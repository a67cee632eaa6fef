// Period types and the raw kinds' frames.
//
// Every period of the database has a type; a period is voiced when the bit
// of value 2 of its type is set. The samples of the raw kinds are stored
// frames of period_length 16-bit samples; a diphone's frames lie one after
// the other from sample sample_pos of the data area. A voiced period that
// follows an unvoiced one starts one frame further on, and a diphone whose
// last period is unvoiced has one frame more after it.
#pragma once

#include <cstdint>
#include <string_view>

#include "database/database.h"
#include "database/diphone_frames.h"

namespace sontra {

/// Most frames one diphone can describe: frame_count and the entries of
/// frame_of_period are bytes.
inline constexpr int kMaxFrames = 255;

/// Reads the two-bit period-type table (four periods per byte, the first in
/// the lowest two bits) from the stream position into period_types, one byte
/// per period, and sets data_offset to the position after it. Returns 1.
int ReadPeriodTypes(Database& db);
/// The oldest layout's table: nb_period type bytes kept as they are.
int ReadOldPeriodTypes(Database& db);

/// Whether period i (0 <= i < nb_period) is voiced under the database's rules.
bool is_voiced_period(const Database& db, int32_t i);

/// Fills frame_of_period (entry 0 is 1, entry k the 1-based frame where
/// period k starts) and frame_count for the diphone and returns the number
/// of frames, which may exceed what frame_count can hold.
/// Example: types unvoiced, voiced, unvoiced, voiced give 1, 1, 3, 4, 6 and 6.
int map_DiphonePeriods(const Database& db, const DiphoneRow& diphone, DiphoneFrames& frames);

/// The raw kinds' load_Diphone: maps the periods, then one positioned read
/// of frame_count × period_length samples into frames.samples. Returns 1.
int read_RawDiphone(const Database& db, const DiphoneRow& diphone, std::string_view left_phone,
                    std::string_view right_phone, DiphoneFrames& frames);

/// -30: the diphone would need more than kSlotSamples samples. Names the
/// diphone as stored, or by its index slot under slot_numbers_in_reports.
[[noreturn]] void report_DiphoneTooLong(const Database& db, const DiphoneRow& diphone);
/// -31: the file ended before the diphone's data was read. Names the phones
/// the diphone is used for (and its index slot under slot_numbers_in_reports).
/// A file that has changed since it was opened is reported as changed instead.
[[noreturn]] void report_ReadingFailure(const Database& db, const DiphoneRow& diphone,
                                        std::string_view left_phone,
                                        std::string_view right_phone);

/// Checks, once the whole file has been read, that every diphone's periods
/// lie inside the period-type table and that no diphone needs more frames
/// than a slot can describe while fitting its samples. Ends with
/// damaged_database otherwise.
void check_DiphonePeriods(const Database& db);

}  // namespace sontra
