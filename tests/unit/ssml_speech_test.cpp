// SSML spoken through a session: breaks, prosody and marks in the output.
#include <sontra/ssml_speech.hpp>

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/english_voice.h"

namespace sontra {
namespace {

struct Spoken {
  std::vector<int16_t> samples;
  std::vector<MarkTiming> marks;
};

Spoken say(const std::string& ssml) {
  SsmlSpeaker speaker(Voice::open(test::english_voice_path()));
  Spoken out;
  speaker.session().set_sample_callback(
      [&](std::span<const int16_t> block) { out.samples.insert(out.samples.end(), block.begin(), block.end()); });
  auto on_mark = [&](const MarkTiming& m) {
    // A mark comes after the samples before it.
    EXPECT_LE(m.sample, static_cast<int64_t>(out.samples.size())) << m.name;
    out.marks.push_back(m);
  };
  EXPECT_TRUE(speaker.speak(parse_ssml(ssml), on_mark));
  EXPECT_TRUE(speaker.finish(on_mark));
  return out;
}

TEST(SsmlSpeech, BreaksProsodyAndMarksShapeTheOutput) {
  const Spoken plain = say("<speak>Hello there. Good day.</speak>");
  EXPECT_EQ(plain.samples, speak(Voice::open(test::english_voice_path()), "Hello there. Good day.").samples);

  // The test voice runs at 8000 Hz: a break of 500 ms is 4000 samples more.
  const Spoken broken = say("<speak>Hello there.<break time=\"500ms\"/>Good day.</speak>");
  const auto extra = static_cast<long>(broken.samples.size()) - static_cast<long>(plain.samples.size());
  EXPECT_NEAR(extra, 4000, 200);

  const Spoken fast = say("<speak><prosody rate=\"200%\">Hello there. Good day.</prosody></speak>");
  EXPECT_NEAR(static_cast<double>(fast.samples.size()) / static_cast<double>(plain.samples.size()), 0.5, 0.1);

  const Spoken silent = say("<speak><prosody volume=\"silent\">Hello there.</prosody></speak>");
  ASSERT_FALSE(silent.samples.empty());
  EXPECT_TRUE(std::all_of(silent.samples.begin(), silent.samples.end(), [](int16_t s) { return s == 0; }));

  const Spoken marked = say("<speak><mark name=\"first\"/>Hello <mark name=\"mid\"/>there.<mark name=\"last\"/></speak>");
  ASSERT_EQ(marked.marks.size(), 3u);
  EXPECT_EQ(marked.marks[0].name, "first");
  EXPECT_GT(marked.marks[0].sample, 0);  // the opening pause comes before the word
  EXPECT_GT(marked.marks[1].sample, marked.marks[0].sample);
  EXPECT_GT(marked.marks[2].sample, marked.marks[1].sample);
  EXPECT_EQ(marked.samples, say("<speak>Hello there.</speak>").samples);
}

}  // namespace
}  // namespace sontra
