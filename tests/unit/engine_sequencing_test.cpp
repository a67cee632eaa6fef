// Engine parameters, the diphone sequence, duration sharing, the pitch
// lookup and the placement of output pitch marks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine_fakes.h"

namespace sontra {
namespace {

using testing::expect_fatal;
using testing::FakeDatabase;
using testing::FakeSource;
using testing::OutputCapture;
using testing::phone;
using testing::WarningCapture;

std::vector<PitchPoint> flat(float hz) { return {{0.0f, hz}}; }

TEST(EngineParameters, FreshEngineAndWindow) {
  FakeDatabase db(16000, 160);
  db.add({"_", "_", 0, {0}, {}});
  db.finish();
  OutputCapture output;
  EnginePtr engine = init_Engine(db, output.stream());
  EXPECT_EQ(get_volume(*engine), 1.0f);
  EXPECT_EQ(get_smoothing(*engine), 1);
  EXPECT_EQ(get_no_error(*engine), 0);
  EXPECT_EQ(get_voice_freq(*engine), 16000);
  EXPECT_EQ(engine->voice_ratio, 1.0f);
  EXPECT_EQ(engine->samples_written, 0);
  EXPECT_EQ(engine->right_span, 1000);

  // The window carries the volume: two copies shifted by P add up to it.
  set_volume(*engine, 0.5f);
  EXPECT_EQ(engine->window[0], 0.0f);
  EXPECT_EQ(engine->window[160], 0.5f);
  for (int j = 0; j < 160; ++j) EXPECT_NEAR(engine->window[j] + engine->window[j + 160], 0.5f, 1e-6f);

  set_voice_freq(*engine, 22050);
  EXPECT_EQ(engine->voice_ratio, 22050.0f / 16000.0f);
  close_Engine(engine);
  EXPECT_EQ(engine, nullptr);
}

TEST(EngineParameters, ResetNeedsTheSilenceDiphone) {
  FakeDatabase db(16000, 160, "#");
  db.add({"a", "a", 0, {0}, {}});
  db.finish();
  OutputCapture output;
  EnginePtr engine = init_Engine(db, output.stream());
  expect_fatal([&] { reset_Engine(*engine); }, -43, "_-_ PANIC with #!\n");
}

// A database of 160-sample periods at 16 kHz whose diphones only matter by
// their lengths: "_" and "a", "b" with every pair, except a-x.
struct SequenceFixture : ::testing::Test {
  FakeDatabase db{16000, 160};
  OutputCapture output;
  FakeSource source;
  EnginePtr engine;

