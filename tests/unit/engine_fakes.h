// Small stand-ins for the engine's neighbours: a database whose diphones are
// given as period types and stored frames, a phone source that hands out
// prepared phones and stop codes, and captures of the output and warnings.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "database/database.h"
#include "tests/support/reports.h"
#include "database/diphone_index.h"
#include "engine/engine.h"
#include "phone/phone.h"
#include "support/errors.h"

namespace sontra::testing {

struct FakeDiphone {
  std::string left, right;
  int16_t boundary = 0;
  std::vector<uint8_t> types;    // one per period
  std::vector<int16_t> samples;  // the stored frames, back to back
};

// Periods map onto stored frames as in the database files: a voiced period
// after an unvoiced one starts a frame later, and a last unvoiced period has
// one more frame after it.
class FakeDatabase : public Database {
 public:
  FakeDatabase(int16_t sample_rate, uint8_t period, std::string silence = "_") {
    freq = sample_rate;
    period_length = period;
    silence_phone = std::move(silence);
  }

  void add(FakeDiphone d) { pending_.push_back(std::move(d)); }

  // Builds the index; call once after the last add.
  FakeDatabase& finish() {
    diphone_index = init_DiphoneIndex(static_cast<int16_t>(pending_.size()));
    for (FakeDiphone& d : pending_) {
      DiphoneRow row;
      row.left = d.left;
      row.right = d.right;
      row.boundary = d.boundary;
      row.first_period = static_cast<int32_t>(period_types.size());
      row.nb_period = static_cast<uint8_t>(d.types.size());
      period_types.insert(period_types.end(), d.types.begin(), d.types.end());
      frames_[d.left + "-" + d.right] = d.samples;
      add_DiphoneIndex(diphone_index, std::move(row));
    }
    nb_period = static_cast<int32_t>(period_types.size());
    return *this;
  }

  const DiphoneRow* row(const std::string& left, const std::string& right) const {
    const int16_t s = search_DiphoneIndex(diphone_index, left, right);
    return s < 0 ? nullptr : diphone_index.slots[static_cast<size_t>(s)].entry;
  }

  int load_Diphone(const DiphoneRow& d, std::string_view, std::string_view,
                   DiphoneFrames& slot) const override {
    ++loads;
    slot.frame_of_period[0] = 1;
    int n = 1;
    bool previous_voiced = true;
    for (int k = 1; k <= d.nb_period; ++k) {
      const bool voiced = (period_types[static_cast<size_t>(d.first_period + k - 1)] & 2) != 0;
      if (voiced && !previous_voiced) ++n;
      slot.frame_of_period[static_cast<size_t>(k)] = static_cast<uint8_t>(n);
      ++n;
      previous_voiced = voiced;
    }
    slot.frame_count = static_cast<uint8_t>(previous_voiced ? n - 1 : n);
    const std::vector<int16_t>& frames = frames_.at(d.left + "-" + d.right);
    const size_t count = static_cast<size_t>(slot.frame_count) * period_length;
    for (size_t i = 0; i < count; ++i) slot.samples[i] = i < frames.size() ? frames[i] : int16_t{0};
    return 1;
  }
  void close_Database() override {}

  mutable std::atomic<int> loads{0};  // counted from any thread

 private:
  std::vector<FakeDiphone> pending_;
  std::map<std::string, std::vector<int16_t>> frames_;
};

inline PhonePtr phone(const std::string& name, float duration,
                      std::vector<PitchPoint> points = {}) {
  PhonePtr p = make_phone(name, duration);
  p->points = std::move(points);
  return p;
}

// Hands out phones and stop codes in the order given.
class FakeSource : public PhoneSource {
 public:
  using Item = std::variant<PhonePtr, PhoneStatus>;
  void push(PhonePtr p) { items_.emplace_back(std::move(p)); }
  void push(PhoneStatus status) { items_.emplace_back(status); }
  void reset() override { items_.clear(); }
  void close() override { items_.clear(); }
  PhoneStatus next_phone(PhonePtr& out) override {
    if (items_.empty()) return PHONE_EOF;
    Item item = std::move(items_.front());
    items_.pop_front();
    if (auto* status = std::get_if<PhoneStatus>(&item)) return *status;
    out = std::move(std::get<PhonePtr>(item));
    return PHONE_OK;
  }

 private:
  std::deque<Item> items_;
};

// A memory stream for the engine's output; samples() decodes the big-endian
// samples of a raw output.
class OutputCapture {
 public:
  OutputCapture() : stream_(open_memstream(&buffer_, &size_)) {}
  ~OutputCapture() {
    std::fclose(stream_);
    std::free(buffer_);
  }
  std::FILE* stream() { return stream_; }
  std::vector<int16_t> samples() {
    std::fflush(stream_);
    std::vector<int16_t> result;
    for (size_t i = 0; i + 1 < size_; i += 2) {
      const auto hi = static_cast<uint8_t>(buffer_[i]);
      const auto lo = static_cast<uint8_t>(buffer_[i + 1]);
      result.push_back(static_cast<int16_t>((hi << 8) | lo));
    }
    return result;
  }

 private:
  char* buffer_ = nullptr;
  size_t size_ = 0;
  std::FILE* stream_;
};

// Collects what warning_message prints while it lives.
class WarningCapture {
 public:
  WarningCapture() : file_(std::tmpfile()), previous_(set_error_sink(file_)) {}
  ~WarningCapture() {
    set_error_sink(previous_);
    std::fclose(file_);
  }
  std::string text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string result;
    for (int c; (c = std::fgetc(file_)) != EOF;) result.push_back(static_cast<char>(c));
    return result;
  }

 private:
  std::FILE* file_;
  std::FILE* previous_;
};

using test::expect_fatal;

}  // namespace sontra::testing
