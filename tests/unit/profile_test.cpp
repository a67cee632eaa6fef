// Voice profiles: the file read, checked and written.
#include <sontra/profile.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/programs.h"

namespace sontra {
namespace {

// Sets every field, phone twice, and mixes in what the reader must cope with: comment lines, one
// of them indented, a blank line, a leading tab, runs of spaces between words, trailing spaces and
// a carriage return before a newline.
constexpr const char* kFull =
    "# a hand-written profile\n"
    "name kal\n"
    "description   American English, male  \n"
    "\n"
    "language en-US\n"
    "sex male\n"
    "front-end english\n"
    "silence pau\n"
    "phone dx d\n"
    "\tphone  axr   er\n"
    "cluster-names no\n"
    "   # prosody\n"
    "duration-stretch 1.1\n"
    "f0-mean 95\n"
    "f0-spread 11.5\n"
    "pause-phrase 180\n"
    "pause-edge 250\r\n"
    "final-lengthening 1.2\n";

TEST(VoiceProfile, ReadsEveryField) {
  const VoiceProfile p = parse_voice_profile(kFull, "kal.profile");
  EXPECT_EQ(p.name, "kal");
  EXPECT_EQ(p.description, "American English, male");
  EXPECT_EQ(p.language, "en-US");
  EXPECT_EQ(p.sex, "male");
  EXPECT_EQ(p.front_end, "english");
  EXPECT_EQ(p.silence, "pau");
  ASSERT_EQ(p.phones.size(), 2u);
  // The outer parentheses keep the macro from splitting its arguments at the comma between the
  // template arguments. Index 1 also pins that mappings stay in file order.
  EXPECT_EQ(p.phones[1], (std::pair<std::string, std::string>("axr", "er")));
  EXPECT_FALSE(p.cluster_names);
  EXPECT_FLOAT_EQ(p.duration_stretch, 1.1f);
  EXPECT_FLOAT_EQ(p.f0_mean, 95.0f);
  EXPECT_FLOAT_EQ(p.f0_spread, 11.5f);
  EXPECT_EQ(p.pause_phrase_ms, 180);
  EXPECT_EQ(p.pause_edge_ms, 250);
  EXPECT_FLOAT_EQ(p.final_lengthening, 1.2f);
  EXPECT_EQ(p.voice_phone("dx"), "d");
  // A phone with no mapping keeps its own name.
  EXPECT_EQ(p.voice_phone("aa"), "aa");
}

TEST(VoiceProfile, LeftOutFieldsKeepTheFrontEndsOwnValues) {
  const VoiceProfile p = parse_voice_profile("name x\n", "x.profile");
  // Comparing with an object that has only its name set covers the fields not checked one by one
  // below; the numbers after it pin the defaults themselves.
  EXPECT_EQ(p, VoiceProfile{.name = "x"});
  EXPECT_FLOAT_EQ(p.duration_stretch, 1.0f);
  EXPECT_FLOAT_EQ(p.f0_mean, 105.0f);
  EXPECT_FLOAT_EQ(p.f0_spread, 14.0f);
  // An unset pause stays empty instead of holding a number, so it can be told from a given 0.
  EXPECT_FALSE(p.pause_phrase_ms.has_value());
  EXPECT_TRUE(p.cluster_names);
  EXPECT_EQ(p.voice_phone("pau"), "pau");
  // A silence of the voice's own takes the front end's pause.
  EXPECT_EQ(parse_voice_profile("name x\nsilence _\n", "x").voice_phone("pau"), "_");
}

TEST(VoiceProfile, BadFieldsAreReportedWithFileLineAndField) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"name kal\nf0-mean abc\n", "voice profile v.profile, line 2: f0-mean: 'abc' is not a number from 40 to 400 Hz\n"},
      {"name kal\nf0-mean 95Hz\n", "line 2: f0-mean: '95Hz' is not a number"},
      {"name kal\nf0-mean 1e9\n", "line 2: f0-mean: '1e9' is not a number from 40 to 400 Hz"},
      {"name kal\nf0-spread -1\n", "line 2: f0-spread: '-1' is not a number from 0 to 200 Hz"},
      {"name kal\nduration-stretch nan\n", "line 2: duration-stretch: 'nan' is not a number from 0.25 to 4"},
      {"name kal\nduration-stretch 0\n", "duration-stretch: '0' is not a number from 0.25 to 4"},
      {"name kal\n\n# c\npause-phrase 12.5\n", "line 4: pause-phrase: '12.5' is not a whole number ms"},
      {"name kal\npause-edge 9000\n", "pause-edge: '9000' is not a number from 0 to 5000 ms"},
      {"name kal\nsex robot\n", "line 2: sex: 'robot' is not male, female or unknown"},
      {"name kal\nfront-end klingon\n", "front-end: 'klingon' is not a front end this library has"},
      {"name kal\ncluster-names maybe\n", "cluster-names: 'maybe' is neither yes nor no"},
      {"name kal\nlanguage en_US\n", "language: 'en_US' is not a language tag"},
      {"name kal\nphone dx\n", "line 2: phone: 'dx' is not two names"},
      {"name kal\nphone dx d\nphone dx t\n", "line 3: phone: the phone 'dx' is mapped twice"},
      {"name kal\nphone ;x d\n", "phone: ';x' is not a phone name"},
      {"name kal\nsilence #\n", "silence: '#' is not a phone name"},
      {"name kal\nf0-mean 95\nf0-mean 96\n", "line 3: f0-mean: given twice"},
      {"name kal\nf0-maen 95\n", "line 2: f0-maen: unknown field"},
      {"name kal\nsex\n", "line 2: sex: no value"},
      {"name k a l\n", "line 1: name: 'k a l' is not a name"},
      {"sex male\n", "voice profile v.profile: name: missing"},
  };
  for (const auto& c : cases) {
    try {
      parse_voice_profile(c.text, "v.profile");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), kVoiceProfileError);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).back(), '\n');
    }
  }
}

