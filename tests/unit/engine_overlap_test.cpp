// Overlap-add, join smoothing and the clipped output, worked by hand on
// periods of 2 samples: the Hann window of 4 entries is then exactly
// 0, 1/2, 1, 1/2 (× volume), so every sum below is exact.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine_fakes.h"

namespace sontra {
namespace {

using testing::FakeDatabase;
using testing::OutputCapture;
using testing::phone;
using testing::WarningCapture;
using Samples = std::vector<int16_t>;

struct OverlapFixture : ::testing::Test {
  FakeDatabase db{8000, 2};
  OutputCapture output;
  EnginePtr engine;

  void SetUp() override {
    db.add({"_", "_", 0, {0}, {}});
    // Voiced, one frame per period.
    db.add({"v", "v", 4, {2, 2, 2, 2}, {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}});
    // Two voiced periods: 100s then 20s; and one of 60s for the first-period choice.
    db.add({"p", "q", 2, {2, 2}, {100, 100, 100, 100}});
    db.add({"q", "r", 2, {2, 2, 2}, {20, 20, 60, 60, 90, 90}});
    // One unvoiced period: two stored frames.
    db.add({"u", "u", 0, {0}, {10, 20, 30, 40}});
    // Voiced periods with silent frames, to see the join weights alone.
    db.add({"z", "z", 4, {2, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0}});
    db.finish();
    engine = init_Engine(db, output.stream());
    set_voice_freq(*engine, 8000);
  }

  // Loads the diphone into `current` and gives it marks at the positions,
  // the i-th using period k[i].
  DiphoneSlot& current(const char* left, const char* right, std::vector<int32_t> positions,
                       std::vector<int32_t> periods) {
    DiphoneSlot& c = *engine->current;
    c.diphone = db.row(left, right);
    load_DiphoneSlot(db, c);
    engine->mark_period[0] = 1;
    engine->mark_position[0] = 0;
    for (size_t i = 0; i < positions.size(); ++i) {
      engine->mark_position[i + 1] = positions[i];
      engine->mark_period[i + 1] = periods[i];
    }
    engine->mark_period[positions.size() + 1] = 0;
    c.mark_count = static_cast<int32_t>(positions.size());
    return c;
  }

  DiphoneSlot& next(const char* left, const char* right) {
    DiphoneSlot& n = *engine->next;
    n.diphone = db.row(left, right);
    load_DiphoneSlot(db, n);
    return n;
  }

