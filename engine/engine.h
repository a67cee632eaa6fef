// The synthesis engine: turns phones from a PhoneSource into 16-bit samples
// with one open Database, by pitch-synchronous overlap-add of diphone periods.
//
// The engine owns its two DiphoneSlot records and every Phone handed to it;
// the database, the phone source and the sample sink belong to the caller.
// All working storage is allocated at creation: synthesis allocates nothing
// but the phones that flow through it, and hands its samples to the sink in
// blocks of at most two periods as soon as they are made, telling it where
// each phone's samples begin.
//
// Engine time is counted in output samples at the database's rate; pitch
// points are in ms and Hz. Float arithmetic is 32-bit and evaluated in the
// order written throughout, so the output is reproducible to the bit.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "audio/audio.h"
#include "database/database.h"
#include "engine/diphone_slot.h"
#include "phone/phone.h"
#include "support/edition.h"

namespace sontra {

inline constexpr int kLastMark = 1999;   // highest mark index; reaching it is fatal

/// What add_period added to the accumulator at one output position (see
/// Engine::ola_log).
struct OlaContribution {
  int32_t position;  // in samples since samples_produced was 0
  float value;
};

/// The overlap-add accumulator: the kWindowEntries values from the last
/// emitted sample on, of which the engine uses the first 2P (the others stay
/// 0). They lie at an offset of a longer buffer whose values after them are
/// all 0, so that moving on past the emitted samples changes the offset and
/// moves nothing; near the buffer's end they are moved back to its start.
class Accumulator {
 public:
  static constexpr int32_t kEntries = 16 * kWindowEntries;

  float* data() { return buffer_.data() + start_; }
  const float* data() const { return buffer_.data() + start_; }
  float& operator[](size_t i) { return data()[i]; }
  const float& operator[](size_t i) const { return data()[i]; }
  float* begin() { return data(); }
  float* end() { return data() + kWindowEntries; }
  const float* begin() const { return data(); }
  const float* end() const { return data() + kWindowEntries; }
  void fill(float value) { std::fill(begin(), end(), value); }
  /// The values, as an array.
  std::array<float, kWindowEntries> values() const {
    std::array<float, kWindowEntries> v;
    std::copy(begin(), end(), v.begin());
    return v;
  }
  Accumulator& operator=(const std::array<float, kWindowEntries>& values) {
    std::copy(values.begin(), values.end(), begin());
    return *this;
  }
  /// Drops the first e values (0 < e <= kWindowEntries): those after them
  /// move to the front, and e zeros come in at the end.
  void advance(int32_t e) {
    if (start_ + e + kWindowEntries <= kEntries) {
      start_ += e;
      return;
    }
    const int32_t written = start_ + kWindowEntries;  // nothing after it is written
    std::copy(buffer_.begin() + start_ + e, buffer_.begin() + written, buffer_.begin());
    std::fill(buffer_.begin() + (kWindowEntries - e), buffer_.begin() + written, 0.0f);
    start_ = 0;
  }