  void SetUp() override {
    // (_, a): 4 periods, H = 240, so its right half R = 400.
    db.add({"_", "_", 80, {0, 0}, {}});
    db.add({"_", "a", 240, {0, 0, 0, 0}, {}});
    db.add({"a", "_", 200, {0, 0, 0}, {}});
    db.add({"a", "b", 160, {0, 0}, {}});
    db.add({"_", "b", 160, {0, 0}, {}});
    db.add({"b", "_", 160, {0, 0}, {}});
    db.finish();
    engine = init_Engine(db, output.stream());
    set_phone_source(*engine, &source);
    reset_Engine(*engine);
  }
};

TEST_F(SequenceFixture, FirstDiphoneStartsFromSilenceWithEmptyLeftHalf) {
  source.push(phone("a", 100.0f, flat(100.0f)));
  ASSERT_EQ(next_diphone(*engine), 0);
  EXPECT_EQ(engine->next->diphone, db.row("_", "a"));
  EXPECT_EQ(engine->next->left_phone->name, "");
  EXPECT_EQ(engine->next->left_length, 0);
  EXPECT_EQ(engine->current->right_length, 0);
}

TEST_F(SequenceFixture, PhoneDurationIsSharedInProportionToTheHalves) {
  struct Case {
    uint16_t voice_freq;
    int32_t right_length;  // of (_, a): R / (R + H') of the phone's samples
    int32_t left_length;   // of (a, _)
  };
  // 100 ms at 16 kHz is 1600 samples, split 400 : 200. At a voice frequency
  // of 22050 Hz the phone is first stretched by 22050 / 16000: 137.8125 ms.
  const Case cases[] = {{16000, 1066, 534}, {22050, 1470, 735}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.voice_freq);
    reset_Engine(*engine);
    set_voice_freq(*engine, c.voice_freq);
    source.push(phone("a", 100.0f, {{0.0f, 100.0f}, {50.0f, 120.0f}}));
    source.push(phone("_", 0.0f, flat(100.0f)));
    ASSERT_EQ(next_diphone(*engine), 0);
    ASSERT_EQ(next_diphone(*engine), 0);
    EXPECT_EQ(engine->current->diphone, db.row("_", "a"));
    EXPECT_EQ(engine->current->right_length, c.right_length);
    EXPECT_EQ(engine->next->left_length, c.left_length);
    const Phone& a = *engine->next->left_phone;
    if (c.voice_freq == 16000) {
      EXPECT_EQ(a.duration, 100.0f);
      EXPECT_EQ(a.points[1].frequency, 120.0f);
    } else {
      EXPECT_EQ(a.duration, 100.0f * (22050.0f / 16000.0f));
      EXPECT_EQ(a.points[1].frequency, 120.0f / (22050.0f / 16000.0f));
    }
  }
}

TEST_F(SequenceFixture, StopCodeChangesNothing) {
  source.push(phone("a", 100.0f, flat(100.0f)));
  source.push(PHONE_FLUSH);
  ASSERT_EQ(next_diphone(*engine), 0);
  DiphoneSlot* next = engine->next;
  EXPECT_EQ(next_diphone(*engine), PHONE_FLUSH);
  EXPECT_EQ(engine->next, next);
  EXPECT_EQ(engine->next->right_phone->name, "a");
}

TEST_F(SequenceFixture, UnknownDiphoneIsFatalWithoutNoError) {
  source.push(phone("a", 50.0f, flat(100.0f)));
  source.push(phone("x", 50.0f, flat(100.0f)));
  ASSERT_EQ(next_diphone(*engine), 0);
  expect_fatal([&] { next_diphone(*engine); }, -63,
               "Fatal error: Unkown recovery for a-x segment\n");
}

TEST_F(SequenceFixture, NoErrorReplacesWithSilenceAndGoesOnFromIt) {
  set_no_error(*engine, 1);
  source.push(phone("a", 50.0f, flat(100.0f)));
  source.push(phone("x", 50.0f, flat(100.0f)));
  source.push(phone("b", 50.0f, flat(100.0f)));
  WarningCapture warnings;
  ASSERT_EQ(next_diphone(*engine), 0);
  ASSERT_EQ(next_diphone(*engine), 0);
  EXPECT_EQ(engine->next->diphone, db.row("_", "_"));
  EXPECT_EQ(warnings.text(), "Warning: a-x unkown, replaced with _-_\n");
  EXPECT_EQ(last_error, -63);
  // The next search takes its left name from the row in use: (_, b), not (x, b).
  ASSERT_EQ(next_diphone(*engine), 0);
  EXPECT_EQ(engine->next->diphone, db.row("_", "b"));
}

// Marks are placed on a slot set up by hand: 4 periods of 160 samples with
// the phone boundary after 2 of them.
struct MarkFixture : ::testing::Test {
  FakeDatabase db{16000, 160};
  OutputCapture output;
  EnginePtr engine;

  void SetUp() override {
    db.add({"_", "_", 0, {0}, {}});
    db.add({"v", "v", 320, {2, 2, 2, 2}, {}});
    db.add({"u", "u", 320, {0, 0, 0, 0}, {}});
    db.finish();
    engine = init_Engine(db, output.stream());
  }

