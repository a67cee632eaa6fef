// The synthesis engine: turns phones from a PhoneSource into 16-bit samples
// with one open Database, by pitch-synchronous overlap-add of diphone periods.
//
// The engine owns its two DiphoneSlot records and every Phone handed to it;
// the database, the phone source and the output stream belong to the caller.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "database/database.h"
#include "engine/diphone_slot.h"
#include "phone/phone.h"
#include "support/edition.h"

namespace sontra {

struct Engine {
  Database* database = nullptr;
  PhoneSource* phone_source = nullptr;
  std::FILE* output = nullptr;            // where write_samples sends the blocks
  std::unique_ptr<DiphoneSlot> slot_a, slot_b;
  DiphoneSlot* current = nullptr;
  DiphoneSlot* next = nullptr;
  int32_t drift = 0;
  int32_t samples_written = 0;
  std::array<int32_t, kMarkEntries> mark_period{};
  std::array<int32_t, kMarkEntries> mark_position{};
  int32_t left_span = 0;
  int32_t right_span = 1000;
  int32_t saturated = 0;
  std::array<float, kWindowEntries> ola{};
  std::array<int16_t, kWindowEntries> out{};
  std::array<float, kWindowEntries> window{};
  float volume = 1.0f;
  int32_t reverse_toggle = 0;
  int32_t mark_index = 0;
  int32_t smoothing = 1;
  int32_t no_error = 0;
  uint16_t voice_freq = 0;
  float voice_ratio = 1.0f;
  const Edition* edition = &kEdition301;
};

using EnginePtr = std::unique_ptr<Engine>;

/// A new engine on the database, writing its samples to output.
EnginePtr init_Engine(Database& database, std::FILE* output,
                      const Edition& edition = kEdition301);
/// Releases the engine and the phones it still holds; samples still in the
/// accumulator are not emitted.
void close_Engine(EnginePtr& engine);

void set_volume(Engine& engine, float ratio);
float get_volume(const Engine& engine);
void set_smoothing(Engine& engine, int flag);
int get_smoothing(const Engine& engine);
void set_no_error(Engine& engine, int flag);
int get_no_error(const Engine& engine);
void set_voice_freq(Engine& engine, uint16_t hz);
uint16_t get_voice_freq(const Engine& engine);
void set_phone_source(Engine& engine, PhoneSource* source);

/// Begins an utterance; returns 1.
int reset_Engine(Engine& engine);
/// Synthesizes until the phone source stops: PHONE_EOF or PHONE_FLUSH.
int step_Engine(Engine& engine);

}  // namespace sontra
