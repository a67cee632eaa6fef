// sontra-say's voices by name, its refusal of unknown output formats and of
// text that reads like an option, SSML; the installed voices as the library
// lists them.
#include <gtest/gtest.h>

#include <filesystem>

#include <sontra/voices.hpp>

#include "frontend/english.h"
#include "tests/support/english_voice.h"
#include "tests/support/programs.h"

namespace sontra::test {
namespace {

// sontra-say with SONTRA_VOICES set to folder.
ProgramResult say(const std::string& folder, const std::vector<std::string>& args) {
  ProgramRun run;
  run.path = "/usr/bin/env";
  // env takes leading NAME=value arguments as settings for the command after them, so the
  // assignment has to stand before the program's path. The variable reaches only the child, and
  // the test's own environment stays as it was.
  run.args = {"SONTRA_VOICES=" + folder, built_program("sontra-say")};
  run.args.insert(run.args.end(), args.begin(), args.end());
  run.timeout_seconds = 1200;  // a hang guard only
  return run_program(run);
}

// A folder with two voices: "tiny" (the test voice, described as an English
// female voice at 8000 Hz) and "plain.db", whose information says nothing of
// it, and a file that is no database.
struct VoiceFolder {
  ScratchDir dir;
  VoiceFolder() {
    // One spec serves for both databases and only its information strings change, so the two
    // voices differ in what they say about themselves and in nothing else.
    dbwriter::DatabaseSpec spec = english_voice_spec(EnglishFrontEnd::phone_names());
    // The part before the colon is read back as the name, "tiny", and the fields after it as
    // language and sex. The file is called b.db so that a lookup by name and one by file name can
    // be told apart.
    spec.info_strings = {"tiny: British English, female, diphone voice, 8000 Hz.", "licence text"};
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // write is recorded here and the test goes on.
    EXPECT_TRUE(dbwriter::write_database_file(dir.file("b.db"), spec));
    // With no description to read, the voice takes its name from the file, "plain", and its
    // language and sex stay empty.
    spec.info_strings = {"A voice with no description"};
    EXPECT_TRUE(dbwriter::write_database_file(dir.file("plain.db"), spec));
    // The .db ending makes this file a candidate by name, so leaving it out has to depend on its
    // content.
    write_file(dir.file("broken.db"), "not a database");
  }
};

TEST(InstalledVoices, NamesLanguagesAndFilesFromTheVoicesFolders) {
  VoiceFolder folder;
  // The second folder does not exist: it must add no voices and must not spoil the result of the
  // first.
  const std::vector<InstalledVoice> voices = installed_voices({folder.dir.path(), "/nonexistent"});
  // Stops the test on a wrong count, since the lines below index both elements. Two voices also
  // means that broken.db was left out.
  ASSERT_EQ(voices.size(), 2u);
  EXPECT_EQ(voices[0].name, "tiny");
  EXPECT_EQ(voices[0].language, "British English");
  EXPECT_EQ(voices[0].language_code, "en-GB");
  EXPECT_EQ(voices[0].sex, "female");
  EXPECT_EQ(voices[0].sample_rate, 8000);
  EXPECT_EQ(voices[0].path, folder.dir.file("b.db"));
  EXPECT_EQ(voices[1].name, "plain");
  EXPECT_EQ(voices[1].language, "");
  EXPECT_EQ(voices[1].sex, "");
  // A profile beside the database says who the voice is.
  write_file(folder.dir.file("plain.profile"), "name Plain2\nlanguage en-AU\nsex female\ndescription Australian English\n");
  // The profile was written after the first listing, so this call has to look at the folder again.
  // at(1) throws if the second voice is gone, where [] would read past the end.
  const InstalledVoice profiled = installed_voices({folder.dir.path()}).at(1);
  EXPECT_EQ(profiled.name, "Plain2");
  EXPECT_EQ(profiled.language_code, "en-AU");
  EXPECT_EQ(profiled.language, "Australian English");
  EXPECT_EQ(profiled.sex, "female");
  std::filesystem::remove(folder.dir.file("plain.profile"));
  // By name without regard to case, or by file name.
  EXPECT_EQ(find_installed_voice("TINY", {folder.dir.path()})->path, folder.dir.file("b.db"));
  // "b" is the file name without its ending, while the voice found still carries the name from its
  // description.
  EXPECT_EQ(find_installed_voice("b", {folder.dir.path()})->name, "tiny");
  EXPECT_FALSE(find_installed_voice("broken", {folder.dir.path()}));
}

TEST(SayVoices, ListsAndSpeaksWithAVoiceByName) {
  VoiceFolder folder;
  const ProgramResult list = say(folder.dir.path(), {"--list-voices"});
  ASSERT_EQ(list.status, 0) << list.err;
  // The padding is part of what is checked: the name column is 11 characters wide and the language
  // code column 9, in this row and in the next one alike.
  EXPECT_NE(list.out.find("tiny       en-GB    British English    female  8000 Hz   " + folder.dir.file("b.db")),
            std::string::npos)
      << list.out;
  // Unknown fields print as "-". The rate is still shown, although this voice's information does
  // not mention it.
  EXPECT_NE(list.out.find("plain      -        -                  -       8000 Hz   "), std::string::npos)
      << list.out;

  const ProgramResult by_name = say(folder.dir.path(), {"--voice", "Tiny", "-o", folder.dir.file("a.wav"), "Hello."});
  ASSERT_EQ(by_name.status, 0) << by_name.err;
  const ProgramResult by_path =
      say(folder.dir.path(), {"--voice", folder.dir.file("b.db"), "-o", folder.dir.file("b.wav"), "Hello."});
  ASSERT_EQ(by_path.status, 0) << by_path.err;
  // Compares the files byte by byte, so name and path must lead to the same voice, and two runs
  // over the same text must give identical audio.
  EXPECT_EQ(read_file(folder.dir.file("a.wav")), read_file(folder.dir.file("b.wav")));

  // A voice that cannot be found ends with status 1, unlike the refused command lines in the next
  // test, which end with 2.
  const ProgramResult unknown = say(folder.dir.path(), {"--voice", "nobody", "-o", folder.dir.file("c.wav"), "Hi."});
  EXPECT_EQ(unknown.status, 1);
  // The folder's voices come first; those of the build tree may follow.
  EXPECT_EQ(unknown.err.rfind("sontra-say: no voice named 'nobody'; the installed voices: tiny, plain", 0), 0u)
      << unknown.err;
  EXPECT_TRUE(unknown.err.ends_with(" (sontra-say --list-voices)\n")) << unknown.err;
}

TEST(SayVoices, RefusesUnknownFormatsAndOptionLikeText) {
  VoiceFolder folder;
  const std::string voice = folder.dir.file("b.db");
  // The arguments given to sontra-say and the message expected for them, without the closing "Try"
  // line that the loop adds to each.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--voice", voice, "-o", folder.dir.file("x.mp3"), "Hi."},
       "sontra-say: cannot write " + folder.dir.file("x.mp3") +
           ": .mp3 is not an output format; the formats are .wav .au .aiff .raw (and - for standard output)\n"},
      {{"--voice", voice, "-o", folder.dir.file("x.wav"), "-5 degrees"},
       "sontra-say: '-5 degrees' is not an option; to speak text that starts with '-', put -- before it: "
       "sontra-say -- '-5 degrees'\n"},
      {{"--voice", voice, "-o", folder.dir.file("x.wav"), "-3"},
       "sontra-say: '-3' is not an option; to speak text that starts with '-', put -- before it: "
       "sontra-say -- '-3'\n"},
      {{"--voice", voice, "--frobnicate"},
       "sontra-say: unknown option --frobnicate (text that starts with '-' goes after --)\n"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = say(folder.dir.path(), c.args);
    EXPECT_EQ(r.status, 2);
    // The whole error output is compared, so any further warning on it would fail the case.
    EXPECT_EQ(r.err, c.err + "Try 'sontra-say --help'.\n");
  }
  // The format has to be refused before the output file is created.
  EXPECT_FALSE(std::filesystem::exists(folder.dir.file("x.mp3")));
  // After --, the same text is spoken.
  const ProgramResult spoken = say(folder.dir.path(), {"--voice", voice, "-o", folder.dir.file("x.wav"), "--", "-5 degrees"});
  EXPECT_EQ(spoken.status, 0) << spoken.err;
  // A plain PCM WAV header takes 44 bytes, so a file of more than 1000 bytes must hold samples.
  EXPECT_GT(read_file(folder.dir.file("x.wav")).size(), 1000u);
}

TEST(SaySsml, SpokenWithMarksInTheLabelsWhenTheTextStartsWithSpeak) {
  VoiceFolder folder;
  const std::string voice = folder.dir.file("b.db");
  auto out = [&](const char* name) { return folder.dir.file(name); };
  // This file is the reference for the comparisons below, so it must be made first and its text
  // must match theirs word for word.
  ASSERT_EQ(say(folder.dir.path(), {"--voice", voice, "-o", out("plain.wav"), "Hello world. Good day."}).status, 0);
  const ProgramResult ssml = say(folder.dir.path(), {"--voice", voice, "-o", out("ssml.wav"), "--labels", out("ssml.json"),
                                                     "<speak><s>Hello <mark name=\"m1\"/>world.</s> Good day.</speak>"});
  ASSERT_EQ(ssml.status, 0) << ssml.err;
  // The sentence tags and the mark may not change the sound: the audio equals that of the bare
  // text.
  EXPECT_EQ(read_file(out("ssml.wav")), read_file(out("plain.wav")));
  const std::string json = read_file(out("ssml.json"));
  // The match stops before the value of the time, which depends on the voice, but it does fix the
  // line break and indent of the JSON.
  EXPECT_NE(json.find("\"marks\": [\n    {\"mark\": \"m1\", \"time\": "), std::string::npos) << json;

  // From standard input, detected; with --plain the tags are text.
  write_file(out("in.ssml"), "\n  <speak>Hello world. Good day.</speak>\n");
  // Built by hand because say() offers no way to set standard input.
  ProgramRun run;
  run.path = "/usr/bin/env";
  // Neither a text nor -f is given, so the program reads standard input. The file there begins
  // with a newline and spaces, which detection has to skip.
  run.args = {"SONTRA_VOICES=" + folder.dir.path(), built_program("sontra-say"), "--voice", voice, "-o", out("stdin.wav")};
  run.stdin_path = out("in.ssml");
  run.timeout_seconds = 1200;  // a hang guard only
  ASSERT_EQ(run_program(run).status, 0);
  EXPECT_EQ(read_file(out("stdin.wav")), read_file(out("plain.wav")));
  ASSERT_EQ(say(folder.dir.path(), {"--voice", voice, "--plain", "-f", out("in.ssml"), "-o", out("tags.wav")}).status, 0);
  EXPECT_NE(read_file(out("tags.wav")), read_file(out("plain.wav")));
  // Text that starts with '<' but is not SSML is read as it is.
  write_file(out("tag.txt"), "<b>Hello</b> world.\n");
  // Only the input changes, so this run writes stdin.wav again; its earlier content has already
  // been compared.
  run.stdin_path = out("tag.txt");
  EXPECT_EQ(run_program(run).status, 0);

  // SSML together with --pho is a usage error, hence status 2 and the "Try" line.
  const ProgramResult pho = say(folder.dir.path(), {"--voice", voice, "--pho", "<speak>Hi.</speak>"});
  EXPECT_EQ(pho.status, 2);
  EXPECT_EQ(pho.err, "sontra-say: SSML is spoken, not written as pho text: leave out --pho, or give --plain to read "
                     "the tags as text\nTry 'sontra-say --help'.\n");

  const ProgramResult broken = say(folder.dir.path(), {"--voice", voice, "-o", out("broken.wav"), "<speak>a <s>b</speak>"});
  EXPECT_EQ(broken.status, 1);
  // In "<speak>a <s>b</speak>" the closing tag begins at column 14, and column 16 is the first
  // letter of its name, after "</". The open <s> is what it fails to match.
  EXPECT_EQ(broken.err, "sontra-say: SSML line 1, column 16: mismatched tag\n");
  EXPECT_FALSE(std::filesystem::exists(out("broken.wav")));
}

TEST(Tools, HelpPrintsTheUsageAndWritesNothing) {
  for (const char* tool : {"tools/demovoice/sontra-demovoice", "tools/lpcvoice/sontra-lpcvoice",
                           "tools/dbwriter/sontra-dbwriter"}) {
    // A tool that was not built is passed over, so a partial build can still run this test.
    if (!std::filesystem::exists(built_program(tool))) continue;
    for (const char* option : {"-h", "--help"}) {
      ScratchDir dir;
      ProgramRun run;
      run.path = built_program(tool);
      run.args = {option};
      // Each run starts in a new empty directory, so any file written under a relative name shows
      // up in the check at the end.
      run.directory = dir.path();
      const ProgramResult r = run_program(run);
      EXPECT_EQ(r.status, 0) << tool << " " << option << ": " << r.err;
      // The first letter is left off so that both "Usage" and "usage" match.
      EXPECT_NE(r.out.find("sage: sontra-"), std::string::npos) << tool;
      EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << tool << " " << option;
    }
  }
}

}  // namespace
}  // namespace sontra::test
