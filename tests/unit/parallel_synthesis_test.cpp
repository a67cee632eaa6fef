// Utterances made on threads and handed on in order give what one engine run
// gives, event for event (blocks with their samples, phone starts, warnings,
// utterance ends, the error), on random runs over small databases built to
// reach every case the threads cannot make alone: an opening phone long
// enough for the first diphone to have marks and so to read the join state
// the utterance before left (voiced silence), clipped samples at the
// utterances' edges, utterances shorter than two periods, an unknown diphone,
// a diphone that cannot be read.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "api/parallel_synthesis.h"
#include "engine_fakes.h"

namespace sontra {
namespace {

using testing::FakeDatabase;
using testing::FakeSource;
using testing::phone;

// Everything the engine hands on, in order, as text. Lent samples are kept
// with their keepers and written out only at the end (the samples must stay
// where they were, whatever the workers make meanwhile).
class Log final : public api::LendingSink, public WarningListener {
 public:
  Log() : previous_(set_warning_listener(this)) {}
  ~Log() override { set_warning_listener(previous_); }
  int write_samples(int16_t* samples, int count) override {
    text += block(samples, count);
    return count;
  }
  void write_lent(const int16_t* samples, int count, const std::shared_ptr<const void>& keeper) override {
    if (!keeper) {
      text += "lent without a keeper\n";
      return;
    }
    lent_.push_back(Lent{samples, count, keeper, text.size()});
  }
  // The log with the lent blocks in their places.
  std::string all() const {
    std::string out;
    size_t from = 0;
    for (const Lent& l : lent_) {
      out += text.substr(from, l.at - from) + block(l.samples, l.count);
      from = l.at;
    }
    return out + text.substr(from);
  }
  void phone_started(std::string_view name, int64_t start) override {
    text += "P " + std::string(name) + " " + std::to_string(start) + "\n";
  }
  void warning(int, std::string_view message) override { text += "W " + std::string(message) + "\n"; }
  std::string text;

 private:
  struct Lent {
    const int16_t* samples;
    int count;
    std::shared_ptr<const void> keeper;
    size_t at;  // where in text
  };
  static std::string block(const int16_t* samples, int count) {
    std::string b = "B";
    for (int i = 0; i < count; ++i) b += " " + std::to_string(samples[i]);
    return b + "\n";
  }
  std::vector<Lent> lent_;
  WarningListener* previous_;
};

struct Scenario {
  int period = 4;
  bool voiced_silence = false;
  int level = 8000;        // sample amplitude
  bool long_opening = false;
  bool unknown = false;    // one phone without diphones
  bool failing_load = false;  // the diphone b-a cannot be read
};

// A database whose diphone b-a cannot be read: only making the samples meets
// that, not placing the marks.
class Database final : public FakeDatabase {
 public:
  Database(const Scenario& s) : FakeDatabase(8000, static_cast<uint8_t>(s.period)), failing_(s.failing_load) {}
  int load_Diphone(const DiphoneRow& d, std::string_view left, std::string_view right,
                   DiphoneFrames& frames) const override {
    if (failing_ && d.left == "b" && d.right == "a") fatal_error(ERR_READING_PHONE, "PANIC when reading phone b-a\n");
    return FakeDatabase::load_Diphone(d, left, right, frames);
  }

