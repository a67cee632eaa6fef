// A voice's profile applied by the text path: the front end's durations and
// pitch follow it, its phone names and cluster choice are used, sontra-say's
// --rate and --pitch act on top of it, and a bad profile is reported before
// anything is spoken.
#include <gtest/gtest.h>

#include <sontra/profile.hpp>
#include <sontra/sontra.hpp>
#include <sontra/text.hpp>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/english_voice.h"
#include "tests/support/programs.h"

namespace sontra::test {
namespace {

constexpr const char* kSentence = "The birch canoe slid on the smooth planks.";

// The test voice copied into dir as v.db, with the profile text beside it
// (none when empty).
std::string voice_with_profile(const ScratchDir& dir, const std::string& profile) {
  const std::string path = dir.file("v.db");
  std::filesystem::copy_file(english_voice_path(), path, std::filesystem::copy_options::overwrite_existing);
  if (!profile.empty()) write_file(dir.file("v.profile"), profile);
  return path;
}

Sentence analysed(const std::string& voice_path, const Prosody& prosody = {}) {
  TextAnalyser analyser(Voice::open(voice_path), prosody);
  const std::vector<Sentence> sentences = analyser.analyse(kSentence);
  EXPECT_EQ(sentences.size(), 1u);
  return sentences.empty() ? Sentence{} : sentences[0];
}

std::vector<float> ends_of(const Sentence& s) {
  std::vector<float> ends;
  float at = 0.0f;
  for (const PhoneRecord& p : s.phones) ends.push_back(at += p.duration_ms);
  return ends;
}

TEST(ProfileSpeech, DurationsAndPitchFollowTheProfile) {
  ScratchDir plain_dir, slow_dir, low_dir;
  const std::string plain = voice_with_profile(plain_dir, "");
  EXPECT_EQ(Voice::open(plain)->profile(), nullptr);
  const Sentence before = analysed(plain);
  const std::string slow = voice_with_profile(slow_dir, "name v\nduration-stretch 1.1\n");
  const std::string low = voice_with_profile(low_dir, "name v\nf0-mean 95\nf0-spread 11\n");
  ASSERT_NE(Voice::open(slow)->profile(), nullptr);
  const Sentence slower = analysed(slow), lower = analysed(low);

  ASSERT_EQ(slower.phones.size(), before.phones.size());
  ASSERT_EQ(lower.phones.size(), before.phones.size());
  const std::vector<float> a = ends_of(before), b = ends_of(slower);
  int pitch_points = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(before.phones[i].name);
    EXPECT_EQ(slower.phones[i].name, before.phones[i].name);
    // Every phone ends 1.1 times as late (ends are rounded to whole ms).
    EXPECT_NEAR(b[i], 1.1f * a[i], 1.6f);
    // Pitch: the model's 105 +- 14 Hz moved onto 95 +- 11 Hz, the timing kept
    // (the model mixes a syllable's start with the last end in Hz, so the
    // mapping is linear to within a few Hz only).
    EXPECT_EQ(lower.phones[i].duration_ms, before.phones[i].duration_ms);
    ASSERT_EQ(lower.phones[i].pitch.size(), before.phones[i].pitch.size());
    for (size_t k = 0; k < before.phones[i].pitch.size(); ++k, ++pitch_points) {
      const float hz = before.phones[i].pitch[k].hz;
      EXPECT_NEAR(lower.phones[i].pitch[k].hz, 95.0f + (hz - 105.0f) * 11.0f / 14.0f, 3.0f);
      EXPECT_EQ(lower.phones[i].pitch[k].position, before.phones[i].pitch[k].position);
    }
  }
  EXPECT_GT(pitch_points, 5);

