// Phones into diphones, the sharing of each phone's duration between its two
// diphones, the pitch contour and the placement of output pitch marks.
#include <utility>

#include "engine/engine.h"
#include "engine/engine_detail.h"
#include "engine/numeric.h"
#include "support/errors.h"

namespace sontra {

using detail::add_saturated;
using detail::is_voiced;
using detail::period_type;
using detail::trunc_to_int32;

namespace {

// Whole milliseconds in a number of samples, as the pitch lookup counts them
// (integer divisions). A rate below 1000 Hz has no whole samples per ms; the
// count is then taken as 0 instead of dividing by zero.
int32_t whole_ms(int32_t samples, int32_t sample_rate) {
  const int32_t per_ms = sample_rate / 1000;
  return per_ms == 0 ? 0 : samples / per_ms;
}

// The two names a report gives for the current diphone: the database row's,
// or, in the earlier edition, the phones' as the pho file gave them.
std::pair<const char*, const char*> report_names(const Engine& engine, const DiphoneSlot& slot) {
  if (engine.edition->reports_slot_phones) {
    return {slot.left_phone ? slot.left_phone->name.c_str() : "",
            slot.right_phone ? slot.right_phone->name.c_str() : ""};
  }
  return {slot.diphone->left.c_str(), slot.diphone->right.c_str()};
}

}  // namespace

int next_diphone(Engine& engine) {
  PhonePtr phone;
  const PhoneStatus status = engine.phone_source->next_phone(phone);
  if (status != PHONE_OK) return status;
  if (engine.edition->engine_scales_phones) scale_phone(*phone, engine.voice_ratio);

  // The current diphone has been synthesized: its left phone is done with.
  engine.current->left_phone.reset();
  std::swap(engine.current, engine.next);
  DiphoneSlot& current = *engine.current;
  DiphoneSlot& next = *engine.next;
  next.right_owner = std::move(phone);
  next.right_phone = next.right_owner.get();
  next.left_phone = std::move(current.right_owner);  // current.right_phone still refers to it

  // The left name comes from the row in use, so after a replacement by the
  // silence diphone the search goes on from the silence.
  const Database& db = *engine.database;
  const char* left = current.diphone->right.c_str();
  const char* right = next.right_phone->name.c_str();
  const DiphoneRow* row = detail::find_diphone(db, left, right);
  if (!row) {
    if (engine.no_error) {
      row = detail::find_diphone(db, db.silence_phone, db.silence_phone);
      warning_message(ERR_UNKNOWN_DIPHONE, "Warning: %s-%s unkown, replaced with _-_\n", left, right);
    }
    if (!row) {
      fatal_error(ERR_UNKNOWN_DIPHONE, "Fatal error: Unkown recovery for %s-%s segment\n", left,
                  right);
    }
  }
  next.diphone = row;

  // The shared phone's samples go to the two halves in proportion to the
  // database's right half before and left half after; together they make
  // trunc(D × SR / 1000).
  const int32_t p = db.period_length;
  const float sr = static_cast<float>(db.freq);
  const float duration = next.left_phone ? next.left_phone->duration : 0.0f;
  const int32_t right_half = current.diphone->nb_period * p - current.diphone->boundary;
  const int32_t halves = right_half + next.diphone->boundary;
  if (halves == 0) {
    // Neither half has database samples: nothing to share in proportion, so
    // the whole phone goes to the left half of the next diphone.
    current.right_length = 0;
  } else {
    current.right_length = trunc_to_int32(duration * static_cast<float>(right_half) * sr / 1000.0f /
                                          static_cast<float>(halves));
  }
  next.left_length =
      trunc_to_int32(duration * sr / 1000.0f - static_cast<float>(current.right_length));
  return 0;
}

int32_t period_at(const Engine& engine, const DiphoneSlot& slot, int32_t pos) {
  const Database& db = *engine.database;
  const int32_t sample_rate = db.freq;
  const float sr = static_cast<float>(sample_rate);
  const bool float_rule = engine.edition->float_period_at;
  const float t = float_rule ? static_cast<float>(pos) / (sr / 1000.0f)
                             : static_cast<float>(pos) * 1000.0f / sr;
  const float a = static_cast<float>(whole_ms(slot.left_length, sample_rate));

  const Phone* phone = nullptr;
  float x = 0.0f;
  float f = 0.0f;
  bool found = false;
  if (pos < slot.left_length) {
    phone = slot.left_phone.get();
    if (phone) {
      x = t + phone->duration - a;
      if (x >= phone->duration) {
        if (!phone->points.empty()) f = phone->points.back().frequency;
        found = true;
      }
    }
  } else {
    phone = slot.right_phone;
    x = t - a;
  }

  if (!found && phone && !phone->points.empty()) {
    if (x < 0.0f) x = 0.0f;
    const std::vector<PitchPoint>& points = phone->points;
    size_t j = 0;
    while (j < points.size() && !(points[j].position > x)) ++j;
    if (j == points.size()) {
      f = points.back().frequency;
    } else if (j == 0) {
      // x lies before the first point (possible once drift correction has
      // moved it off 0): hold the first point's pitch.
      f = points[0].frequency;
    } else {
      const PitchPoint& p0 = points[j - 1];
      const PitchPoint& p1 = points[j];
      f = p0.frequency + (p1.frequency - p0.frequency) / (p1.position - p0.position) * (x - p0.position);
    }
  }

  // No usable frequency (the 0 Hz placeholder of a closing silence, a phone
  // without points, NaN): the database's own period. A negative pitch is kept
  // and ends the diphone with the pitch panic.
  if (f == 0.0f || f != f) return db.period_length;
  if (float_rule) return trunc_to_int32((1.0f / f) * sr);
  return trunc_to_int32(sr / f);
}

void place_marks(Engine& engine) {
  const Database& db = *engine.database;
  DiphoneSlot& c = *engine.current;
  const DiphoneRow& row = *c.diphone;
  const int32_t p = db.period_length;
  const int32_t sample_rate = db.freq;
  const int32_t h = row.boundary;
  const int32_t n = row.nb_period;
  const int32_t length = n * p;

  // Start of the diphone inside its left phone, in ms.
  Phone* lp = c.left_phone.get();
  const float lp_duration = lp ? lp->duration : 0.0f;
  const int32_t t = trunc_to_int32(lp_duration - static_cast<float>(whole_ms(c.left_length, sample_rate)));

  // Drift correction: the left half absorbs what earlier diphones gained or
  // lost, and the left phone's pitch points after t stretch with it.
  const int32_t b = c.left_length;
  if (b > 0) {
    c.left_length = add_saturated(b, engine.drift);
    if (lp) {
      const float tf = static_cast<float>(t);
      const float new_left = static_cast<float>(c.left_length);
      const float old_left = static_cast<float>(b);
      for (PitchPoint& point : lp->points) {
        if (point.position > tf) point.position = tf + (point.position - tf) * new_left / old_left;
      }
    }
  }

  // Piecewise-linear map of the database time axis onto the output.
  const float r_left = static_cast<float>(c.left_length) / static_cast<float>(h);
  float r_right = 0.0f;
  float b_right = 0.0f;
  if (length != h) {
    r_right = static_cast<float>(c.right_length) / static_cast<float>(length - h);
    b_right = static_cast<float>(c.left_length) - r_right * static_cast<float>(h);
  }

  engine.mark_period[0] = 1;
  engine.mark_position[0] = 0;
  int32_t pos = is_voiced(period_type(db, row, 1)) ? period_at(engine, c, 0) : p;
  int32_t i = 1;
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t e = k * p;
    const int32_t limit = e <= h ? trunc_to_int32(static_cast<float>(e) * r_left)
                                 : trunc_to_int32(static_cast<float>(e) * r_right + b_right);
    const bool voiced = is_voiced(period_type(db, row, k));
    while (pos <= limit) {
      engine.mark_period[static_cast<size_t>(i)] = k;
      engine.mark_position[static_cast<size_t>(i)] = pos;
      pos = add_saturated(pos, voiced ? period_at(engine, c, pos) : p);
      ++i;
      if (i > kLastMark) {
        const auto names = report_names(engine, c);
        fatal_error(ERR_CONCAT, "%s-%s Concat : PANIC, check your pitch :-)\n", names.first,
                    names.second);
      }
    }
  }
  engine.mark_period[static_cast<size_t>(i)] = 0;
  c.mark_count = i - 1;
  // What this diphone missed of its target length is carried into the next one.
  const int64_t target = static_cast<int64_t>(b) + c.right_length;
  engine.drift = add_saturated(engine.drift,
                               target - engine.mark_position[static_cast<size_t>(c.mark_count)]);
}

}  // namespace sontra
