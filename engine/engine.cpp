// Creation, parameters and the utterance loop of the engine.
#include "engine/engine.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "database/diphone_index.h"
#include "engine/engine_detail.h"
#include "support/errors.h"

namespace sontra {

DiphoneSlotPtr init_DiphoneSlot() { return std::make_unique<DiphoneSlot>(); }

void clear_DiphoneSlot(DiphoneSlot& slot) {
  slot.diphone = nullptr;
  slot.right_phone = nullptr;
  slot.right_owner.reset();
  slot.left_phone.reset();
}

void close_DiphoneSlot(DiphoneSlotPtr& slot) { slot.reset(); }

int load_DiphoneSlot(const Database& db, DiphoneSlot& slot) {
  const std::string_view left = slot.left_phone ? std::string_view(slot.left_phone->name) : "";
  const std::string_view right = slot.right_phone ? std::string_view(slot.right_phone->name) : "";
  return db.load_Diphone(*slot.diphone, left, right, slot.frames);
}

namespace detail {

const DiphoneRow* find_diphone(const Database& db, std::string_view left, std::string_view right) {
  const int16_t slot = search_DiphoneIndex(db.diphone_index, left, right);
  if (slot < 0) return nullptr;
  return db.diphone_index.slots[static_cast<size_t>(slot)].entry;
}

}  // namespace detail

void set_output(Engine& engine, SampleSink* output) {
  engine.output = output;
  engine.own_output.reset();
}

void set_output(Engine& engine, std::FILE* output, bool little_endian) {
  engine.own_output = std::make_unique<FileSink>(output, little_endian);
  engine.output = engine.own_output.get();
}

EnginePtr init_Engine(Database& database, std::FILE* output, const Edition& edition) {
  auto engine = std::make_unique<Engine>();
  engine->database = &database;
  if (output) set_output(*engine, output);
  engine->edition = &edition;
  set_voice_freq(*engine, static_cast<uint16_t>(database.freq));
  set_volume(*engine, 1.0f);
  set_smoothing(*engine, 1);
  set_no_error(*engine, 0);
  engine->saturated = 0;
  engine->samples_written = 0;
  engine->drift = 0;
  engine->slot_a = init_DiphoneSlot();
  engine->slot_b = init_DiphoneSlot();
  engine->current = engine->slot_a.get();
  engine->next = engine->slot_b.get();
  engine->right_span = 1000;
  return engine;
}

void close_Engine(EnginePtr& engine) {
  if (!engine) return;
  // next's left phone is current's right phone; the slots' owners free each
  // phone once whatever state a run ended in.
  close_DiphoneSlot(engine->slot_a);
  close_DiphoneSlot(engine->slot_b);
  engine.reset();
}

// The Hann window's shape, 1 - cos, for a period length: worked out once per
// thread and length (engines are made per call, and the cosines were most of
// a short call's cost); each value is the very double the window was always
// built from.
const std::vector<double>& window_shape(int32_t two_p) {
  thread_local std::vector<double> shape;
  thread_local int32_t shape_for = -1;
  if (shape_for != two_p) {
    shape.resize(static_cast<size_t>(std::max(two_p, 0)));
    for (int32_t i = 0; i < two_p; ++i) {
      const double angle = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(two_p);
      shape[static_cast<size_t>(i)] = 1.0 - std::cos(angle);
    }
    shape_for = two_p;
  }
  return shape;
}

void build_window(Engine& engine) {
  const int32_t two_p = 2 * engine.database->period_length;
  const double volume = engine.volume;
  const std::vector<double>& shape = window_shape(two_p);
  for (int32_t i = 0; i < two_p; ++i) {
    engine.window[static_cast<size_t>(i)] = static_cast<float>(volume * 0.5 * shape[static_cast<size_t>(i)]);
  }
}

void set_volume(Engine& engine, float ratio) {
  // The window of a new engine is built for the volume 1 already.
  if (engine.window_built && ratio == engine.volume) return;
  engine.volume = ratio;
  build_window(engine);
  engine.window_built = true;
}

float get_volume(const Engine& engine) { return engine.volume; }
void set_smoothing(Engine& engine, int flag) { engine.smoothing = flag; }
int get_smoothing(const Engine& engine) { return engine.smoothing; }
void set_no_error(Engine& engine, int flag) { engine.no_error = flag; }
int get_no_error(const Engine& engine) { return engine.no_error; }

void set_voice_freq(Engine& engine, uint16_t hz) {
  engine.voice_freq = hz;
  engine.voice_ratio = static_cast<float>(hz) / static_cast<float>(engine.database->freq);
}

uint16_t get_voice_freq(const Engine& engine) { return engine.voice_freq; }
void set_phone_source(Engine& engine, PhoneSource* source) { engine.phone_source = source; }

int reset_Engine(Engine& engine) {
  DiphoneSlot& next = *engine.next;
  DiphoneSlot& current = *engine.current;
  clear_DiphoneSlot(next);
  current.right_phone = nullptr;  // it was next's left phone, freed just above
  clear_DiphoneSlot(current);
  const Database& db = *engine.database;
  const DiphoneRow* silence = detail::find_diphone(db, db.silence_phone, db.silence_phone);
  if (!silence) fatal_error(ERR_SILENCE_DIPHONE, "_-_ PANIC with %s!\n", db.silence_phone.c_str());
  next.diphone = silence;
  next.right_owner = make_phone("", 0.0f);
  next.right_phone = next.right_owner.get();
  next.mark_count = 1;
  return 1;
}

int step_Engine(Engine& engine) {
  if (!engine.phone_source) return PHONE_EOF;
  // The first call of a run always yields a phone: the source opens every
  // utterance with a silence.
  next_diphone(engine);
  load_DiphoneSlot(*engine.database, *engine.next);
  for (;;) {
    const int status = next_diphone(engine);
    if (status != 0) {
      // What was loaded during the utterance came from the file as opened.
      check_DatabaseUnchanged(*engine.database);
      return status;
    }
    synth_diphone(engine);
  }
}

void synth_diphone(Engine& engine) {
  const int64_t start = engine.samples_produced;
  place_marks(engine);
  load_DiphoneSlot(*engine.database, *engine.next);
  prepare_join(engine);
  engine.reverse_toggle = 0;
  const int32_t marks = engine.current->mark_count;
  for (engine.mark_index = 1; engine.mark_index <= marks; ++engine.mark_index) {
    add_period(engine, engine.mark_index);
  }
  report_phone_start(engine, start);
}

void report_phone_start(const Engine& engine, int64_t diphone_start) {
  // The right phone begins where the left half ends: the left half's length
  // after drift correction, kept within what the diphone produced, so the
  // phones' spans tile the output whatever the pitch did to the marks.
  const DiphoneSlot& c = *engine.current;
  const int64_t produced = engine.samples_produced - diphone_start;
  int64_t left = c.left_length;
  if (left > produced) left = produced;
  if (left < 0) left = 0;
  if (engine.output && c.right_phone) {
    engine.output->phone_started(c.right_phone->name, diphone_start + left);
  }
}

}  // namespace sontra