  DiphoneSlot& current(const char* name, int32_t left_length, int32_t right_length, float hz) {
    DiphoneSlot& c = *engine->current;
    c.diphone = db.row(name, name);
    c.left_length = left_length;
    c.right_length = right_length;
    c.left_phone = phone(name, 50.0f, {{0.0f, hz}, {20.0f, hz}, {40.0f, hz}});
    c.right_owner = phone(name, 50.0f, flat(hz));
    c.right_phone = c.right_owner.get();
    return c;
  }

  std::vector<std::pair<int32_t, int32_t>> marks() const {
    std::vector<std::pair<int32_t, int32_t>> result;
    for (int32_t i = 1; i <= engine->current->mark_count; ++i) {
      result.emplace_back(engine->mark_period[i], engine->mark_position[i]);
    }
    EXPECT_EQ(engine->mark_period[engine->current->mark_count + 1], 0);
    return result;
  }
};

TEST_F(MarkFixture, MarksFollowPitchOverVoicedPeriodsAndPOverUnvoiced) {
  using Marks = std::vector<std::pair<int32_t, int32_t>>;
  struct Case {
    const char* diphone;
    float hz;
    int32_t left_length, right_length, drift;
    Marks marks;
    int32_t drift_after;
  };
  const Case cases[] = {
      // The database's own pitch and lengths: one mark per period, each used once.
      {"v", 100.0f, 320, 320, 0, {{1, 160}, {2, 320}, {3, 480}, {4, 640}}, 0},
      // Twice the pitch: every period used twice.
      {"v", 200.0f, 320, 320, 0,
       {{1, 80}, {1, 160}, {2, 240}, {2, 320}, {3, 400}, {3, 480}, {4, 560}, {4, 640}}, 0},
      // Unvoiced periods ignore the pitch: P apart, the first at P.
      {"u", 200.0f, 320, 320, 0, {{1, 160}, {2, 320}, {3, 480}, {4, 640}}, 0},
      // Drift -100 shortens the left half to 220: period 1 maps to [0, 110]
      // and gets no mark; the target 640 is missed by 160 - 100.
      {"u", 100.0f, 320, 320, -100, {{2, 160}, {3, 320}, {4, 480}}, 60},
      // An empty left half (first diphone of an utterance) takes no drift:
      // it stays for the next diphone.
      {"u", 100.0f, 0, 640, -100, {{3, 160}, {3, 320}, {4, 480}, {4, 640}}, -100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.diphone << " " << c.hz << " drift " << c.drift);
    current(c.diphone, c.left_length, c.right_length, c.hz);
    engine->drift = c.drift;
    place_marks(*engine);
    EXPECT_EQ(marks(), c.marks);
    EXPECT_EQ(engine->drift, c.drift_after);
  }
}

TEST_F(MarkFixture, DriftStretchesTheLeftPhonePointsAfterTheDiphoneStart) {
  DiphoneSlot& c = current("u", 320, 320, 100.0f);
  engine->drift = -100;
  place_marks(*engine);
  EXPECT_EQ(c.left_length, 220);
  // The diphone starts at 50 - 320 / 16 = 30 ms into the left phone; the
  // point at 40 ms moves to 30 + 10 × 220 / 320.
  ASSERT_EQ(c.left_phone->points.size(), 3u);
  EXPECT_EQ(c.left_phone->points[0].position, 0.0f);
  EXPECT_EQ(c.left_phone->points[1].position, 20.0f);
  EXPECT_EQ(c.left_phone->points[2].position, 36.875f);
}

TEST_F(MarkFixture, PitchThatCannotBePlacedIsFatal) {
  struct Case {
    float hz;
    const char* why;
  };
  // A negative pitch moves the marks backwards for ever; 20 kHz gives a
  // period of 0 samples. Both end at the 1999th mark.
  const Case cases[] = {{-100.0f, "negative"}, {20000.0f, "above the sample rate"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    current("v", 320, 320, c.hz);
    expect_fatal([&] { place_marks(*engine); }, -22, "v-v Concat : PANIC, check your pitch :-)\n");
  }
}

TEST_F(MarkFixture, PeriodAtInterpolatesThePitchLine) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    int32_t left_length;
    float left_duration;
    std::vector<PitchPoint> left_points, right_points;
    int32_t pos;
    int32_t period;
  };
  const std::vector<PitchPoint> step = {{0.0f, 100.0f}, {10.0f, 100.0f}, {10.0f, 200.0f}, {20.0f, 200.0f}};
  const Case cases[] = {
      {"between points", 0, 0.0f, {}, step, 80, 160},
      // A point exactly at x lies before it: interpolation starts there.
      {"point exactly at x", 0, 0.0f, {}, step, 160, 80},
      {"after the last point", 0, 0.0f, {}, step, 480, 80},
      {"0 Hz placeholder of a closing silence", 0, 0.0f, {}, {{0.0f, 0.0f}}, 0, 160},
      {"no number", 0, 0.0f, {}, {{0.0f, nan}}, 0, 160},
      {"negative pitch", 0, 0.0f, {}, {{0.0f, -100.0f}}, 0, -160},
      // x before the first point (drift can move it off 0): its pitch holds.
      {"before the first point", 0, 0.0f, {}, {{5.0f, 200.0f}, {10.0f, 100.0f}}, 0, 80},
      // Left half: 330 samples are 20 whole ms; at 325 samples x = 20.3125 +
      // 10 - 20 lies past the phone's 10 ms, so its last point counts even
      // though a point further on exists.
      {"past the end of the left phone", 330, 10.0f, {{0.0f, 100.0f}, {20.0f, 400.0f}}, flat(50.0f), 325, 40},
      {"inside the left phone", 330, 10.0f, {{0.0f, 100.0f}, {20.0f, 400.0f}}, flat(50.0f), 0, 160},
      {"right phone after the left half", 330, 10.0f, {{0.0f, 100.0f}}, flat(50.0f), 330, 320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiphoneSlot slot;
    slot.left_length = c.left_length;
    slot.left_phone = phone("l", c.left_duration, c.left_points);
    slot.right_owner = phone("r", 30.0f, c.right_points);
    slot.right_phone = slot.right_owner.get();
    EXPECT_EQ(period_at(*engine, slot, c.pos), c.period);
  }
}

TEST(EngineEditions, EarlierEditionPolicies) {
  // At 22050 Hz, 22050 / F and (1 / F) × 22050 truncate differently for this F.
  FakeDatabase db(22050, 160);
  db.add({"_", "_", 0, {0}, {}});
  db.add({"_", "a", 160, {2, 2}, {}});
  db.finish();
  OutputCapture output;
  Edition earlier = kEdition301;
  earlier.float_period_at = true;
  earlier.engine_scales_phones = false;
  earlier.reports_slot_phones = true;
  DiphoneSlot slot;
  slot.right_owner = phone("r", 30.0f, flat(85.4651184f));
  slot.right_phone = slot.right_owner.get();
  EnginePtr current = init_Engine(db, output.stream());
  EnginePtr previous = init_Engine(db, output.stream(), earlier);
  EXPECT_EQ(period_at(*current, slot, 0), 258);
  EXPECT_EQ(period_at(*previous, slot, 0), 257);

  // The earlier edition's reader has scaled the phones already.
  FakeSource source;
  source.push(phone("a", 100.0f, flat(100.0f)));
  set_phone_source(*previous, &source);
  set_voice_freq(*previous, 16000);
  reset_Engine(*previous);
  ASSERT_EQ(next_diphone(*previous), 0);
  EXPECT_EQ(previous->next->right_phone->duration, 100.0f);

  // Its pitch panic names the phones, not the row in use.
  DiphoneSlot& c = *previous->current;
  c.diphone = db.row("_", "a");
  c.left_length = 160;
  c.right_length = 160;
  c.left_phone = phone("p", 10.0f, flat(-100.0f));
  c.right_owner = phone("q", 10.0f, flat(-100.0f));
  c.right_phone = c.right_owner.get();
  expect_fatal([&] { place_marks(*previous); }, -22, "p-q Concat : PANIC, check your pitch :-)\n");
}

}  // namespace
}  // namespace sontra
