// The earlier edition, 2.06a: the same program with a handful of policy
// points of its own.
//
// Database: one kind (raw samples, kind byte 1), the table layout chosen by
// the version alone, the kind tested only after the whole file has been read,
// names hashed as unsigned bytes, voicing told by the type's value, and its
// own wording for the -30, -31 and -80 reports.
//
// Pho input: one reading state for the whole run (ratios, voice frequency,
// comment and flush strings, no-error flag and silence name stay as the
// commands leave them, from one pho file to the next), a 200-character line
// buffer, at most 20 pitch points a phone, a fatal error instead of the
// warning for a buffer full of phones without pitch, the L, RENAME and E
// commands, a fatal error for any other command, one closing silence per
// utterance, a fresh opening silence at every utterance start, the voice
// ratio applied while a phone line is read, and an end of standard input
// that closes nothing.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "database/database.h"
#include "driver/run.h"
#include "engine/engine.h"
#include "phone/line_reader.h"
#include "phone/pho_reader.h"

namespace sontra {

/// How the earlier edition reads a database.
DatabaseRules database_rules206();

/// Opens a database the earlier edition's way: header (version limit
/// "2.06a"), the diphone table in the layout its version gives, the period
/// types, the information strings, and only then the kind byte test (-60 for
/// anything but 1). Versions below "2.02" warn (-80) before the table is read.
DatabasePtr open_Database206(const std::string& path);

/// The limits of the earlier edition's pho reader.
inline constexpr PhoLimits kPhoLimits206{200, 20, 0, 250};

/// The pho reading state of a whole run, and the maker of each pho file's
/// phone source. The database and the engine belong to the caller and must
/// outlive it.
class PhoRun206 final : public PhoSources {
 public:
  /// time_ratio and frequency_ratio are the -t and -f values; comment the -c
  /// string or null. The default pitch is freq / period_length × the -f ratio.
  PhoRun206(Database& database, Engine& engine, const char* comment, float time_ratio,
            float frequency_ratio);
  PhoRun206(const PhoRun206&) = delete;
  PhoRun206& operator=(const PhoRun206&) = delete;

  /// The phone source of one pho file read through reader; standard_input
  /// tells that its end closes nothing.
  std::unique_ptr<PhoneSource> new_pho_source(LineReader& reader, bool standard_input) override;

  /// RENAME: every diphone half named from is called to, from the next search
  /// on; the silence name follows when it is from.
  void rename_phone(std::string_view from, std::string_view to);
  /// After a RENAME: the index rebuilt and the engine's two diphones found
  /// again by their names. Nothing when no name has changed.
  void refresh_index();
  /// A RENAME read just before a stop code takes effect at the silence search.
  void before_utterance() override { refresh_index(); }

  PhoSettings& settings() { return settings_; }
  Database& database() { return database_; }
  Engine& engine() { return engine_; }
  /// Pitch of every opening silence: freq / period_length × the -f ratio.
  float default_pitch() const { return default_pitch_; }
  /// Pitch written on the closing silence's line, before the ratios in force
  /// apply to it as to any line read: freq / period_length.
  float closing_pitch() const { return closing_pitch_; }

 private:
  Database& database_;
  Engine& engine_;
  PhoSettings settings_;
  float closing_pitch_;
  float default_pitch_;
};

/// The driver's maker of the run's reading state: a PhoRun206 on the run's
/// database and engine, with its -c, -t and -f values.
std::unique_ptr<PhoSources> run_pho_sources206(const RunState& run);

/// The earlier edition's pho-file phone source.
class PhoReader206 final : public PhoReader {
 public:
  PhoReader206(LineReader& reader, PhoRun206& run, bool standard_input);

  /// As the current edition's, except that the first call after a stop code
  /// starts the utterance from a fresh opening silence, and that a RENAME
  /// read during the call takes effect before it returns.
  PhoneStatus next_phone(PhonePtr& phone) override;

 protected:
  /// T, F, L, RENAME, FLUSH and E, tried in that order; anything else is fatal.
  void run_command(const char* text, const char* line) override;
  /// One silence, as the phone line "<silence> 0 0 <closing pitch>" would
  /// give it (built directly, whatever the silence name), so its pitch is
  /// freq / period_length × frequency ratio / voice ratio with the ratios in
  /// force; at the end of standard input nothing at all.
  int close_batch(int status) override;
  /// × time ratio × voice ratio.
  float read_duration(float value) const override;
  /// × (frequency ratio / voice ratio).
  float read_frequency(float value) const override;

 private:
  PhoRun206& run_;
  bool standard_input_;
  bool restart_ = false;  // a stop code was reported: the next call opens an utterance
};

/// " L = %i": the integer in decimal, octal (leading 0) or hexadecimal
/// (leading 0x), as the C library's "%i" reads it. True when it was read.
bool read_integer_command(const char* text, std::string_view letter, long& value);
/// " RENAME %s %s": true when both names were read and each fits the
/// command's 111-character name buffers.
bool read_rename_command(const char* text, std::string_view& from, std::string_view& to);
/// " E = %s": true when a word was read.
bool read_word_command(const char* text, std::string_view letter, std::string_view& word);

/// The earlier edition's command line, as the sontra206 program hands it to
/// the driver.
extern const DriverPolicy kDriver206;

/// Longest name the RENAME command takes.
inline constexpr std::size_t kMaxRenameName = 111;

}  // namespace sontra