TEST(VoiceProfile, WrittenFileReadsBackTheSame) {
  test::ScratchDir dir;
  const VoiceProfile p = parse_voice_profile(kFull, "kal.profile");
  write_voice_profile(dir.file("kal.profile"), p);
  EXPECT_EQ(read_voice_profile(dir.file("kal.profile")), p);
  // load_voice_profile takes the database's path and finds the profile beside it; neither kal.db
  // nor ked.db is created here. With no ked.profile the answer is nullopt, not an error.
  EXPECT_EQ(load_voice_profile(dir.file("kal.db")), p);
  EXPECT_EQ(load_voice_profile(dir.file("ked.db")), std::nullopt);

  // Numbers are written as people write them, whole ones too.
  VoiceProfile round = p;
  round.f0_mean = 100.0f;
  round.f0_spread = 20.0f;
  round.duration_stretch = 1.25f;
  const std::string text = format_voice_profile(round);
  // The newlines on both sides make this match a whole line, so 100.0 or 1e+02 would fail.
  EXPECT_NE(text.find("\nf0-mean 100\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nf0-spread 20\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nduration-stretch 1.25\n"), std::string::npos) << text;
  EXPECT_EQ(parse_voice_profile(text, "round.profile"), round);

  // A field that could not be read back is refused, and nothing is written.
  VoiceProfile bad = p;
  // Written out, the second half would stand on a line of its own and be read as a field.
  bad.description = "two\nlines";
  EXPECT_THROW(write_voice_profile(dir.file("bad.profile"), bad), Error);
  // Starts again from the good profile, so that the second refusal can only come from f0_mean,
  // which is outside 40 to 400.
  bad = p;
  bad.f0_mean = 1000.0f;
  EXPECT_THROW(write_voice_profile(dir.file("bad.profile"), bad), Error);
  EXPECT_FALSE(std::filesystem::exists(dir.file("bad.profile")));
  // No .tmp file may stay behind after the refusals either.
  EXPECT_FALSE(std::filesystem::exists(dir.file("bad.profile.tmp")));
}

TEST(VoiceProfile, ReadErrorsNameTheFile) {
  test::ScratchDir dir;
  try {
    read_voice_profile(dir.file("none.profile"));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "voice profile " + dir.file("none.profile") + ": cannot be read\n");
  }
  // A profile that is there but bad is an error, not a voice without one.
  test::write_file(dir.file("kal.profile"), "name kal\nf0-mean high\n");
  EXPECT_THROW(load_voice_profile(dir.file("kal.db")), Error);
}

TEST(VoiceProfile, PathBesideTheDatabase) {
  EXPECT_EQ(voice_profile_path("kal.db"), "kal.profile");
  EXPECT_EQ(voice_profile_path("build/dev/voices/kal.db"), "build/dev/voices/kal.profile");
  // The dot in the directory's name is not taken for an extension, so .profile is added to kal.
  EXPECT_EQ(voice_profile_path("voices.d/kal"), "voices.d/kal.profile");
  EXPECT_EQ(voice_profile_path("a/kal.tmp.db"), "a/kal.tmp.profile");
  // Here .db is the whole file name, not an extension, so nothing is removed.
  EXPECT_EQ(voice_profile_path("a/.db"), "a/.db.profile");
}

}  // namespace
}  // namespace sontra
