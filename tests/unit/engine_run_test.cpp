// Whole utterances through reset_Engine and step_Engine, with the phones a
// pho file delivers: an opening silence, the phones, two closing silences
// of 0 ms that keep only their 0 Hz placeholder, then the stop code.
#include <gtest/gtest.h>

#include "engine_fakes.h"

namespace sontra {
namespace {

using testing::expect_fatal;
using testing::FakeDatabase;
using testing::FakeSource;
using testing::OutputCapture;
using testing::phone;
using Samples = std::vector<int16_t>;

// Periods of 2 samples at 8 kHz, so the window is exactly 0, 1/2, 1, 1/2.
struct RunFixture : ::testing::Test {
  FakeDatabase db{8000, 2};
  OutputCapture output;
  FakeSource source;
  EnginePtr engine;

  void SetUp() override {
    db.add({"_", "_", 1, {0}, {0, 0, 0, 0}});
    db.add({"_", "a", 2, {2, 2}, {10, 10, 50, 50}});
    db.add({"a", "_", 2, {2, 2}, {30, 30, 70, 70}});
    db.finish();
    engine = init_Engine(db, output.stream());
    set_phone_source(*engine, &source);
  }

  // One utterance: "a" of 1 ms (8 samples) at 4 kHz (a period of 2 samples).
  void utterance(PhoneStatus stop) {
    source.push(phone("_", 0.0f, {{0.0f, 0.0f}}));
    source.push(phone("a", 1.0f, {{0.0f, 4000.0f}}));
    source.push(phone("_", 0.0f, {{0.0f, 0.0f}}));
    source.push(phone("_", 0.0f, {{0.0f, 0.0f}}));
    source.push(stop);
  }
};

TEST_F(RunFixture, UtterancesAcrossAFlushLine) {
  // Worked by hand. (_, _) gets no mark. (_, a): 4 samples, marks at 2 and 4
  // on period 2 (50s); the second is in the right span and takes away half
  // the join difference (50 - 30) × window. (a, _): marks at 2 and 4 on
  // period 1 (30s), the first adding half the difference back. The tail
  // 40 35 30 15 stays in the accumulator and opens the next utterance.
  utterance(PHONE_FLUSH);
  utterance(PHONE_EOF);
  reset_Engine(*engine);
  EXPECT_EQ(step_Engine(*engine), PHONE_FLUSH);
  EXPECT_EQ(output.samples(), (Samples{0, 0, 0, 25, 50, 45, 40, 40}));
  EXPECT_EQ(engine->ola[0], 40.0f);
  EXPECT_EQ(engine->ola[1], 35.0f);
  EXPECT_EQ(engine->ola[2], 30.0f);
  EXPECT_EQ(engine->ola[3], 15.0f);

  reset_Engine(*engine);
  EXPECT_EQ(step_Engine(*engine), PHONE_EOF);
  EXPECT_EQ(output.samples(), (Samples{0, 0, 0, 25, 50, 45, 40, 40,  //
                                       40, 35, 30, 40, 50, 45, 40, 40}));
  EXPECT_EQ(engine->samples_written, 16);
  EXPECT_EQ(engine->drift, 0);
  // The closing silence diphone was formed but never synthesized; every
  // diphone was loaded once, the silence one included.
  EXPECT_EQ(db.loads.load(), 8);
  close_Engine(engine);
}

TEST_F(RunFixture, PhonesAreReleasedOnceAfterAFatalError) {
  // Run under the address sanitizer, this shows that the phones held by the
  // slots are freed exactly once when the run ends in the middle.
  source.push(phone("_", 0.0f, {{0.0f, 0.0f}}));
  source.push(phone("a", 1.0f, {{0.0f, 4000.0f}}));
  source.push(phone("x", 1.0f, {{0.0f, 4000.0f}}));
  reset_Engine(*engine);
  expect_fatal([&] { step_Engine(*engine); }, -63, "Fatal error: Unkown recovery for a-x segment\n");
  close_Engine(engine);
}

}  // namespace
}  // namespace sontra
