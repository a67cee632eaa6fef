// The public C++ interface against the sontra program: the same samples, the
// same warnings and the same fatal reports for the same input, on voices of
// every kind; phone records against pho text; timings that tile the output;
// samples handed on at every flush line.
#include <gtest/gtest.h>

#include <sontra/sontra.hpp>

#include <cmath>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "tests/support/programs.h"

namespace {

namespace fs = std::filesystem;

const fs::path kVectors = fs::path(SONTRA_SOURCE_DIR) / "tests" / "vectors" / "sontra";
// The demo voice lies in the build directory, so it has to be built before these tests run; its
// pho text and the vectors come from the source tree.
const std::string kDemoVoice = std::string(SONTRA_BINARY_DIR) + "/demo.db";
const std::string kDemoPho = std::string(SONTRA_SOURCE_DIR) + "/examples/demo.pho";

// The samples as the program writes them to a raw file: big-endian.
std::string raw_bytes(const std::vector<int16_t>& samples) {
  std::string bytes;
  bytes.reserve(2 * samples.size());
  for (const int16_t s : samples) {
    // The unsigned copy has the same 16 bits, so -2 is 0xFFFE and gives the bytes FF and FE, in
    // that order on every host.
    const auto u = static_cast<uint16_t>(s);
    bytes.push_back(static_cast<char>(u >> 8));
    bytes.push_back(static_cast<char>(u & 0xFF));
  }
  return bytes;
}

// What can be seen of one run from outside. run_program and run_library both fill it, so that the
// two ways of running can be compared field by field.
struct Outcome {
  int status = 0;            // what a shell would see
  std::string output;        // raw samples
  std::string diagnostics;   // standard error: warnings, then the fatal message
};

// Runs the built program with the options first, then the voice, the pho file and the output. The
// samples are read back from out.raw in the scratch directory once the program has ended.
Outcome run_program(const std::string& voice, const std::string& pho,
                    const std::vector<std::string>& options, const sontra::test::ScratchDir& dir) {
  sontra::test::ProgramRun run;
  run.path = sontra::test::built_program("sontra");
  run.argv0 = "sontra";
  run.args = options;
  run.args.insert(run.args.end(), {voice, pho, dir.file("out.raw")});
  const sontra::test::ProgramResult result = sontra::test::run_program(run);
  return {result.status, sontra::test::read_file(dir.file("out.raw")), result.err};
}

// Does the same run within the test process. One collector takes the warnings of both the voice
// and the synthesizer, and the text of a thrown error is added last, which gives the order of the
// program's standard error. Samples handed over before an error stay in the vector and are
// returned with it.
Outcome run_library(const std::string& voice_path, const std::string& pho,
                    const sontra::Settings& settings) {
  Outcome outcome;
  const auto collect = [&](std::string_view text) { outcome.diagnostics += text; };
  std::vector<int16_t> samples;
  try {
    // Opening a voice can warn as well, before there is a synthesizer to set a handler on, so the
    // collector is passed here too.
    const auto voice = sontra::Voice::open(voice_path, collect);
    sontra::Synthesizer synth(voice, settings);
    synth.set_warning_handler(collect);
    // The library takes pho text, not a path, so the file is read here.
    synth.synthesize_pho(sontra::test::read_file(pho), [&](std::span<const int16_t> block) {
      samples.insert(samples.end(), block.begin(), block.end());
    });
  } catch (const sontra::Error& e) {
    // A process's exit status keeps only the low 8 bits, so a negative code such as -63 is seen by
    // a shell as 256 - 63 = 193.
    outcome.status = 256 + e.code();
    outcome.diagnostics += e.what();
  }
  outcome.output = raw_bytes(samples);
  return outcome;
}

TEST(Library, GivesTheProgramsSamplesWarningsAndErrors) {
  struct Case {
    std::string voice, pho;  // in the vector's input folder, or absolute
    std::vector<std::string> options;
    sontra::Settings settings;
  };
  using S = sontra::Settings;
  // Each row gives one run twice, as command-line options and as Settings, and the two must say
  // the same: -v is volume, -l voice_frequency, -t time_ratio and -f frequency_ratio, while -s
  // turns smoothing off and -e sets unknown_as_silence. An option changed on one side only makes
  // the comparison fail.
  const Case cases[] = {
      {"c0001-ok-coded/input/db.dat", "c0001-ok-coded/input/x0",
       {"-v", "-3.5", "-l", "16000", "-s", "-e"},
       S{.volume = -3.5f, .voice_frequency = 16000, .smoothing = false, .unknown_as_silence = true}},
      {"c0004-ok-sixteen/input/v1", "c0004-ok-sixteen/input/in0.pho", {"-f", "0.75"},
       S{.frequency_ratio = 0.75f}},
      {"c0005-ok-eight/input/voice.db", "c0005-ok-eight/input/utt0.pho", {}, S{}},
      {"c0015-ok-raw1/input/voice.db", "c0015-ok-raw1/input/x0", {"-s"}, S{.smoothing = false}},
      {"c0010-saturation-sixteen/input/db.dat", "c0010-saturation-sixteen/input/in0.pho",
       {"-e", "-v", "8"}, S{.volume = 8.0f, .unknown_as_silence = true}},
      {"c0012-ok-coded/input/voice.db", "c0012-ok-coded/input/in0.pho", {"-t", "1.25"},
       S{.time_ratio = 1.25f}},
      {kDemoVoice, kDemoPho, {}, S{}},
      {kDemoVoice, kDemoPho, {"-t", "0.8", "-f", "1.2", "-v", "0.7", "-l", "22050"},
       S{.volume = 0.7f, .time_ratio = 0.8f, .frequency_ratio = 1.2f, .voice_frequency = 22050}},
      // Runs that end in an error: the code, the message and the warnings before it.
      {"c0099-missing-diphone-raw1/input/db.dat", "c0099-missing-diphone-raw1/input/in0.pho",
       {"-f", "0.9"}, S{.frequency_ratio = 0.9f}},
      {"c0093-bad-pho-line-sixteen/input/voice.db", "c0093-bad-pho-line-sixteen/input/x0", {"-e"},
       S{.unknown_as_silence = true}},
      {"c0071-bad-version-eight/input/voice.db", "c0071-bad-version-eight/input/utt0.pho", {}, S{}},
      {"c0079-too-many-info-raw1/input/voice.db", "c0079-too-many-info-raw1/input/in0.pho", {}, S{}},
      {"c0091-missing-db-raw1/input/nodb.db", "c0091-missing-db-raw1/input/utt0.pho", {}, S{}},
  };
  for (const Case& c : cases) {
    // Vector names are relative and are looked up below kVectors; the demo paths are absolute and
    // pass through unchanged.
    const auto where = [](const std::string& name) {
      return fs::path(name).is_absolute() ? name : (kVectors / name).string();
    };
    const std::string voice = where(c.voice), pho = where(c.pho);
    SCOPED_TRACE(voice + " " + pho);
    // A new directory for each case keeps the out.raw of one case from being taken for the output
    // of the next.
    sontra::test::ScratchDir dir;
    const Outcome program = run_program(voice, pho, c.options, dir);
    const Outcome library = run_library(voice, pho, c.settings);
    EXPECT_EQ(library.status, program.status);
    EXPECT_EQ(library.diagnostics, program.diagnostics);
    // After a fatal report too: the samples made up to it.
    if (program.status == 0) EXPECT_GT(program.output.size(), 0u);
    // Two equal outputs give an empty description; otherwise the text itself appears in the test's
    // failure message.
    EXPECT_EQ(sontra::test::describe_difference(program.output, library.output), "");
  }
}

// These records hold the same values as the pho text in PhoneRecordsSpeakAsTheirPhoLines, so a
// change here needs the same change there. Fractions such as 60.1f and 33.333332f check that
// parsing the text arrives at the very same floats, and 1e2f is the 100 of the text written
// another way.
std::vector<sontra::PhoneRecord> demo_records() {
  using sontra::PhoneRecord;
  return {
      PhoneRecord{"_", 120, {{50, 110}}},
      PhoneRecord{"s", 110.5f, {}},
      PhoneRecord{"a", 120, {{40, 125}}},
      PhoneRecord{"l", 60.1f, {}},
      PhoneRecord{"o", 110, {{0.1f, 130}, {33.333332f, 128.75f}, {100, 1e2f}}},
      PhoneRecord{"m", 70, {}},
      PhoneRecord{"e", 140, {{50, 118}, {100, 112}}},
      PhoneRecord{"_", 180, {}},
  };
}

// The text and the records go through one synthesizer in turn, so equal samples also show that the
// first call leaves nothing behind that alters the second.
TEST(Library, PhoneRecordsSpeakAsTheirPhoLines) {
  const auto voice = sontra::Voice::open(kDemoVoice);
  sontra::Synthesizer synth(voice, sontra::Settings{.time_ratio = 1.1f});
  const std::string pho =
      "_ 120 50 110\ns 110.5\na 120 40 125\nl 60.1\n"
      "o 110 0.1 130 33.333332 128.75 100 100\nm 70\ne 140 50 118 100 112\n_ 180\n";
  const std::vector<int16_t> from_text = synth.synthesize_pho(pho);
  // Kept as a copy, because the synthesize call below gives the synthesizer new timings.
  const std::vector<sontra::PhoneTiming> text_timings = synth.timings();
  const std::vector<sontra::PhoneRecord> records = demo_records();
  EXPECT_EQ(synth.synthesize(records), from_text);
  ASSERT_EQ(synth.timings().size(), text_timings.size());

  // A record may carry more pitch points than a pho line can hold.
  std::vector<sontra::PhoneRecord> many = records;
  // Adds 101 points at the positions 0 to 100. The pitch runs from 125 to 131 and starts over,
  // since i % 7 goes from 0 to 6: at i = 100 it is 125 + 2 = 127.
  for (int i = 0; i <= 100; ++i) many[2].pitch.push_back({static_cast<float>(i), 125.0f + i % 7});
  EXPECT_FALSE(synth.synthesize(many).empty());
}

TEST(Library, TimingsTileTheOutputAndFollowThePhones) {
  const auto voice = sontra::Voice::open(kDemoVoice);
  for (const float time_ratio : {1.0f, 1.7f}) {
    SCOPED_TRACE(time_ratio);
    sontra::Synthesizer synth(voice, sontra::Settings{.time_ratio = time_ratio});
    const std::vector<sontra::PhoneRecord> records = demo_records();
    const std::vector<int16_t> samples = synth.synthesize(records);
    const std::vector<sontra::PhoneTiming>& timings = synth.timings();
    // The reader's opening silence (0 ms), the records, and one of the
    // closing silences (0 ms: the others only end the utterance).
    ASSERT_EQ(timings.size(), records.size() + 2);
    EXPECT_EQ(timings.front().name, "_");
    EXPECT_EQ(timings.front().end, 0);
    EXPECT_EQ(timings.front().start, 0);
    EXPECT_EQ(timings.back().end, static_cast<int64_t>(samples.size()));
    // The first timing starts at 0 and the last ends at the sample count, so if each end is also
    // the next start, the timings cover the output with no gap and no overlap.
    for (size_t i = 0; i + 1 < timings.size(); ++i) EXPECT_EQ(timings[i].end, timings[i + 1].start);
    for (size_t i = 0; i < records.size(); ++i) {
      // The opening silence holds index 0, which puts record i at timing i + 1.
      const sontra::PhoneTiming& t = timings[i + 1];
      EXPECT_EQ(t.name, records[i].name);
      // Each phone within a period or so of its length in samples at 16 kHz.
      const double wanted = records[i].duration_ms * time_ratio * 16.0;
      // A phone of 120 ms at the ratio 1.7 should take 120 * 1.7 * 16 = 3264 samples. The
      // tolerance of 200 samples is 12.5 ms at this rate.
      EXPECT_NEAR(static_cast<double>(t.end - t.start), wanted, 200.0) << t.name << " " << i;
    }
  }
}

TEST(Library, SamplesAreHandedOnAtEveryFlushLine) {
  const auto voice = sontra::Voice::open(kDemoVoice);
  sontra::Synthesizer synth(voice);
  // The two # lines divide this text into three utterances, the last of which has no # after it.
  const std::string pho = "_ 50\na 200 50 120\n_ 50\n#\n_ 50\no 300 50 110\n_ 50\n#\ne 100\n";
  std::vector<int64_t> handed;  // running total after each call of the callback
  int64_t total = 0;
  synth.synthesize_pho(pho, [&](std::span<const int16_t> block) {
    // A callback is not to be called without samples, even around a flush line.
    EXPECT_FALSE(block.empty());
    total += static_cast<int64_t>(block.size());
    handed.push_back(total);
  });
  // Every utterance starts with an opening silence at the start of the
  // engine's first diphone, right where the one before ended.
  std::vector<int64_t> utterance_starts;
  const auto& t = synth.timings();
  // Finds the last silence of a run of two or more that leads into a sounding phone. In the first
  // utterance that silence starts at 0 and is left out by start > 0, so two of the three
  // utterances remain. The check on t[i + 1] leaves out the closing silences, which have no phone
  // after them.
  for (size_t i = 1; i < t.size(); ++i) {
    if (t[i - 1].name == "_" && t[i].name == "_" && t[i].start > 0 &&
        (i + 1 < t.size() && t[i + 1].name != "_")) {
      utterance_starts.push_back(t[i].start);
    }
  }
  ASSERT_EQ(utterance_starts.size(), 2u);
  // The callback may be called at other places too, so each start only has to be among the totals,
  // not at a given index.
  for (const int64_t start : utterance_starts) {
    EXPECT_NE(std::find(handed.begin(), handed.end(), start), handed.end()) << start;
  }
  // The samples of the last utterance must have been handed on as well, although no flush line
  // follows it.
  EXPECT_EQ(handed.back(), t.back().end);
}

TEST(Library, RefusesWhatCannotBeSaid) {
  const auto voice = sontra::Voice::open(kDemoVoice);
  const auto expect_error = [](auto&& f, int code, const std::string& text) {
    try {
      f();
      // Without this, a call that returned normally would pass the test unnoticed.
      ADD_FAILURE() << "no error; expected " << text;
    } catch (const sontra::Error& e) {
      EXPECT_EQ(e.code(), code);
      EXPECT_EQ(std::string(e.what()), text);
    }
  };
  using S = sontra::Settings;
  const std::pair<S, std::string> refused[] = {
      {S{.volume = 0.0f}, "Error in the format of the volume ratio : 0\n"},
      {S{.volume = INFINITY}, "Error in the format of the volume ratio : inf\n"},
      {S{.time_ratio = -1.5f}, "Error in the format of the time ratio : -1.5\n"},
      {S{.frequency_ratio = NAN}, "Error in the format of the frequency ratio : nan\n"},
      {S{.voice_frequency = 70000}, "Error in the format of the Voice ratio : 70000\n"},
  };
  for (const auto& [settings, text] : refused) {
    // The constructor itself refuses the settings, before any synthesis is asked for, and the
    // message repeats the refused value.
    expect_error([&] { sontra::Synthesizer(voice, settings); }, -4, text);
  }
  EXPECT_NO_THROW(sontra::Synthesizer(voice, S{.volume = -2.0f}));  // inverts the polarity
  sontra::Synthesizer synth(voice);
  // Names that pho text could not carry as one phone: an empty one, ones broken by a blank or a
  // line end, and ones whose first character has a meaning of its own there.
  for (const char* name : {"", "a b", ";a", "#", "a\nb"}) {
    SCOPED_TRACE(name);
    // The good record comes first to show that the message counts from 1: the bad one has index 1
    // and is reported as record 2. The synthesizer is used again after each refusal.
    const std::vector<sontra::PhoneRecord> records{{"a", 100, {}}, {name, 100, {}}};
    expect_error([&] { synth.synthesize(records); }, -3,
                 std::string("Phone record 2: \"") + name + "\" is not a phone name\n");
  }
  // Values that are not numbers, refused as the options refuse such ratios.
  const std::pair<sontra::PhoneRecord, std::string> not_numbers[] = {
      {{"a", NAN, {}}, "the duration nan"},
      {{"a", INFINITY, {}}, "the duration inf"},
      {{"a", 100, {{50, 120}, {NAN, 110}}}, "the pitch position nan"},
      {{"a", 100, {{50, -INFINITY}}}, "the pitch frequency -inf"},
  };
  for (const auto& [record, what] : not_numbers) {
    const std::vector<sontra::PhoneRecord> records{{"_", 100, {}}, record};
    expect_error([&] { synth.synthesize(records); }, -3,
                 "Phone record 2: " + what + " is not a finite number\n");
  }
  // The error is about a pair, not a phone: a has diphones in this voice, but a-zz does not exist.
  expect_error([&] { synth.synthesize_pho("a 100\nzz 100\n"); }, -63,
               "Fatal error: Unkown recovery for a-zz segment\n");

  // With unknown_as_silence the diphone becomes silence and a warning says so.
  sontra::Synthesizer lenient(voice, sontra::Settings{.unknown_as_silence = true});
  std::string warnings;
  lenient.set_warning_handler([&](std::string_view text) { warnings += text; });
  EXPECT_FALSE(lenient.synthesize_pho("a 100\nzz 100\n").empty());
  // The text is compared as a whole, so a second warning or a repeated one would fail here.
  EXPECT_EQ(warnings, "Warning: a-zz unkown, replaced with _-_\n");
}

// The values are those of the demo voice, so a change to that voice may need a change here. The
// missing a-zz is also what the test of refused input relies on.
TEST(Library, DescribesTheVoice) {
  const auto voice = sontra::Voice::open(kDemoVoice);
  EXPECT_EQ(voice->sample_rate(), 16000);
  EXPECT_EQ(voice->silence_phone(), "_");
  const std::vector<std::string> names = voice->phone_names();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const char* name : {"_", "a", "s", "o"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  EXPECT_TRUE(voice->has_diphone("s", "a"));
  EXPECT_FALSE(voice->has_diphone("a", "zz"));
  EXPECT_STREQ(sontra::version(), "3.01d");

  // The information strings are those `sontra -i` prints.
  for (const std::string& path :
       {kDemoVoice, (kVectors / "c0006-ok-coded/input/voice.db").string()}) {
    SCOPED_TRACE(path);
    sontra::test::ProgramRun run;
    run.path = sontra::test::built_program("sontra");
    run.args = {"-i", path};
    std::string printed;
    for (const std::string& info : sontra::Voice::open(path)->info()) printed += "\n" + info + "\n";
    EXPECT_EQ(printed, sontra::test::run_program(run).out);
  }
}

}  // namespace
