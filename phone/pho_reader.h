// The pho-file phone source: reads phone lines, buffers them until the pitch
// line through them is known, completes it by interpolation, closes every
// utterance with silences and hands the phones over one at a time.
//
// The buffer holds the anchor in slot 0 (the last phone with pitch points of
// the previous batch, or the opening silence: its pitch line ends only once
// the next pitched phone is known), the phones read without pitch points, and
// in the last slot the phone that closed the batch. Phones in the buffer
// belong to the source; next_phone moves each one to the engine.
//
// What an edition may set differently is gathered in PhoLimits and in the
// protected hooks of PhoReader (commands, scaling of the values read, how a
// batch is closed); the settings the commands change may outlive a reader.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "phone/line_reader.h"
#include "phone/pho_line.h"
#include "phone/phone.h"

namespace sontra {

/// Line statuses of read_pho_line; the same values as PHONE_OK, PHONE_EOF and
/// PHONE_FLUSH.
enum PhoLineStatus : int { PHO_PHONE_LINE = 0, PHO_END = 1, PHO_FLUSH_LINE = 2 };

/// The limits of a pho reader.
struct PhoLimits {
  int line_size = 1024;    // a longer line is read in pieces of line_size - 1 characters
  int max_points = 0;      // points a phone may hold (0: no limit); one more is fatal -20
  int warning_slot = 248;  // the phone taking this slot gets the default pitch, warning -21
                           // (0: none)
  int fatal_slot = 0;      // a phone that would take this slot is fatal -21 (0: none)
};

class PhoReader : public PhoneSource {
 public:
  /// 250 slots, and one more: after 247 phones without pitch points the three
  /// closing silences take slots 248 to 250.
  static constexpr int kBufferSlots = 251;

  /// A reader with its own settings, as new_pho_source makes it.
  PhoReader(LineReader& reader, const std::string& silence_name, float default_pitch,
            const char* comment, float time_ratio, float frequency_ratio,
            const PhoLimits& limits = {});
  /// A reader over settings owned by the caller, which outlive it.
  PhoReader(LineReader& reader, PhoSettings& settings, float default_pitch,
            const PhoLimits& limits = {});
  PhoReader(const PhoReader&) = delete;
  PhoReader& operator=(const PhoReader&) = delete;

  void reset() override;
  void close() override;
  PhoneStatus next_phone(PhonePtr& phone) override;

  /// Reads lines, carrying out comments and commands, until a phone line is
  /// in the buffer (PHO_PHONE_LINE), a flush line was read or the input ended.
  int read_pho_line(char* buffer, int size);
  /// Reads phone lines into the buffer until one has pitch points (or a slot
  /// warning gave one pitch), a flush line or the end; returns that status.
  int read_phones();
  /// Gives the phones between the anchor and the last phone their pitch line.
  void interpolate_pitch();
  /// Puts a new phone (name, duration in ms) with its placeholder point after
  /// the last one.
  void append_unpitched_phone(std::string_view name, float duration);
  /// Parses a phone line and appends its phone with its pitch points.
  void add_phone_line(const char* line);

  PhoSettings& settings() { return *settings_; }
  float default_pitch() const { return default_pitch_; }
  int last_index() const { return last_index_; }
  /// The phone in the last slot (the anchor when the buffer is empty).
  Phone& last_phone() { return *phones_[static_cast<std::size_t>(last_index_)]; }
  int read_index() const { return read_index_; }

 protected:
  /// Carries out a command line's command text; line is the whole line.
  virtual void run_command(const char* text, const char* line);
  /// Ends a batch at a flush line or the end of input: three silences, the
  /// last with the default pitch × frequency ratio, then the pitch line.
  /// Returns the status to report.
  virtual int close_batch(int status);
  /// A duration as read becomes the phone's duration (× time ratio).
  virtual float read_duration(float value) const;
  /// A frequency as read becomes the point's frequency (× frequency ratio).
  virtual float read_frequency(float value) const;

  /// append_pitch_point within the point limit.
  void append_point(Phone& phone, float percent, float frequency);
  /// The opening anchor, empty buffer, nothing pending.
  void init_phone_buffer();

 private:
  LineReader* line_reader_;
  PhoSettings own_settings_;
  PhoSettings* settings_;
  float default_pitch_;
  PhoLimits limits_;
  std::array<PhonePtr, kBufferSlots> phones_;
  int last_index_ = 0;
  int read_index_ = 0;
  int pending_status_ = 0;
  int ready_ = 0;
  bool closed_ = false;
  std::vector<char> line_;  // the line buffer, limits_.line_size characters
  PhoneLine parsed_;        // the phone line being read, storage reused
};

/// A source over the line reader (not owned). comment may be null (";").
std::unique_ptr<PhoneSource> new_pho_source(LineReader& reader, const std::string& silence_name,
                                            float default_pitch, const char* comment,
                                            float time_ratio, float frequency_ratio);

}  // namespace sontra