 private:
  bool failing_;
};

void build(FakeDatabase& db, const Scenario& s, std::mt19937& random) {
  const char* names[] = {"_", "a", "b"};
  for (const char* left : names) {
    for (const char* right : names) {
      testing::FakeDiphone d;
      d.left = left;
      d.right = right;
      const int periods = 2 + static_cast<int>(random() % 3);
      const bool silence = d.left == "_" && d.right == "_";
      for (int k = 0; k < periods; ++k) {
        const uint8_t types[] = {0, 2, 2, 3};
        d.types.push_back(silence ? (s.voiced_silence ? 2 : 0) : types[random() % 4]);
      }
      d.boundary = static_cast<int16_t>(s.period * (1 + static_cast<int>(random() % static_cast<unsigned>(periods - 1))));
      for (int i = 0; i < (periods + 2) * s.period; ++i)
        d.samples.push_back(static_cast<int16_t>(static_cast<int>(random() % static_cast<unsigned>(2 * s.level + 1)) - s.level));
      db.add(std::move(d));
    }
  }
  db.finish();
}

// The phones of the utterances, as a pho source gives them: an opening
// silence, the phones, two closing silences of 0 ms; the stop code.
void fill(FakeSource& source, const Scenario& s, int utterances, unsigned seed) {
  std::mt19937 random(seed);
  auto pitch = [&] { return std::vector<PitchPoint>{{0.0f, 500.0f + static_cast<float>(random() % 2500)}}; };
  for (int u = 0; u < utterances; ++u) {
    const float opening = s.long_opening && random() % 2 ? static_cast<float>(random() % 8) : 0.0f;
    source.push(phone("_", opening, pitch()));
    const int phones = static_cast<int>(random() % 6);
    for (int p = 0; p < phones; ++p) {
      const char* name = s.unknown && u == utterances / 2 && p == 2 ? "c" : (random() % 3 == 0 ? "_" : (random() % 2 ? "a" : "b"));
      source.push(phone(name, static_cast<float>(random() % 7), pitch()));
    }
    source.push(phone("_", 0.0f, {{0.0f, 0.0f}}));
    source.push(phone("_", 0.0f, {{0.0f, 0.0f}}));
    source.push(u + 1 == utterances ? PHONE_EOF : PHONE_FLUSH);
  }
}

// A scenario's database and phones, and an engine reading them into a log.
struct Setup {
  Setup(const Scenario& s, unsigned seed, int utterances) : db(s) {
    std::mt19937 random(seed);
    build(db, s, random);
    fill(source, s, utterances, seed);
    engine = init_Engine(db, nullptr);
    set_output(*engine, &log);
    set_phone_source(*engine, &source);
  }
  // One utterance made by the engine itself.
  void utterance() {
    reset_Engine(*engine);
    step_Engine(*engine);
    log.text += "U\n";
  }
  // The log of the run, ended by its fatal error if it met one.
  template <class F>
  std::string run(F&& f) {
    try {
      f();
    } catch (const FatalError& e) {
      log.text += "E " + e.text;
    }
    return log.all();
  }
  Database db;
  FakeSource source;
  Log log;
  EnginePtr engine;
};

std::string one_engine(const Scenario& s, unsigned seed, int utterances) {
  Setup setup(s, seed, utterances);
  return setup.run([&] {
    for (int u = 0; u < utterances; ++u) setup.utterance();
  });
}

// The utterances taken `batch` at a time (the marks of a batch's later ones
// placed while those before are handed on).
std::string threaded(const Scenario& s, unsigned seed, int utterances, int threads, int batch) {
  Setup setup(s, seed, utterances);
  api::SynthesisPool pool(setup.db, threads);
  return setup.run([&] {
    api::ParallelRun run(setup.db, *setup.engine, setup.log, setup.source, pool, 1.0f,
                         [&] { setup.log.text += "U\n"; });
    for (int u = 0; u + 1 < utterances; u += batch) run.passes(std::min(batch, utterances - 1 - u));
    run.drain();
    setup.utterance();
  });
}

TEST(ParallelSynthesis, RandomRunsGiveTheOneEnginesEvents) {
  const Scenario scenarios[] = {
      {4, false, 8000, false, false},
      {4, true, 8000, true, false},    // the first diphone reads the join state left before
      {3, true, 30000, true, false},   // clipping everywhere, edges included
      {6, false, 32000, false, false},
      {4, true, 12000, true, true},    // an unknown diphone halfway
      {4, false, 8000, false, false, true},  // a diphone that cannot be read, met by a worker
  };
  int case_number = 0;
  for (const Scenario& s : scenarios) {
    ++case_number;
    int errors = 0;
    for (unsigned seed = 1; seed <= 12; ++seed) {
      const std::string expected = one_engine(s, seed, 60);
      errors += expected.find("\nE ") != std::string::npos;
      const int threads = 1 + static_cast<int>(seed % 4);
      const int batch = seed % 3 == 0 ? 1 : 2 + static_cast<int>(seed % 11);
      ASSERT_EQ(threaded(s, seed, 60, threads, batch), expected)
          << "scenario " << case_number << ", seed " << seed << ", batch " << batch;
    }
    EXPECT_EQ(errors > 0, s.unknown || s.failing_load) << "scenario " << case_number;
  }
}

}  // namespace
}  // namespace sontra