 private:
  std::array<float, kEntries> buffer_{};
  int32_t start_ = 0;
};

struct Engine {
  Database* database = nullptr;
  PhoneSource* phone_source = nullptr;
  SampleSink* output = nullptr;           // where the samples go
  std::unique_ptr<FileSink> own_output;   // the sink made by set_output for a stream
  DiphoneSlotPtr slot_a, slot_b;
  DiphoneSlot* current = nullptr;         // the diphone being synthesized
  DiphoneSlot* next = nullptr;            // the diphone after it; always the other slot
  int32_t drift = 0;                      // target minus realised length, in samples
  int32_t samples_written = 0;            // what the sink took, since creation (wraps)
  int64_t samples_produced = 0;           // the same count without wrapping
  std::array<int32_t, kMarkEntries> mark_period{};    // 1-based period per mark; [0] = 1
  std::array<int32_t, kMarkEntries> mark_position{};  // samples from the diphone start; [0] = 0
  int32_t left_span = 0;                  // smoothed marks at the start of current
  int32_t right_span = 1000;              // smoothed marks at its end
  int32_t saturated = 0;
  Accumulator ola;                             // signal from the last emitted sample on
  std::array<int16_t, kWindowEntries> out{};
  std::array<float, kWindowEntries> window{};  // Hann window of 2P entries × volume
  float volume = 1.0f;
  bool window_built = false;                   // window holds the Hann window × volume
  int32_t reverse_toggle = 0;
  int32_t mark_index = 0;
  int32_t smoothing = 1;
  int32_t no_error = 0;
  uint16_t voice_freq = 0;
  float voice_ratio = 1.0f;
  const Edition* edition = &kEdition301;
  /// When set, every value add_period adds at an output position below 2P
  /// (counted by samples_produced) is noted there, in the order added: what
  /// the samples of a run's start are made of, so that they can be summed
  /// again onto another accumulator. The programs never set it.
  std::vector<OlaContribution>* ola_log = nullptr;
};

using EnginePtr = std::unique_ptr<Engine>;

/// A new engine on the database, writing big-endian samples to the stream
/// (see set_output); with a null stream, the output is set later. The
/// database and the output must outlive the engine.
EnginePtr init_Engine(Database& database, std::FILE* output,
                      const Edition& edition = kEdition301);
/// The samples go to the sink from now on.
void set_output(Engine& engine, SampleSink* output);
/// The samples go to the stream from now on, in the given byte order,
/// through a sink the engine owns.
void set_output(Engine& engine, std::FILE* output, bool little_endian = false);
/// Releases the engine and the phones it still holds; samples still in the
/// accumulator are not emitted.
void close_Engine(EnginePtr& engine);

/// Volume ratio; rebuilds the window, which is how the volume reaches every sample.
void set_volume(Engine& engine, float ratio);
float get_volume(const Engine& engine);
void set_smoothing(Engine& engine, int flag);
int get_smoothing(const Engine& engine);
void set_no_error(Engine& engine, int flag);
int get_no_error(const Engine& engine);
/// Voice frequency in Hz: the output's declared rate. Phones are rescaled by
/// hz / freq so that, played at that rate, durations and pitch are kept.
void set_voice_freq(Engine& engine, uint16_t hz);
uint16_t get_voice_freq(const Engine& engine);
void set_phone_source(Engine& engine, PhoneSource* source);

/// Begins an utterance; returns 1. Fatal -43 when the database has no
/// silence diphone.
int reset_Engine(Engine& engine);
/// Synthesizes until the phone source stops: PHONE_EOF or PHONE_FLUSH.
int step_Engine(Engine& engine);

// The steps of a synthesis run. The driver needs only the functions above;
// the steps are exposed so that each can be checked on its own.

/// Hann window of period 2P scaled by the volume, computed in double.
void build_window(Engine& engine);
/// Takes the next phone and forms the next diphone in `next`: 0, or the
/// source's stop code with nothing changed.
int next_diphone(Engine& engine);
/// Synthesizes `current` and loads `next`.
void synth_diphone(Engine& engine);
/// Tells the sink where `current`'s right phone begins, once `current`,
/// whose first sample was number diphone_start, has been synthesized.
void report_phone_start(const Engine& engine, int64_t diphone_start);
/// Places the output pitch marks of `current` and updates the drift.
void place_marks(Engine& engine);
/// Local pitch period, in samples, at output position pos of the slot.
int32_t period_at(const Engine& engine, const DiphoneSlot& slot, int32_t pos);
/// Join difference into `next` and the smoothing spans of `current`.
void prepare_join(Engine& engine);
/// The smoothing spans of `current` (left_span) and of the join after it
/// (right_span): the part of prepare_join that needs only the period types.
void update_spans(Engine& engine);
/// Emits the samples up to mark i of `current`, then adds its period.
void add_period(Engine& engine, int32_t i);
/// Clips and writes e accumulated samples, then z samples of silence.
void emit_samples(Engine& engine, int32_t e, int32_t z);

}  // namespace sontra
