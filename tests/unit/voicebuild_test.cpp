// The voice builder on a synthetic corpus with known pitch marks, its index,
// mark and WAV readers, and its reports.
#include <gtest/gtest.h>

#include <sontra/inspect.hpp>
#include <sontra/sontra.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "tests/support/programs.h"
#include "tests/support/recordings.h"
#include "tools/voicebuild/voicebuild.h"
#include "tools/voicekit/lpc.h"
#include "tools/voicekit/pitch_marks.h"
#include "tools/voicekit/wav.h"

namespace sontra::voicebuild {
namespace {

using test::ScratchDir;
using test::write_file;

// Each call returns a fresh copy, so a test can change fields without touching other tests. Only s
// is declared voiceless; the silence name and the period keep their defaults.
BuildOptions corpus_options() {
  BuildOptions o;
  o.name = "synthetic";
  o.voiceless = {"s"};
  return o;
}

/// Builds the corpus in dir and writes the database; returns its path.
std::string build_corpus_voice(const std::string& dir, BuildReport& report,
                               BuildOptions options = corpus_options(),
                               const std::vector<std::string>& leave_out = {}) {
  // The steps depend on each other: the index gives the entries, the entries name the recordings,
  // and both make the database. One report goes through both later steps, because read_corpus
  // counts the mark sources and build_database adds the period and the coverage.
  const auto entries = read_index(test::write_corpus(dir, leave_out), false);
  const auto recordings = read_corpus(entries, options, report);
  const auto spec = build_database(entries, recordings, options, report);
  const std::string path = dir + "/voice.db";
  // An ASSERT cannot be used in a function that returns a value, so a failed write is recorded
  // here and the path is returned all the same.
  EXPECT_TRUE(dbwriter::write_database_file(path, spec));
  return path;
}

TEST(VoiceBuild, EstimatedMarksFallOnTheKnownPulses) {
  // A mark sits on the excitation pulse itself (the residual's peak), not
  // on the wave's peak that follows it: within 2 samples (0.125 ms), with
  // no steady lag, where the pulses have signal around them.
  for (const auto& [left, right] : {std::pair{"a", "i"}, std::pair{"_", "a"}, std::pair{"i", "s"}}) {
    // The generator fills this with the sample positions where it placed the pulses, the truth
    // that the estimate is measured against.
    std::vector<int> pulses;
    const auto samples = test::corpus_recording(left, right, &pulses);
    const std::vector<float> signal(samples.begin(), samples.end());
    const auto marks = voicekit::estimate_pitch_marks(signal, test::kCorpusRate);
    ASSERT_FALSE(pulses.empty());
    std::vector<int> offsets;
    for (int pulse : pulses) {
      // Pulses in the first or last 20 ms have too little signal around them.
      if (pulse < 320 || pulse > test::kCorpusLength - 320) continue;
      // Starts far outside the tolerance, so a pulse without a voiced mark near it fails the check
      // below. The sign is kept for the lag test: a pulse at 1600 with its nearest voiced mark at
      // 1599 gives -1.
      int offset = test::kCorpusLength;
      for (size_t i = 0; i < marks.marks.size(); ++i)
        if (marks.voiced[i] && std::abs(marks.marks[i] - pulse) < std::abs(offset)) offset = marks.marks[i] - pulse;
      EXPECT_LE(std::abs(offset), 2) << left << "-" << right << ": no mark at pulse " << pulse;
      offsets.push_back(offset);
    }
    ASSERT_FALSE(offsets.empty());
    // Takes the median without a full sort. Single marks may be off by up to 2 samples either way,
    // but a steady shift, such as 1 on most pulses, would move the median away from 0.
    std::nth_element(offsets.begin(), offsets.begin() + static_cast<std::ptrdiff_t>(offsets.size() / 2), offsets.end());
    EXPECT_EQ(offsets[offsets.size() / 2], 0) << left << "-" << right << ": marks lag the pulses";
    // Filled marks only where nothing is voiced; every mark increases.
    EXPECT_TRUE(std::is_sorted(marks.marks.begin(), marks.marks.end()));
    // The reverse of the loop above: that one finds a mark for each pulse, this one a pulse for
    // each voiced mark, so extra voiced marks fail too. Pulses near the ends count here, and marks
    // that are not voiced are passed over.
    for (size_t i = 0; i < marks.marks.size(); ++i)
      if (marks.voiced[i]) {
        const int m = marks.marks[i];
        EXPECT_TRUE(std::any_of(pulses.begin(), pulses.end(), [&](int p) { return std::abs(p - m) <= 2; }))
            << left << "-" << right << ": a voiced mark at " << m << " is on no pulse";
      }
  }
}

TEST(VoiceBuild, AnalysisAndResynthesisGiveTheSignalBack) {
  std::vector<int> pulses;
  const auto samples = test::corpus_recording("a", "i", &pulses);
  const std::vector<float> signal(samples.begin(), samples.end());
  // The numbers 2, 12 and 20 are indices into the pulses for the first, middle and last mark, and
  // 18 is the order that resynthesize gets again below. Marks 2 to 20 make 19 frames. The middle
  // frame is 9, one before mark 12's own place (12 - 2 = 10), because it is the last frame of the
  // left half.
  const auto d = voicekit::analyse_diphone(signal, pulses, 2, 12, 20, 18, test::kCorpusRate);
  ASSERT_EQ(d.frame_count(), 19);
  EXPECT_EQ(d.middle_frame, 9);
  const auto y = voicekit::resynthesize(d, 18, test::kCorpusRate);
  // The output reaches one mark beyond the frames on both sides, from pulse 1 to pulse 21. That is
  // 20 periods, or 2560 samples at 128 each.
  const int begin = pulses[1];
  ASSERT_EQ(y.size(), static_cast<size_t>(pulses[21] - begin));
  // The tolerance is in units of 16-bit sample steps, as the signal was not scaled. ASSERT stops
  // at the first bad sample instead of reporting thousands.
  for (size_t k = 0; k < y.size(); ++k) ASSERT_NEAR(y[k], signal[begin + k], 0.05) << k;
}

TEST(VoiceBuild, SyntheticCorpusGivesAVoiceWhoseFramesFollowTheMarks) {
  ScratchDir dir;
  BuildReport report;
  const std::string path = build_corpus_voice(dir.path(), report);
  EXPECT_EQ(report.period_length, test::kCorpusPeriod);
  // Four phones, _ a i s, paired in both orders and with themselves give 16. The index names no
  // mark files, so the marks of all 16 recordings are estimated.
  EXPECT_EQ(report.diphones, 16);
  EXPECT_EQ(report.estimated_files, 16);
  EXPECT_TRUE(report.missing.empty());
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(report.suspects.empty()) << report.suspects.front();

  const auto voice = Voice::open(path);
  EXPECT_EQ(voice->silence_phone(), "_");
  EXPECT_EQ(voice->sample_rate(), test::kCorpusRate);
  // a-i: pulses at 64 + 128k; start 160 is nearest pulse 1 (192), the middle
  // 1600 is pulse 12, the end 3040 pulse 23: 23 periods, frame 10 the last
  // of the left half, every period voiced.
  const auto d = inspect::diphone(*voice, "a", "i");
  EXPECT_EQ(d.period_length, test::kCorpusPeriod);
  EXPECT_EQ(d.periods(), 23);
  // The boundary is an offset in samples: frames 0 to 10 are 11 periods, so 11 times 128, or 1408.
  EXPECT_EQ(d.boundary, 11 * test::kCorpusPeriod);
  for (int j = 0; j < d.periods(); ++j) EXPECT_TRUE(d.voiced(j)) << j;
  // a-s: voiced up to the boundary, unvoiced after it.
  const auto as = inspect::diphone(*voice, "a", "s");
  // Turns the boundary from samples into a number of periods. Periods below it belong to a and
  // must be voiced, those from it on belong to s.
  const int left_periods = as.boundary / as.period_length;
  for (int j = 0; j < as.periods(); ++j)
    EXPECT_EQ(as.voiced(j), j < left_periods) << "a-s period " << j;
  // Silence is never voiced.
  const auto silence = inspect::diphone(*voice, "_", "_");
  for (int j = 0; j < silence.periods(); ++j) EXPECT_FALSE(silence.voiced(j));

  // It speaks, every diphone found.
  Synthesizer synth(voice);
  std::vector<std::string> warnings;
  synth.set_warning_handler([&](std::string_view w) { warnings.emplace_back(w); });
  // The durations add up to 530 ms, which is 8480 samples at 16000 Hz, so the lower bound of 8000
  // leaves some room for rounding. The peak check then rules out output that is long enough but
  // nearly silent.
  const auto speech = synth.synthesize_pho("_ 50\na 120 50 110\ni 120 50 140\na 100\ns 90\n_ 50\n");
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  ASSERT_GT(speech.size(), 8000u);
  int peak = 0;
  for (int16_t s : speech) peak = std::max(peak, std::abs(static_cast<int>(s)));
  EXPECT_GT(peak, 1000);
}

TEST(VoiceBuild, PeriodIsTheGivenOneElseTheSpeakingPitchsElseTheVoicesOwn) {
  ScratchDir dir;
  const auto entries = read_index(test::write_corpus(dir.path()), false);
  BuildReport read_report;
  // Read once and shared by all three cases, because the period is chosen in build_database.
  const auto recordings = read_corpus(entries, corpus_options(), read_report);
  struct Case {
    int period;
    double speaking_f0;
    int expected;
  };
  // With nothing given, the corpus's own period comes out. A speaking pitch of 100 Hz gives 16000
  // / 100 = 160. With both given, the period of 150 wins over the 160 that the pitch would lead
  // to.
  for (const auto& c : {Case{0, 0.0, test::kCorpusPeriod}, Case{0, 100.0, 160}, Case{150, 100.0, 150}}) {
    BuildOptions options = corpus_options();
    options.period_length = c.period;
    options.speaking_f0 = c.speaking_f0;
    BuildReport report;
    const auto spec = build_database(entries, recordings, options, report);
    EXPECT_EQ(report.period_length, c.expected) << c.period << " " << c.speaking_f0;
    EXPECT_EQ(spec.period_length, c.expected) << c.period << " " << c.speaking_f0;
  }
}

TEST(VoiceBuild, GivenMarksAreUsedAsTheyAre) {
  ScratchDir dir;
  const std::string index = test::write_corpus(dir.path());
  // Marks every 100 samples for a-i, as an EST track and as a plain list.
  std::string track = "EST_File Track\nDataType ascii\nNumFrames 31\nEST_Header_End\n", plain;
  // Values 0 to 30 make 31 marks, as the header's NumFrames says. Times are in seconds: mark 7 is
  // 700 / 16000 = 0.04375, which the six decimals of to_string hold exactly, so reading it back
  // gives 700 again.
  for (int k = 0; k <= 30; ++k) {
    track += std::to_string(k * 100 / 16000.0) + " 1\n";
    plain += std::to_string(k * 100 / 16000.0) + "\n";
  }
  write_file(dir.file("a-i.pm"), track);
  write_file(dir.file("i-a.marks"), plain);
  std::string text = test::read_file(index);
  // Appends the mark file as a seventh field at the end of the line that names this recording. The
  // tab in the search text makes sure the whole file name has matched.
  auto add_marks = [&](const std::string& file, const std::string& marks) {
    const size_t at = text.find(file + "\t");
    text.insert(text.find('\n', at), "\t" + marks);
  };
  add_marks("wav/a-i.wav", "a-i.pm");
  add_marks("wav/i-a.wav", "i-a.marks");
  write_file(index, text);
  BuildOptions options = corpus_options();
  options.period_length = 100;
  BuildReport report;
  const auto entries = read_index(index, false);
  const auto recordings = read_corpus(entries, options, report);
  // Two recordings take their marks from files; the other 14 of the 16 still have theirs
  // estimated.
  EXPECT_EQ(report.marked_files, 2);
  EXPECT_EQ(report.estimated_files, 14);
  // Recordings are keyed by the WAV path joined to the index's folder, not by the path as written
  // in the index. at() throws if the key differs.
  const Recording& r = recordings.at(dir.path() + "/wav/a-i.wav");
  ASSERT_EQ(r.marks.size(), 31u);
  EXPECT_EQ(r.marks[7], 700);
  // Both mark formats must give the same positions.
  EXPECT_EQ(recordings.at(dir.path() + "/wav/i-a.wav").marks, r.marks);
  // With --estimate-marks the files are not read.
  for (const auto& e : read_index(index, true)) EXPECT_TRUE(e.marks.empty());
}

TEST(VoiceBuild, CoverageReportsMissingPairsAndStandIns) {
  ScratchDir dir;
  BuildOptions options = corpus_options();
  options.phone_list = {"_", "a", "i", "s"};
  // Only i has a replacement. For s-a there is nothing to try, so it stays missing along with s-i.
  options.stand_ins = {{"i", {"a"}}};
  BuildReport report;
  const std::string path = build_corpus_voice(dir.path(), report, options, {"s-i", "i-s", "s-a"});
  // s-i stands in as s-a? No: s-a is missing too. i-s becomes a-s.
  EXPECT_EQ(report.stand_ins, std::vector<std::string>{"i-s=a-s"});
  EXPECT_EQ(report.missing, (std::vector<std::string>{"s-a", "s-i"}));
  EXPECT_EQ(report.copies, 1);
  const auto voice = Voice::open(path);
  EXPECT_TRUE(voice->has_diphone("i", "s"));
  EXPECT_FALSE(voice->has_diphone("s", "i"));
  EXPECT_NE(report.summary().find("2 pairs missing, 1 stand-ins"), std::string::npos) << report.summary();
}

TEST(VoiceBuild, ClusterNamesGetAPairWithEveryPhone) {
  ScratchDir dir;
  const std::string index = test::write_corpus(dir.path());
  // s before a consonant of a cluster, recorded once: a-s_ and s_-a.
  write_file(index, test::read_file(index) + "a\ts_\twav/a-s.wav\t0.01\t0.1\t0.19\n" +
                        "s_\ta\twav/s-a.wav\t0.01\t0.1\t0.19\n");
  BuildOptions options = corpus_options();
  options.cluster_names = true;
  BuildReport report;
  const auto entries = read_index(index, false);
  // read_corpus is an argument here, so it has finished with the report before build_database
  // begins to fill it.
  const auto spec = build_database(entries, read_corpus(entries, options, report), options, report);
  // The coverage report keeps to plain names; s_ pairs with every phone.
  EXPECT_TRUE(report.missing.empty());
  // Held as a set of made and source names, so the checks do not depend on the order of the copy
  // rows.
  std::set<std::pair<std::string, std::string>> copies;
  for (const auto& c : spec.copy_rows) copies.insert({c.new_left + "-" + c.new_right, c.source_left + "-" + c.source_right});
  for (const auto& [made, source] : std::vector<std::pair<std::string, std::string>>{
           {"_-s_", "_-s"}, {"s_-i", "s-i"}, {"s_-s_", "s-s"}, {"i-s_", "i-s"}})
    EXPECT_TRUE(copies.count({made, source})) << made << " from " << source;
  // The recorded a-s_ must not be replaced by a copy of a-s: copies fill only the pairs that have
  // no recording.
  EXPECT_FALSE(std::any_of(spec.copy_rows.begin(), spec.copy_rows.end(),
                           [](const auto& c) { return c.new_left == "a" && c.new_right == "s_"; }));
}

TEST(VoiceBuild, VoicedStretchInAVoicelessPhoneIsSuspect) {
  ScratchDir dir;
  BuildOptions options = corpus_options();
  options.voiceless = {"s", "a"};  // wrongly: a is voiced
  BuildReport report;
  // The build still succeeds, since a wrong voiceless list is reported as a suspect and does not
  // raise an error.
  build_corpus_voice(dir.path(), report, options);
  // ASSERT, because front() on an empty list is undefined.
  ASSERT_FALSE(report.suspects.empty());
  EXPECT_NE(report.suspects.front().find("voiced periods in a row in voiceless a"), std::string::npos)
      << report.suspects.front();
}

TEST(VoiceBuild, LevelNormalisationBringsAPhoneToOneLevel) {
  ScratchDir dir;
  // The corpus has to be written first, or it would overwrite the soft recording below.
  test::write_corpus(dir.path());
  // a-i recorded 4 times too soft.
  auto soft = test::corpus_recording("a", "i");
  for (auto& s : soft) s = static_cast<int16_t>(s / 4);
  write_file(dir.file("wav/a-i.wav"), test::wav_file_bytes(soft, test::kCorpusRate));
  // Builds a voice with or without normalisation and returns the peak of a-i relative to a-a. As a
  // ratio within one voice it is not changed by a gain applied to the whole database.
  auto level = [&](bool normalise) {
    BuildOptions options = corpus_options();
    options.normalise_level = normalise;
    BuildReport report;
    const auto entries = read_index(dir.file("index.tsv"), false);
    const auto spec = build_database(entries, read_corpus(entries, options, report), options, report);
    const std::string path = dir.file(normalise ? "n.db" : "r.db");
    EXPECT_TRUE(dbwriter::write_database_file(path, spec));
    const auto voice = Voice::open(path);
    auto peak = [&](const char* l, const char* r) {
      int p = 0;
      for (int16_t s : inspect::diphone(*voice, l, r).samples) p = std::max(p, std::abs(static_cast<int>(s)));
      // A double, so that the quotient below is not cut to an integer.
      return static_cast<double>(p);
    };
    return peak("a", "i") / peak("a", "a");
  };
  // With equal peaks to begin with, the quarter-level recording would give about 0.25. Normalised,
  // the ratio should come near 1; the limits leave room for the phones' own differences.
  EXPECT_LT(level(false), 0.45);
  EXPECT_GT(level(true), 0.7);
}

// Index, marks and WAV errors name the file and the line.
TEST(VoiceBuild, BadIndexLinesAreNamed) {
  // festvox chooses the parser, and message need only be a part of the error text.
  struct Case {
    const char* what;
    std::string text;
    bool festvox;
    std::string message;
  };
  const std::string est = "EST_File index\nDataType ascii\nEST_Header_End\n";
  const std::vector<Case> cases = {
      {"too few fields", "_\ta\tx.wav\t0.1\t0.2\n", false, "i:1: expected LEFT, RIGHT, FILE, START, MIDDLE, END"},
      {"not a number", "# c\n_\ta\tx.wav\t0.1\tmid\t0.3\n", false, "i:2: middle 'mid' is not a number of seconds"},
      {"negative", "_\ta\tx.wav\t-0.1\t0.2\t0.3\n", false, "i:1: start -0.1 is negative"},
      {"times out of order", "_\ta\tx.wav\t0.1\t0.4\t0.3\n", false, "i:1: the times must increase"},
      {"blank in a name", "_ x\ta\tx.wav\t0.1\t0.2\t0.3\n", false, "i:1: phone name '_ x' has a blank"},
      {"empty file name", "_\ta\t\t0.1\t0.2\t0.3\n", false, "i:1: the file name is empty"},
      {"no header", "_-a x 0.1 0.2 0.3\n", true, "i:1: not a diphone index"},
      {"header not ended", "EST_File index\nDataType ascii\n", true, "i: the header has no EST_Header_End"},
      {"name without dash", est + "_a x 0.1 0.2 0.3\n", true, "i:4: diphone name '_a' is not LEFT-RIGHT"},
      {"name with two dashes", est + "a-b-c x 0.1 0.2 0.3\n", true, "i:4: diphone name 'a-b-c'"},
      {"festvox fields", est + "_-a x 0.1 0.2\n", true, "i:4: expected LEFT-RIGHT FILE START MIDDLE END, found 4"},
  };
  for (const auto& c : cases) {
    try {
      if (c.festvox) parse_festvox_index(c.text, "i", "wav", "");
      else parse_tsv_index(c.text, "i", ".");
      // Reached only when the parser accepted the bad text. An exception of another type is not
      // caught below and fails the test too.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const BuildError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
  // A good festvox line: files under the wav and pm folders.
  const auto entries = parse_festvox_index(est + "; comment\nn-_t d0001 0.5 0.6 0.75\n", "i", "w", "p");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].left, "n");
  EXPECT_EQ(entries[0].right, "_t");
  EXPECT_EQ(entries[0].wav, "w/d0001.wav");
  EXPECT_EQ(entries[0].marks, "p/d0001.pm");
  EXPECT_EQ(entries[0].where, "i:5");
  EXPECT_DOUBLE_EQ(entries[0].end, 0.75);

  for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
           {"EST_File Track\nDataType binary\nEST_Header_End\n", "m:2: only ascii"},
           {"0.1\n0.3\n0.2\n", "m:3: pitch marks must increase"},
           {"0.1\nx\n", "m:2: mark 'x' is not a number"}}) {
    try {
      parse_pitch_marks(text, "m");
      ADD_FAILURE() << text << ": accepted";
    } catch (const BuildError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

TEST(VoiceBuild, BadRecordingsAreNamedWithTheirIndexLine) {
  ScratchDir dir;
  const std::string index = test::write_corpus(dir.path());
  // Kept in memory so that each case can start from the unchanged index. It has 17 lines, which
  // puts a case's extra line at 18.
  const std::string good = test::read_file(index);
  const auto samples = test::corpus_recording("a", "a");
  write_file(dir.file("stereo.wav"), test::wav_file_bytes(samples, 16000, 2));
  write_file(dir.file("8bit.wav"), test::wav_file_bytes(samples, 16000, 1, 8));
  write_file(dir.file("8k.wav"), test::wav_file_bytes(samples, 8000));
  write_file(dir.file("text.wav"), "not a wav file");
  // A usable recording that no other index line names, so the case using it can fail only on its
  // absent mark file.
  write_file(dir.file("fresh.wav"), test::wav_file_bytes(samples, 16000));
  struct Case {
    const char* what;
    std::string extra_line;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing file", "a\tb\tnone.wav\t0.01\t0.1\t0.19", ":18: " + dir.file("none.wav") + " cannot be opened"},
      {"stereo", "a\tb\tstereo.wav\t0.01\t0.1\t0.19", ":18: " + dir.file("stereo.wav") + " has 2 channels"},
      {"8-bit", "a\tb\t8bit.wav\t0.01\t0.1\t0.19", "has 8-bit samples"},
      {"not a wav", "a\tb\ttext.wav\t0.01\t0.1\t0.19", "is not a WAV file"},
      {"another rate", "a\tb\t8k.wav\t0.01\t0.1\t0.19", "is at 8000 Hz but"},
      {"past the end", "a\tb\twav/a-a.wav\t0.01\t0.1\t0.3", ":18: end 0.300 s is past the end of"},
      {"given twice", "a\ti\twav/a-a.wav\t0.01\t0.1\t0.19",
       ":18: diphone a-i is given twice (first at " + index + ":8)"},
      {"marks missing", "a\tb\tfresh.wav\t0.01\t0.1\t0.19\tnone.pm", ":18: cannot open pitch marks"},
  };
  // Rewriting the index removes the line of the case before; otherwise the first bad line would
  // hide the later ones.
  for (const auto& c : cases) {
    write_file(index, good + c.extra_line + "\n");
    try {
      BuildOptions options = corpus_options();
      BuildReport report;
      const auto entries = read_index(index, false);
      // The error may come from reading the recordings or from building, so both calls are inside
      // the try.
      build_database(entries, read_corpus(entries, options, report), options, report);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const BuildError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
  // No silence diphone.
  write_file(index, good);
  BuildOptions options = corpus_options();
  // The corpus names its silence _, so no pau-pau exists. The index itself is good again, which
  // leaves the silence name as the only fault.
  options.silence = "pau";
  BuildReport report;
  const auto entries = read_index(index, false);
  try {
    build_database(entries, read_corpus(entries, options, report), options, report);
    ADD_FAILURE() << "no silence diphone: accepted";
  } catch (const BuildError& e) {
    EXPECT_NE(std::string(e.what()).find("the index has no silence diphone pau-pau"), std::string::npos) << e.what();
  }
}

TEST(VoiceBuild, WavReaderRefusesWhatItCannotUse) {
  const std::vector<int16_t> samples = {1, -2, 3};
  const std::string good = test::wav_file_bytes(samples, 22050);
  // The parser gets a view of the string's bytes, not a copy, so the string has to live through
  // the call.
  auto parse = [](const std::string& bytes) {
    return voicekit::parse_wav({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  };
  const auto wav = parse(good);
  EXPECT_EQ(wav.sample_rate, 22050);
  EXPECT_EQ(wav.samples, samples);
  // A data chunk that claims more than the file holds is read to the end.
  std::string cut = good.substr(0, good.size() - 2);
  EXPECT_EQ(parse(cut).samples.size(), 2u);
  std::string float_format = good;
  // Byte 20 is the low byte of the format tag: 12 bytes of RIFF header and 8 of chunk header come
  // before it. PCM is 1, and 3 stands for floating point.
  float_format[20] = 3;
  // The two cuts at the end hit different places. The format chunk's body covers bytes 20 to 35,
  // so 30 bytes end inside it, while 36 bytes end right behind it, before the data chunk starts.
  for (const auto& [bytes, message] : std::vector<std::pair<std::string, std::string>>{
           {"RIFF", "is not a WAV file"},
           {test::wav_file_bytes(samples, 16000, 2), "has 2 channels"},
           {test::wav_file_bytes(samples, 16000, 1, 8), "has 8-bit samples"},
           {float_format, "is not PCM (format 3)"},
           {good.substr(0, 30), "has a format chunk cut short"},
           {good.substr(0, 36), "has no data chunk"}}) {
    try {
      parse(bytes);
      ADD_FAILURE() << message << ": accepted";
    } catch (const voicekit::WavError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace sontra::voicebuild
