// Looking inside a voice: its header values, its diphone table and every
// diphone's stored frames, period types and pitch marks. For tools that
// check, list, plot or play what a database holds; synthesis never needs it.
//
//   auto voice = sontra::Voice::open("my.db");
//   sontra::inspect::Facts facts = sontra::inspect::facts(*voice);
//   for (const auto& row : sontra::inspect::diphones(*voice)) { ... }
//   sontra::inspect::Diphone d = sontra::inspect::diphone(*voice, "a", "b");
//   std::vector<int16_t> sound = d.render();
//
// Reading a diphone of a damaged database throws sontra::Error with the
// report the sontra program would give; nothing here prints or aborts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sontra/sontra.hpp>

namespace sontra::inspect {

/// What the database's header and tables say.
struct Facts {
  std::string version;         // "3.01d"
  int kind = 0;                // 0 and 1 raw samples, 3 coded
  int sample_rate = 0;         // Hz
  int period_length = 0;       // samples
  int rows = 0;                // diphone table rows, copies included
  int distinct_rows = 0;       // rows with data of their own (the others copy one of them)
  int phones = 0;              // phone names the table uses
  int64_t periods = 0;         // entries of the period-type table
  int64_t data_size = 0;       // bytes of the sample data area
  int64_t file_size = 0;       // bytes
  std::string silence_phone;
  std::vector<std::string> info;  // the information strings
};

/// One row of the diphone table.
struct Row {
  std::string left, right;
  int boundary = 0;            // samples from the diphone's start to the phone boundary
  int periods = 0;             // number of periods
  int64_t first_period = 0;    // its first entry in the period-type table
  int64_t sample_position = 0; // raw kinds: 16-bit samples from the data area's start
  int voiced_periods = 0;      // periods of type 2 or 3
};

/// One diphone as stored.
struct Diphone {
  std::string left, right;
  int sample_rate = 0;
  int period_length = 0;       // P
  int boundary = 0;            // samples from the start to the phone boundary
  std::vector<uint8_t> types;  // per period: 0 or 1 unvoiced, 2 voiced, 3 voiced and last smoothed
  std::vector<int> frame_of_period;  // per period: index of the stored frame it starts at
  std::vector<int16_t> samples;      // the stored frames back to back, P samples each

  int periods() const { return static_cast<int>(types.size()); }
  int frames() const { return period_length > 0 ? static_cast<int>(samples.size()) / period_length : 0; }
  bool voiced(int period) const { return (types.at(static_cast<size_t>(period)) & 2) != 0; }
  /// Length at the voice's own pitch: periods × P samples.
  int length() const { return periods() * period_length; }
  /// The pitch marks at the voice's own pitch: period j's pulse at (j + 1) × P
  /// in render()'s output.
  std::vector<int> marks() const;
  /// The diphone as the synthesizer plays it at the voice's own pitch and
  /// length: every period's two frames (a voiced period's own frame twice)
  /// under a 2P Hann window, overlap-added at spacing P. (periods + 1) × P
  /// samples.
  std::vector<int16_t> render() const;
};

SONTRA_API Facts facts(const Voice& voice);
/// Every row of the table, sorted by left then right name.
SONTRA_API std::vector<Row> diphones(const Voice& voice);
/// Loads one diphone. Throws Error (-63, "FATAL ERROR: no diphone L-R\n")
/// when the voice has none, or the report of a damaged database.
SONTRA_API Diphone diphone(const Voice& voice, std::string_view left, std::string_view right);

}  // namespace sontra::inspect