  // A value given by the caller wins over the profile's.
  EXPECT_EQ(ends_of(analysed(slow, Prosody{.duration_stretch = 1.0f})), a);
}

TEST(ProfileSpeech, PausesAndPhraseFinalSyllablesTakeTheProfilesLengths) {
  const std::string text = "Hello there, my friend.";
  ScratchDir plain_dir, dir;
  const std::string plain = voice_with_profile(plain_dir, "");
  const std::string voice =
      voice_with_profile(dir, "name v\npause-edge 150\npause-phrase 320\nfinal-lengthening 1.5\n");
  const std::vector<Sentence> a = TextAnalyser(Voice::open(plain)).analyse(text);
  const std::vector<Sentence> b = TextAnalyser(Voice::open(voice)).analyse(text);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  const auto& before = a[0].phones;
  const auto& after = b[0].phones;
  ASSERT_EQ(after.size(), before.size());
  std::string changed;
  for (size_t i = 0; i < before.size(); ++i) {
    const bool pause = before[i].name == "pau";
    if (pause) {
      EXPECT_EQ(after[i].duration_ms, i == 0 || i + 1 == before.size() ? 150.0f : 320.0f);
    } else if (after[i].duration_ms != before[i].duration_ms) {
      EXPECT_EQ(after[i].duration_ms, std::round(before[i].duration_ms * 1.5f)) << before[i].name;
      changed += before[i].name + " ";
    }
    EXPECT_EQ(after[i].pitch.size(), before[i].pitch.size());
  }
  // The vowel and coda of "there" (before the comma's pause) and of "friend".
  EXPECT_EQ(changed, "eh r eh n d ");
}

TEST(ProfileSpeech, PhoneNamesAndClusterChoiceComeFromTheProfile) {
  ScratchDir dir;
  const std::string voice = voice_with_profile(dir, "name v\nphone dh d\nphone ax ah\ncluster-names no\n");
  std::string names;
  for (const PhoneRecord& p : analysed(voice).phones) names += p.name + " ";
  EXPECT_EQ(names.find("dh "), std::string::npos) << names;
  EXPECT_EQ(names.find("ax "), std::string::npos) << names;
  EXPECT_NE(names.find(" d ah "), std::string::npos) << names;  // "the"
}

TEST(ProfileSpeech, SontraSayRateAndPitchActOnTopOfTheProfile) {
  ScratchDir dir;
  const std::string voice = voice_with_profile(dir, "name v\nduration-stretch 1.2\nf0-mean 90\n");
  ProgramRun run;
  run.path = built_program("sontra-say");
  run.args = {"--voice", voice, "--pho", "--rate", "2", "--pitch", "1.5", kSentence};
  run.timeout_seconds = 1200;  // a hang guard only
  const ProgramResult result = run_program(run);
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string expected = "; English text to speech, pho text of sontra-say\n;; T = 0.5\n;; F = 1.5\n" +
                               pho_text(analysed(voice));
  EXPECT_EQ(result.out, expected);
}

TEST(ProfileSpeech, ABadProfileIsReportedByTheTextPathOnly) {
  ScratchDir dir;
  const std::string voice = voice_with_profile(dir, "name v\nf0-mean high\n");
  const auto opened = Voice::open(voice);  // pho text still speaks with it
  EXPECT_FALSE(Synthesizer(opened).synthesize_pho("pau 100\nax 80 50 100\npau 100\n").empty());
  const std::string message = "voice profile " + dir.file("v.profile") +
                              ", line 2: f0-mean: 'high' is not a number from 40 to 400 Hz\n";
  try {
    TextAnalyser analyser(opened);
    ADD_FAILURE() << "a bad profile was taken";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), kVoiceProfileError);
    EXPECT_EQ(std::string(e.what()), message);
  }
  EXPECT_THROW(SpeechSession session(opened), Error);

  ProgramRun run;
  run.path = built_program("sontra-say");
  run.args = {"--voice", voice, "-o", dir.file("out.wav"), kSentence};
  ProgramResult result = run_program(run);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "sontra-say: cannot use the voice " + voice + ": " + message);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.wav")));

  // A voice for pho text only is refused by name.
  write_file(dir.file("v.profile"), "name v\nfront-end none\n");
  try {
    TextAnalyser analyser(Voice::open(voice));
    ADD_FAILURE() << "a voice for pho text only was taken";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), kVoiceMismatch);
    EXPECT_NE(std::string(e.what()).find("The voice v is for pho text only"), std::string::npos) << e.what();
  }
  result = run_program(run);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("says it is for pho text only"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace sontra::test
