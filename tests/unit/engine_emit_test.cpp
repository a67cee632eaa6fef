// The clipped output of the accumulator: the same rule for every sample,
// whether it falls in the part converted eight at a time or in the rest.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine_fakes.h"

namespace sontra {
namespace {

using testing::FakeDatabase;
using testing::OutputCapture;

struct EmitCase {
  float value;
  int16_t sample;
  bool clips;
};

constexpr float kInf = std::numeric_limits<float>::infinity();

// Nine values, so that along a block every value visits every lane.
const EmitCase kEmitCases[] = {
    {40000.0f, 32765, true},
    {-40000.0f, -32765, true},
    {32765.0f, 32765, false},
    {-32765.5f, -32765, true},
    {-0.7f, 0, false},
    {1.9f, 1, false},
    {32764.998f, 32764, false},
    {kInf, 32765, true},
    {-kInf, -32765, true},
};

TEST(EmitSamples, ClipsAndTruncatesEverySampleAlike) {
  FakeDatabase db{16000, 200};
  db.add({"_", "_", 0, {0}, {}});
  db.finish();
  for (const int count : {7, 8, 13, 16, 399, 400}) {
    for (const int offset : {0, 4}) {  // starts the table at another lane
      SCOPED_TRACE(::testing::Message() << count << " samples, offset " << offset);
      OutputCapture output;
      EnginePtr engine = init_Engine(db, output.stream());
      std::vector<int16_t> expected;
      bool clips = false;
      for (int j = 0; j < count; ++j) {
        const EmitCase& c = kEmitCases[(j + offset) % std::size(kEmitCases)];
        engine->ola[static_cast<size_t>(j)] = c.value;
        expected.push_back(c.sample);
        clips = clips || c.clips;
      }
      emit_samples(*engine, count, 0);
      EXPECT_EQ(output.samples(), expected);
      EXPECT_EQ(engine->saturated, clips ? 1 : 0);
    }
  }
}

TEST(EmitSamples, NotANumberIsWrittenAsZeroWithoutClipping) {
  FakeDatabase db{16000, 200};
  db.add({"_", "_", 0, {0}, {}});
  db.finish();
  for (const int count : {5, 8, 24}) {
    SCOPED_TRACE(count);
    OutputCapture output;
    EnginePtr engine = init_Engine(db, output.stream());
    for (int j = 0; j < count; ++j) engine->ola[static_cast<size_t>(j)] = std::nanf("");
    emit_samples(*engine, count, 0);
    EXPECT_EQ(output.samples(), std::vector<int16_t>(static_cast<size_t>(count), 0));
    EXPECT_EQ(engine->saturated, 0);
  }
}

}  // namespace
}  // namespace sontra