  void render() {
    engine->reverse_toggle = 0;
    for (int32_t i = 1; i <= engine->current->mark_count; ++i) add_period(*engine, i);
  }
};

TEST_F(OverlapFixture, VoicedPeriodsPApartReproduceAmplitudeTimesVolume) {
  struct Case {
    float volume;
    std::vector<int32_t> positions;
    Samples expected;
  };
  const Case cases[] = {
      {1.0f, {2, 4, 6, 8}, {0, 0, 0, 500, 1000, 1000, 1000, 1000}},
      {0.5f, {2, 4, 6, 8}, {0, 0, 0, 250, 500, 500, 500, 500}},
      // Marks 1 sample apart: each period is scaled by 1 / 2.
      {1.0f, {1, 2, 3, 4}, {0, 0, 250, 750}},
      // Marks 3P apart: 2P samples of the accumulator, then P zeros.
      {1.0f, {6, 12}, {0, 0, 0, 0, 0, 0, 0, 500, 1000, 500, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.volume << " " << c.positions[0]);
    OutputCapture out;
    set_output(*engine, out.stream());
    engine->ola.fill(0.0f);
    engine->samples_written = 0;
    set_volume(*engine, c.volume);
    current("v", "v", c.positions, {1, 2, 3, 4});
    next("z", "z").join_valid = 0;
    engine->left_span = 0;
    engine->right_span = 0;
    render();
    EXPECT_EQ(out.samples(), c.expected);
    EXPECT_EQ(engine->samples_written, c.positions.back());
  }
}

TEST_F(OverlapFixture, RepeatedUnvoicedPeriodPlaysBackwardsAtEvenMarks) {
  // Frames 10 20 | 30 40 windowed forwards add 0 10 30 20; backwards
  // (40 30 20 10) they add 0 15 20 5.
  current("u", "u", {2, 4, 6}, {1, 1, 1});
  next("z", "z").join_valid = 0;
  engine->left_span = 0;
  engine->right_span = 0;
  render();
  EXPECT_EQ(output.samples(), (Samples{0, 0, 0, 10, 30, 35}));
  EXPECT_EQ(engine->ola[0], 20.0f);
  EXPECT_EQ(engine->ola[1], 15.0f);
}

TEST_F(OverlapFixture, UnvoicedMarkInASpanIsReportedAndLeftUnsmoothed) {
  current("u", "u", {2}, {1});
  next("z", "z").join_valid = 0;
  engine->left_span = 1;
  engine->right_span = 0;
  WarningCapture warnings;
  render();
  EXPECT_EQ(warnings.text(), "Smooth Panic! Stay cool");
  EXPECT_EQ(engine->ola[1], 10.0f);
}

TEST_F(OverlapFixture, ClipsAtPlusMinus32765AndWarnsOncePerMark) {
  current("z", "z", {4, 6}, {1, 2});
  next("z", "z").join_valid = 0;
  engine->left_span = 0;
  engine->right_span = 0;
  const float values[] = {40000.0f, -40000.0f, -0.7f, 1.9f};
  for (int j = 0; j < 4; ++j) engine->ola[j] = values[j];
  WarningCapture warnings;
  render();
  EXPECT_EQ(output.samples(), (Samples{32765, -32765, 0, 1, 0, 0}));
  EXPECT_EQ(warnings.text(), "Saturation on z-z\n");
  EXPECT_EQ(engine->saturated, 0);
}

TEST_F(OverlapFixture, JoinWeightsMeetHalfway) {
  // Silent frames: the output is the join differences alone, d = 0 40 80 40
  // at both ends. Left span 2: + d/2, + d/4; right span 2: - d/4, - d/2.
  DiphoneSlot& c = current("z", "z", {2, 4, 6, 8}, {1, 2, 3, 4});
  DiphoneSlot& n = next("z", "z");
  c.join_valid = 1;
  n.join_valid = 1;
  c.join_difference = {};
  n.join_difference = {};
  for (DiphoneSlot* s : {&c, &n}) {
    s->join_difference[1] = 40;
    s->join_difference[2] = 80;
    s->join_difference[3] = 40;
  }
  engine->left_span = 2;
  engine->right_span = 2;
  render();
  EXPECT_EQ(output.samples(), (Samples{0, 0, 0, 20, 40, 30, 20, 0}));
  EXPECT_EQ(engine->ola[0], -20.0f);
  EXPECT_EQ(engine->ola[1], -30.0f);

  // Without smoothing the differences are never added.
  OutputCapture quiet;
  set_output(*engine, quiet.stream());
  engine->ola.fill(0.0f);
  set_smoothing(*engine, 0);
  render();
  EXPECT_EQ(quiet.samples(), (Samples(8, 0)));
}

TEST_F(OverlapFixture, JoinDifferenceUsesLastAndFirstPeriods) {
  // p-q ends with 100s; q-r's first period depends on T / P / q with
  // T = 2 (pitch 4 kHz at 8 kHz).
  struct Case {
    int32_t left_length;  // of q-r, whose left half has 2 samples
    int16_t boundary;
    int32_t first_value;  // of the period chosen in q-r
  };
  const Case cases[] = {
      {2, 2, 20},   // quotient 1: period 1
      {1, 2, 60},   // quotient 2: period 2
      {0, 2, 20},   // empty left half: infinite quotient, period 1
      {0, 0, 20},   // 0 / 0: period 1
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(::testing::Message() << cs.left_length << "/" << cs.boundary);
    current("p", "q", {2, 4}, {1, 2});
    DiphoneSlot& n = next("q", "r");
    auto row = *db.row("q", "r");
    row.boundary = cs.boundary;
    n.diphone = &row;
    n.left_length = cs.left_length;
    n.left_phone = phone("q", 10.0f, {{0.0f, 4000.0f}});
    n.right_phone = nullptr;
    prepare_join(*engine);
    ASSERT_EQ(n.join_valid, 1);
    const int32_t d = 100 - cs.first_value;
    EXPECT_EQ(n.join_difference[0], 0);
    EXPECT_EQ(n.join_difference[1], d / 2);
    EXPECT_EQ(n.join_difference[2], d);
    EXPECT_EQ(n.join_difference[3], d / 2);
    n.diphone = nullptr;
  }
}

TEST(EngineSpans, SpansCoverTypeTwoRunsInTheHalfAtTheJoin) {
  struct Case {
    const char* what;
    std::vector<uint8_t> types;     // of the current diphone's periods
    int16_t boundary;               // its left half, in samples (P = 2)
    std::vector<int32_t> periods;   // period of each mark
    uint8_t next_first_type;
    int32_t previous_right_span;
    int32_t left_span, right_span;
  };
  const Case cases[] = {
      {"3 marks: u = 2", {2, 2, 2, 2}, 4, {1, 2, 4}, 2, 1000, 1, 1},
      {"next starts with type 3", {2, 2, 2, 2}, 4, {1, 2, 4}, 3, 1000, 1, 0},
      {"next starts unvoiced", {2, 2, 2, 2}, 4, {1, 2, 4}, 0, 1000, 1, 0},
      {"left limited by the previous right span", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 12,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 2, 3, 3, 5},
      {"at most 5 marks", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 12,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 2, 1000, 5, 5},
      {"a type-3 period closes a run", {2, 3, 2, 2, 2, 2, 3, 2}, 8,
       {1, 2, 3, 4, 5, 6, 7, 8}, 2, 1000, 2, 2},
      {"only inside the half at the join", {2, 2, 2, 2, 2, 2, 2, 2}, 4,
       {1, 2, 3, 4, 5, 6, 7, 8}, 2, 1000, 2, 4},
      {"unvoiced stops a run", {0, 2, 2, 2, 2, 2, 2, 0}, 8,
       {1, 2, 3, 4, 5, 6, 7, 8}, 2, 1000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDatabase db(8000, 2);
    db.add({"_", "_", 0, {0}, {}});
    db.add({"c", "c", c.boundary, c.types, std::vector<int16_t>(c.types.size() * 4, 0)});
    db.add({"n", "n", 2, {c.next_first_type, 2}, std::vector<int16_t>(8, 0)});
    db.finish();
    OutputCapture output;
    EnginePtr engine = init_Engine(db, output.stream());
    DiphoneSlot& cur = *engine->current;
    cur.diphone = db.row("c", "c");
    load_DiphoneSlot(db, cur);
    engine->mark_period[0] = 1;
    for (size_t i = 0; i < c.periods.size(); ++i) {
      engine->mark_period[i + 1] = c.periods[i];
      engine->mark_position[i + 1] = static_cast<int32_t>(2 * (i + 1));
    }
    cur.mark_count = static_cast<int32_t>(c.periods.size());
    DiphoneSlot& nx = *engine->next;
    nx.diphone = db.row("n", "n");
    load_DiphoneSlot(db, nx);
    nx.left_length = 2;
    nx.left_phone = phone("n", 1.0f, {{0.0f, 4000.0f}});
    engine->right_span = c.previous_right_span;
    prepare_join(*engine);
    EXPECT_EQ(engine->left_span, c.left_span);
    EXPECT_EQ(engine->right_span, c.right_span);
  }
}

TEST_F(OverlapFixture, SilenceStopsWhenTheWriterMakesNoProgress) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  std::setvbuf(full, nullptr, _IONBF, 0);
  set_output(*engine, full);
  // The writer may end the run itself; either way the silence must end and
  // count nothing that was not written.
  try {
    emit_samples(*engine, 0, 1000);
  } catch (const FatalError&) {
  }
  EXPECT_EQ(engine->samples_written, 0);
  std::fclose(full);
}

}  // namespace
}  // namespace sontra
