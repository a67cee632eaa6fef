// Looking inside a voice (sontra/inspect.hpp).
#include <sontra/inspect.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <set>

#include "api/voice_impl.h"
#include "database/diphone_frames.h"

namespace sontra {

// Reads the database inside an open voice and gives it out as plain values: summary facts, a
// sorted list of diphones, or one diphone with its frames. InspectAccess reaches the database,
// which belongs to the voice. The facts and the list walk the occupied index slots through
// rows_of, while a single diphone is looked up and loaded. The Diphone returned holds its own
// copies, so its marks and rendering need no voice.
struct InspectAccess {
  static const Database& database(const Voice& voice) { return *voice.impl_->database; }
};

namespace inspect {
namespace {

// The pointers are into the index and last only as long as the database.
std::vector<const DiphoneRow*> rows_of(const Database& db) {
  std::vector<const DiphoneRow*> rows;
  for (const IndexSlot& slot : db.diphone_index.slots)
    if (slot.state == IndexSlot::kOccupied && slot.entry) rows.push_back(slot.entry);
  // Sorted by left and then right phone, so the result does not depend on slot order: a-b, a-c,
  // b-a.
  std::sort(rows.begin(), rows.end(), [](const DiphoneRow* a, const DiphoneRow* b) {
    return a->left != b->left ? a->left < b->left : a->right < b->right;
  });
  return rows;
}

// A period outside the table has type 0, so no flag is set for it.
uint8_t type_of(const Database& db, int64_t period) {
  if (period < 0 || period >= static_cast<int64_t>(db.period_types.size())) return 0;
  return db.period_types[static_cast<size_t>(period)];
}

}  // namespace

std::vector<int> Diphone::marks() const {
  std::vector<int> out;
  // These are the peaks of the windows in render: with a period length of 100, three periods give
  // 100, 200 and 300.
  for (int j = 0; j < periods(); ++j) out.push_back((j + 1) * period_length);
  return out;
}

// Overlap-add: each period lays a window of 2p samples at j * p, so n periods fill (n + 1) * p
// samples. Three periods of 100 give 400.
std::vector<int16_t> Diphone::render() const {
  const int p = period_length;
  if (p <= 0) return {};
  const int n = periods();
  std::vector<float> out(static_cast<size_t>((n + 1) * p), 0.0f);
  const int stored = frames();
  for (int j = 0; j < n; ++j) {
    const int f = frame_of_period[static_cast<size_t>(j)];
    for (int k = 0; k < 2 * p; ++k) {
      // Voiced: the frame twice; unvoiced: the frame and the next one.
      const int frame = voiced(j) ? f : f + k / p;
      // A missing frame, or the one after the last, adds silence.
      if (frame < 0 || frame >= stored) continue;
      // Rises from 0 at k = 0 to 1 at k = p and falls again. Overlapping windows add up to 1: with
      // p = 100, k = 25 weighs about 0.146 and k = 125 about 0.854.
      const float w = 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * static_cast<float>(k) / static_cast<float>(p));
      out[static_cast<size_t>(j * p + k)] += w * samples[static_cast<size_t>(frame * p + k % p)];
    }
  }
  std::vector<int16_t> result(out.size());
  // Clamped before the cast, as overlapping sums may leave the 16-bit range.
  for (size_t i = 0; i < out.size(); ++i)
    result[i] = static_cast<int16_t>(std::lround(std::clamp(out[i], -32768.0f, 32767.0f)));
  return result;
}

Facts facts(const Voice& voice) {
  const Database& db = InspectAccess::database(voice);
  Facts f;
  f.version = std::string(db.version.data());
  f.kind = db.kind;
  f.sample_rate = db.freq;
  f.period_length = db.period_length;
  f.periods = db.nb_period;
  f.data_size = db.data_size;
  f.file_size = db.file_size;
  f.silence_phone = db.silence_phone;
  f.info = voice.info();
  const auto rows = rows_of(db);
  f.rows = static_cast<int>(rows.size());
  // Rows that share sample position and first period count once: (0,0), (0,0), (960,8) are three
  // rows but two distinct ones.
  std::set<std::pair<int64_t, int64_t>> data;
  std::set<std::string> phones;
  for (const DiphoneRow* r : rows) {
    data.insert({r->sample_pos, r->first_period});
    phones.insert(r->left);
    phones.insert(r->right);
  }
  f.distinct_rows = static_cast<int>(data.size());
  f.phones = static_cast<int>(phones.size());
  return f;
}

std::vector<Row> diphones(const Voice& voice) {
  const Database& db = InspectAccess::database(voice);
  std::vector<Row> out;
  for (const DiphoneRow* r : rows_of(db)) {
    Row row;
    row.left = r->left;
    row.right = r->right;
    row.boundary = r->boundary;
    row.periods = r->nb_period;
    row.first_period = r->first_period;
    row.sample_position = r->sample_pos;
    // Bit 2 of the type marks a voiced period, so types 0, 2, 3, 1 count two. The sum is widened
    // to 64 bits before adding.
    for (int k = 0; k < r->nb_period; ++k)
      if (type_of(db, int64_t{r->first_period} + k) & 2) ++row.voiced_periods;
    out.push_back(std::move(row));
  }
  return out;
}

Diphone diphone(const Voice& voice, std::string_view left, std::string_view right) {
  const Database& db = InspectAccess::database(voice);
  return api::translating_errors([&] {
    const DiphoneRow* row = find_DiphoneRow(db.diphone_index, left, right);
    if (row == nullptr)
      throw Error(ERR_UNKNOWN_DIPHONE,
                  "FATAL ERROR: no diphone " + std::string(left) + "-" + std::string(right) + "\n");
    auto frames = std::make_unique<DiphoneFrames>();
    db.load_Diphone(*row, left, right, *frames);
    Diphone d;
    d.left = row->left;
    d.right = row->right;
    d.sample_rate = db.freq;
    d.period_length = db.period_length;
    d.boundary = row->boundary;
    for (int k = 0; k < row->nb_period; ++k) {
      d.types.push_back(type_of(db, int64_t{row->first_period} + k));
      d.frame_of_period.push_back(frames->frame_of_period[static_cast<size_t>(k) + 1] - 1);  // 1-based from entry 1
    }
    // Limited to what the buffer holds, so the copy cannot run past its end.
    const size_t count = std::min<size_t>(static_cast<size_t>(frames->frame_count) * db.period_length,
                                          frames->samples.size());
    d.samples.assign(frames->samples.begin(), frames->samples.begin() + static_cast<std::ptrdiff_t>(count));
    return d;
  });
}

}  // namespace inspect
}  // namespace sontra
