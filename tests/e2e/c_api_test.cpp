// The C interface: the samples and timings of the C++ interface, codes and
// messages for failures, and a callback that stops the synthesis.
#include <gtest/gtest.h>

#include <sontra/sontra.h>
#include <sontra/sontra.hpp>

#include <string>
#include <vector>

namespace {

const std::string kDemoVoice = std::string(SONTRA_BINARY_DIR) + "/demo.db";

// The user pointer is the vector given to the synthesis call, and blocks are appended in the order
// they come. Returning 0 lets the synthesis go on.
int collect(void* user, const int16_t* samples, size_t count) {
  auto* all = static_cast<std::vector<int16_t>*>(user);
  all->insert(all->end(), samples, samples + count);
  return 0;
}

TEST(CInterface, GivesTheSamplesAndTimingsOfTheCppInterface) {
  sontra_voice* voice = nullptr;
  ASSERT_EQ(sontra_voice_open(kDemoVoice.c_str(), &voice), 0) << sontra_last_error();
  EXPECT_EQ(sontra_voice_sample_rate(voice), 16000);
  EXPECT_STREQ(sontra_voice_silence_phone(voice), "_");
  EXPECT_EQ(sontra_voice_has_diphone(voice, "s", "a"), 1);
  EXPECT_GT(sontra_voice_phone_count(voice), 0u);
  // Valid indexes end at count - 1, so the count itself is the first one past the end and must
  // give null.
  EXPECT_EQ(sontra_voice_phone_name(voice, sontra_voice_phone_count(voice)), nullptr);

  sontra_settings settings;
  // The struct has no initializer, so without this call the fields not set below would hold
  // indeterminate values.
  sontra_settings_init(&settings);
  settings.time_ratio = 1.2f;
  settings.voice_frequency = 22050;
  sontra_synth* synth = nullptr;
  ASSERT_EQ(sontra_synth_new(voice, &settings, &synth), 0);
  sontra_voice_close(voice);  // the synthesizer keeps the voice alive
  EXPECT_EQ(sontra_synth_sample_rate(synth), 22050);

  const std::string pho = "_ 50\ns 100\na 150 50 120\n#\no 100 0 130 100 100\n";
  std::vector<int16_t> from_text;
  ASSERT_EQ(sontra_synth_pho(synth, pho.data(), pho.size(), collect, &from_text), 0);

  // Opens the voice a second time, on its own, with the same two settings as above; if they
  // differed, neither samples nor timings could be expected to match.
  sontra::Synthesizer reference(sontra::Voice::open(kDemoVoice),
                                sontra::Settings{.time_ratio = 1.2f, .voice_frequency = 22050});
  EXPECT_EQ(from_text, reference.synthesize_pho(pho));
  ASSERT_EQ(sontra_synth_timing_count(synth), reference.timings().size());
  for (size_t i = 0; i < reference.timings().size(); ++i) {
    const char* name = nullptr;
    // No phone starts or ends at -1, so a value the call failed to write shows up in the
    // comparisons.
    int64_t start = -1, end = -1;
    ASSERT_EQ(sontra_synth_timing(synth, i, &name, &start, &end), 0);
    EXPECT_EQ(name, reference.timings()[i].name);
    EXPECT_EQ(start, reference.timings()[i].start);
    EXPECT_EQ(end, reference.timings()[i].end);
  }

  // Pitch points are passed as a pointer and a count, with null and 0 for none. The two phones
  // equal the lines "_ 50" and "o 100 0 130 100 100" given to the reference below.
  const sontra_pitch_target points[] = {{0, 130}, {100, 100}};
  const sontra_phone phones[] = {{"_", 50, nullptr, 0}, {"o", 100, points, 2}};
  std::vector<int16_t> from_records;
  ASSERT_EQ(sontra_synth_phones(synth, phones, 2, collect, &from_records), 0);
  EXPECT_EQ(from_records, reference.synthesize_pho("_ 50\no 100 0 130 100 100\n"));
  sontra_synth_free(synth);
}

TEST(CInterface, ReportsFailuresWithTheirCodesAndMessages) {
  // Starts as a made-up non-null address, so that the null check shows the failed open itself
  // cleared the pointer.
  sontra_voice* voice = reinterpret_cast<sontra_voice*>(1);
  EXPECT_EQ(sontra_voice_open("/nonexistent/voice.db", &voice), -40);
  EXPECT_EQ(voice, nullptr);
  EXPECT_STREQ(sontra_last_error(), "FATAL ERROR : cannot find file /nonexistent/voice.db !\n");
  EXPECT_EQ(sontra_voice_open(nullptr, &voice), -4);

  ASSERT_EQ(sontra_voice_open(kDemoVoice.c_str(), &voice), 0);
  sontra_settings settings;
  sontra_settings_init(&settings);
  settings.frequency_ratio = 0;
  sontra_synth* synth = nullptr;
  EXPECT_EQ(sontra_synth_new(voice, &settings, &synth), -4);
  EXPECT_STREQ(sontra_last_error(), "Error in the format of the frequency ratio : 0\n");
  EXPECT_EQ(synth, nullptr);

  // Null settings are accepted, and the voice can still be used after the refused attempt.
  ASSERT_EQ(sontra_synth_new(voice, nullptr, &synth), 0);
  const std::string unknown = "a 100\nzz 100\n";
  EXPECT_EQ(sontra_synth_pho(synth, unknown.data(), unknown.size(), nullptr, nullptr), -63);
  EXPECT_STREQ(sontra_last_error(), "Fatal error: Unkown recovery for a-zz segment\n");

  // A callback that asks to stop ends the call at once; the next call starts afresh.
  const std::string pho = "_ 50\na 500 50 120\n_ 50\n#\no 500\n";
  int calls = 0;
  // Returns its own call count, so the first call gives 1, and a value other than 0 asks for the
  // stop. A count still at 1 afterwards shows that no further block was delivered.
  const auto stop = [](void* user, const int16_t*, size_t) { return ++*static_cast<int*>(user); };
  EXPECT_EQ(sontra_synth_pho(synth, pho.data(), pho.size(), stop, &calls), SONTRA_STOPPED);
  EXPECT_EQ(calls, 1);
  std::vector<int16_t> samples;
  EXPECT_EQ(sontra_synth_pho(synth, pho.data(), pho.size(), collect, &samples), 0);
  EXPECT_FALSE(samples.empty());

  // Warnings reach the handler with their exact text.
  sontra_settings lenient;
  sontra_settings_init(&lenient);
  lenient.unknown_as_silence = 1;
  sontra_synth* quiet = nullptr;
  ASSERT_EQ(sontra_synth_new(voice, &lenient, &quiet), 0);
  std::string warnings;
  sontra_synth_set_warning_handler(
      quiet, [](void* user, const char* text) { *static_cast<std::string*>(user) += text; },
      &warnings);
  EXPECT_EQ(sontra_synth_pho(quiet, unknown.data(), unknown.size(), nullptr, nullptr), 0);
  EXPECT_EQ(warnings, "Warning: a-zz unkown, replaced with _-_\n");

  // The voice is closed last here, but the other test closes it first: either order works, because
  // a synthesizer keeps its voice alive.
  sontra_synth_free(quiet);
  sontra_synth_free(synth);
  sontra_voice_close(voice);
}

}  // namespace
