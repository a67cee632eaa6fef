// The sontra-say program on a small voice of the English phones: pho round
// trip, batch against one-by-one, streaming, bad input.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <tuple>

#include "tests/support/english_voice.h"
#include "tests/support/programs.h"

namespace sontra::test {
namespace {

// Fills in a ProgramRun and hands it to run_program, waiting for the end of the run. The status
// comes back in the result and is not checked here, so each caller has to assert on it. An empty
// directory or stdin_path passes on the same empty value that a test gets when it leaves the
// argument out.
ProgramResult say(const std::vector<std::string>& args, const std::string& directory = "",
                  const std::string& stdin_path = "") {
  ProgramRun run;
  run.path = built_program("sontra-say");
  run.args = args;
  run.directory = directory;
  run.stdin_path = stdin_path;
  run.timeout_seconds = 1200;  // a hang guard only
  return run_program(run);
}

// Runs the plain sontra program as the reference: the tests compare the audio of sontra-say with
// what sontra makes of the same voice and a pho file.
ProgramResult sontra(const std::vector<std::string>& args) {
  ProgramRun run;
  run.path = built_program("sontra");
  run.args = args;
  run.timeout_seconds = 1200;  // a hang guard only
  return run_program(run);
}

// The samples a WAV reader takes from the bytes: the data chunk's size as
// the header declares it (0xFFFFFFFF: to the end of the stream), and what
// the header says of the rate. Empty when the bytes are no WAV.
struct ReadWav {
  // Set once a data chunk is reached, even an empty one. An empty samples string alone therefore
  // does not tell a silent WAV from bytes that are no WAV, and callers check this first.
  bool ok = false;
  uint32_t rate = 0;
  std::string samples;
};
// Walks the chunks from byte 12, after the RIFF size and the WAVE mark, until it meets the data
// chunk. In a file with a 44-byte header, "fmt " stands at 12 with size 16, the next chunk is at
// 12 + 8 + 16 = 36, its size is read at 40 and the samples start at 44.
ReadWav read_wav(const std::string& bytes) {
  ReadWav wav;
  // Reads four bytes as a little-endian number, highest byte first: 40 1F 00 00 gives 0x1F40, or
  // 8000. The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended. It
  // checks no bounds, so callers make sure that at + 4 bytes are there.
  const auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return v;
  };
  // The length test has to come first: std::string::compare throws when its start lies past the
  // end of the string.
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return wav;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = u32(at + 4);
    // The rate stands 4 bytes into the chunk's body, after the format tag and the channel count,
    // hence 8 + 4 = 12 from the chunk's start and 16 bytes needed in all.
    if (bytes.compare(at, 4, "fmt ") == 0 && at + 16 <= bytes.size()) wav.rate = u32(at + 12);
    if (bytes.compare(at, 4, "data") == 0) {
      const size_t available = bytes.size() - (at + 8);
      // A stream's size of 0xFFFFFFFF means all that follows. A declared size larger than the
      // bytes at hand is cut to them, so a truncated file gives fewer samples rather than an
      // error, and the comparison of samples shows the loss.
      wav.samples = bytes.substr(at + 8, size == 0xFFFFFFFFu ? available : std::min<size_t>(size, available));
      wav.ok = true;
      return wav;
    }
    // Chunks are padded to an even length, and the pad byte is not counted in the size: a chunk of
    // 3 bytes moves the position by 8 + 3 + 1 = 12.
    at += 8 + size + (size & 1);
  }
  return wav;
}

// The periods in "Dr." and "$12.50" must not end a sentence. The text holds three sentences and
// one paragraph, and the count of flush lines below depends on exactly that.
const char* const kText =
    "Hello, world. Dr. Smith paid $12.50 on 3/4/2021! Did the birch canoe slide on the smooth "
    "planks?\n\nA new paragraph, with 17 words in it or so.";

TEST(SayProgram, PhoTextSpokenBySontraGivesTheSameBytes) {
  ScratchDir dir;
  const std::string& voice = english_voice_path();
  // The second setting shows that rate and pitch are carried by the pho text itself: sontra is
  // given the voice and the pho file, with neither option, and still has to produce the same
  // bytes.
  const std::vector<std::vector<std::string>> settings = {{}, {"--rate", "1.3", "--pitch", "0.9"}};
  for (const auto& extra : settings) {
    std::vector<std::string> pho_args = {"--voice", voice, "--pho", "-o", dir.file("say.pho"), kText};
    std::vector<std::string> wav_args = {"--voice", voice, "-o", dir.file("say.wav"), kText};
    // The extra options go in front so that the text stays the last argument.
    pho_args.insert(pho_args.begin(), extra.begin(), extra.end());
    wav_args.insert(wav_args.begin(), extra.begin(), extra.end());
    ASSERT_EQ(say(pho_args).status, 0);
    const ProgramResult direct = say(wav_args);
    ASSERT_EQ(direct.status, 0) << direct.err;
    const ProgramResult again = sontra({voice, dir.file("say.pho"), dir.file("sontra.wav")});
    ASSERT_EQ(again.status, 0) << again.err;
    const std::string a = read_file(dir.file("say.wav")), b = read_file(dir.file("sontra.wav"));
    // Two files with nothing but a header would also be equal, so the length is checked before the
    // comparison can mean anything.
    EXPECT_GT(a.size(), 20000u);
    EXPECT_EQ(describe_difference(b, a), "");
    // Three sentences and a paragraph: four flush lines.
    const std::string pho = read_file(dir.file("say.pho"));
    EXPECT_EQ(std::count(pho.begin(), pho.end(), '#'), 4);
  }
}

TEST(SayProgram, BatchWritesWhatOneByOneRunsWrite) {
  ScratchDir dir;
  const std::string& voice = english_voice_path();
  // The last entry has no word to say, yet it counts as a spoken line and gets a file, equal to
  // the one a single run writes for the same text.
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"one", "Hello, world."}, {"two", "It costs $5. That is cheap!"},
      {"three", "The birch canoe slid on the smooth planks."}, {"four", "..."}};
  std::string manifest;
  for (const auto& [id, text] : lines) manifest += id + "\t" + text + "\n";
  manifest += "\n../escape\tno\nnotab\n";
  write_file(dir.file("list.tsv"), manifest);
  const ProgramResult batch = say({"--voice", voice, "--jobs", "3", "--batch", dir.file("list.tsv"),
                                   "--outdir", dir.file("out")});
  EXPECT_EQ(batch.status, 1);  // two lines could not be used
  EXPECT_NE(batch.err.find("line 6 (../escape)"), std::string::npos) << batch.err;
  EXPECT_NE(batch.err.find("line 7 (notab)"), std::string::npos) << batch.err;
  EXPECT_NE(batch.err.find("4 of 6 lines spoken"), std::string::npos) << batch.err;
  for (const auto& [id, text] : lines) {
    // The single runs write beside the batch's folder, not into it, so the two sets of files have
    // the same names without touching each other.
    ASSERT_EQ(say({"--voice", voice, "-o", dir.file(id + ".wav"), text}).status, 0);
    EXPECT_EQ(describe_difference(read_file(dir.file(id + ".wav")), read_file(dir.file("out/" + id + ".wav"))), "")
        << id;
  }
  // This is where the id "../escape" would land when joined to the folder "out".
  EXPECT_FALSE(std::filesystem::exists(dir.file("escape.wav")));
}

// The intervals of a TextGrid tier: (xmin, xmax, text), as written.
std::vector<std::tuple<double, double, std::string>> tier_of(const std::string& grid, const std::string& name) {
  std::vector<std::tuple<double, double, std::string>> out;
  size_t at = grid.find("name = \"" + name + "\"");
  if (at == std::string::npos) return out;
  // The next "item [" closes this tier. For the last tier find returns npos, which no position
  // exceeds, and the loop then ends when no further interval is found.
  const size_t end = grid.find("item [", at);
  for (;;) {
    at = grid.find("intervals [", at);
    if (at == std::string::npos || at > end) break;
    double a = 0, b = 0;
    char text[256] = "";
    const size_t xmin = grid.find("xmin = ", at), xmax = grid.find("xmax = ", at), t = grid.find("text = \"", at);
    std::sscanf(grid.c_str() + xmin, "xmin = %lf", &a);
    std::sscanf(grid.c_str() + xmax, "xmax = %lf", &b);
    // The scan set needs at least one character, so an empty label matches nothing and text keeps
    // the empty string it was initialised with. The width of 255 leaves room for the final zero in
    // the 256-byte buffer.
    std::sscanf(grid.c_str() + t, "text = \"%255[^\"]", text);
    out.emplace_back(a, b, text);
    // Going on from this interval's text makes the next search find the following interval instead
    // of this one again.
    at = t;
  }
  return out;
}

TEST(SayProgram, BatchRefusesARepeatedIdKeepsLinesWholeAndLabelsInTheFolder) {
  ScratchDir dir;
  const std::string& voice = english_voice_path();
  // A zero byte is skipped like any character that cannot be said, and ends
  // neither the line nor the manifest's reading of it.
  write_file(dir.file("list.tsv"), std::string("a\tHello.\nb\tOne\0two.\nc\tThree.\na\tAgain.\n", 38));
  ASSERT_EQ(say({"--voice", voice, "-o", dir.file("a.wav"), "Hello."}).status, 0);
  // The reference has a space where the manifest has the zero byte: skipping that byte must still
  // leave two words, not join them into one.
  ASSERT_EQ(say({"--voice", voice, "-o", dir.file("b.wav"), "One two."}).status, 0);
  ASSERT_EQ(say({"--voice", voice, "-o", dir.file("c.wav"), "Three."}).status, 0);
  // One worker and three must report the same lines and write the same files, each count into a
  // folder of its own so that the second pass cannot pass on files left by the first.
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    const std::string out = dir.file(std::string("out") + jobs);
    const ProgramResult r = say({"--voice", voice, "--jobs", jobs, "--batch", dir.file("list.tsv"), "--outdir", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("line 4 (a): the id is already that of line 1: each id names one file"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("line 2 (b): skipped characters it cannot say: \\x00"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("3 of 4 lines spoken"), std::string::npos) << r.err;
    for (const char* id : {"a", "b", "c"}) {
      // For "a" this also shows that the first line keeps the id: had "Again." been spoken over
      // it, the file would differ from the one for "Hello.".
      EXPECT_EQ(describe_difference(read_file(dir.file(std::string(id) + ".wav")),
                                    read_file(out + "/" + id + ".wav")), "") << id;
    }
  }
  // The labels' format only: no path that could lead out of the folder.
  std::filesystem::create_directories(dir.file("out/a..."));
  // Each value ends in a format that is accepted by itself, txt or json, so looking at the ending
  // alone would let these through; it is the rest of the value that has to be refused.
  for (const char* labels : {".../../x.txt", "/../x.txt", "a/b.json"}) {
    const ProgramResult r = say({"--voice", voice, "--batch", dir.file("list.tsv"), "--outdir",
                                 dir.file("out"), "--labels", labels});
    EXPECT_EQ(r.status, 2) << labels;
    EXPECT_NE(r.err.find("--labels takes the labels' format: TextGrid, txt or json"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.txt")));
  // The refusal comes before any line is spoken: not even the first file of the batch exists.
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/a.wav")));
}

TEST(SayProgram, LabelsTileTheAudioAndNameItsWords) {
  ScratchDir dir;
  const std::string& voice = english_voice_path();
  const std::string text = "Hello, world. It costs $5!";
  // The extension of the labels file picks the format. The three runs share text, rate and audio
  // name, so the last a.wav stands for all of them in the checks below.
  ASSERT_EQ(say({"--voice", voice, "--rate", "1.2", "-o", dir.file("a.wav"), "--labels", dir.file("a.TextGrid"), text}).status, 0);
  ASSERT_EQ(say({"--voice", voice, "--rate", "1.2", "-o", dir.file("a.wav"), "--labels", dir.file("a.json"), text}).status, 0);
  ASSERT_EQ(say({"--voice", voice, "--rate", "1.2", "-o", dir.file("a.wav"), "--labels", dir.file("a.txt"), text}).status, 0);
  // 44 bytes of header are taken off and the rest halved, as each sample has two bytes.
  const double samples = static_cast<double>(read_file(dir.file("a.wav")).size() - 44) / 2;
  const std::string grid = read_file(dir.file("a.TextGrid"));
  std::string words;
  for (const char* name : {"words", "phones"}) {
    const auto tier = tier_of(grid, name);
    ASSERT_GT(tier.size(), 5u) << name;
    EXPECT_EQ(std::get<0>(tier.front()), 0.0);
    // Multiplying by 8000 samples a second turns the tier's last time into a sample count. The
    // tolerance covers only the rounding of the printed decimal, far less than one sample.
    EXPECT_NEAR(std::get<1>(tier.back()) * 8000, samples, 1e-6) << name;
    for (size_t i = 1; i < tier.size(); ++i) {
      // Exact equality is right here: both sides are parsed from the grid's text, so the same
      // boundary printed the same way gives the same double. Together with the check for a
      // positive length, this rules out gaps, overlaps and empty intervals.
      EXPECT_EQ(std::get<0>(tier[i]), std::get<1>(tier[i - 1])) << name << " " << i;
      EXPECT_LT(std::get<0>(tier[i]), std::get<1>(tier[i])) << name << " " << i;
    }
    if (std::string(name) == "words")
      for (const auto& [a, b, w] : tier) words += w.empty() ? "" : w + " ";
  }
  // Intervals without a word are pauses and add nothing to the list. "$5" appears as the words
  // that are spoken, in spoken order, and not as it was written.
  EXPECT_EQ(words, "hello world it costs five dollars ");
  // JSON: the phones' sample spans are contiguous from 0 to the end.
  const std::string json = read_file(dir.file("a.json"));
  long long at = 0, start = 0, end = 0;
  // Starting at the "phones" key keeps sample spans that stand before it out of the chain. Each
  // start must equal the end before it, beginning at 0, so the last end can be compared with the
  // length of the audio.
  size_t pos = json.find("\"phones\"");
  while ((pos = json.find("\"start_sample\": ", pos)) != std::string::npos) {
    std::sscanf(json.c_str() + pos, "\"start_sample\": %lld, \"end_sample\": %lld", &start, &end);
    EXPECT_EQ(start, at);
    at = end;
    // Steps off the match just read; without it find would return the same position for ever.
    ++pos;
  }
  EXPECT_EQ(static_cast<double>(at), samples);
  EXPECT_NE(json.find("{\"word\": \"dollars\""), std::string::npos);
  // Audacity: start, end and label on every line, tab-separated.
  const std::string txt = read_file(dir.file("a.txt"));
  EXPECT_NE(txt.find("\thello\n"), std::string::npos);
  // Two tabs for each line feed in total, which separate the three fields of a line.
  EXPECT_EQ(std::count(txt.begin(), txt.end(), '\t'), 2 * std::count(txt.begin(), txt.end(), '\n'));
  // A batch writes the same labels.
  write_file(dir.file("list.tsv"), "a\t" + text + "\n");
  ASSERT_EQ(say({"--voice", voice, "--rate", "1.2", "--labels", "json", "--batch", dir.file("list.tsv"), "--outdir", dir.file("out")}).status, 0);
  EXPECT_EQ(read_file(dir.file("out/a.json")), json);
  EXPECT_EQ(read_file(dir.file("out/a.wav")), read_file(dir.file("a.wav")));
}

// A sentence said again within a run (found in the workers' sentence cache)
// gives the pho lines it gave the first time, and labels whose words point
// at its own bytes, wherever it stands and whichever worker meets it.
TEST(SayProgram, ASentenceSaidAgainSpeaksAsAtFirstWithItsOwnOffsets) {
  ScratchDir dir;
  const std::string& voice = english_voice_path();
  // The literal is split after \x9C because a hex escape takes every hex digit that follows, and
  // the C, a and f of the word are such digits. The quotes take 3 bytes each and the accented
  // letter 2, so offsets in bytes and in characters differ.
  const std::string repeated = "\xE2\x80\x9C" "Caf\xC3\xA9 au lait, 3/4 of it.\xE2\x80\x9D";
  const std::string text = repeated + " Hello there.\n\n\t  " + repeated + " Hello there.";
  // The first copy starts at byte 0, so the place of the second is also the distance between them:
  // 31 bytes of the sentence, 13 of " Hello there." and 5 of white space make 49.
  const size_t shift = text.rfind(repeated);
  std::string first_pho, first_labels;
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    ASSERT_EQ(say({"--voice", voice, "--jobs", jobs, "--pho", "-o", dir.file("a.pho"), text}).status, 0);
    const std::string pho = read_file(dir.file("a.pho"));
    std::vector<std::string> blocks;
    // Cuts the pho text at its flush lines. The first line is left out, as it would make block 0
    // differ from block 2, and the step of 2 passes over the "#" and its line feed.
    for (size_t at = pho.find("\n") + 1, end; (end = pho.find("#\n", at)) != std::string::npos; at = end + 2)
      blocks.push_back(pho.substr(at, end - at));
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[2], blocks[0]);
    EXPECT_EQ(blocks[3], blocks[1]);

    ASSERT_EQ(say({"--voice", voice, "--jobs", jobs, "-o", dir.file("a.wav"), "--labels", dir.file("a.json"), text}).status, 0);
    const std::string json = read_file(dir.file("a.json"));
    // Each word's text, source and source bytes.
    struct Spoken {
      std::string word;
      size_t start, end;
    };
    std::vector<Spoken> words;
    // The searched key is 10 characters long, so the word begins at at + 10 and runs to the next
    // quote. The offsets are taken from the first source_start after it, which belongs to the same
    // word.
    for (size_t at = 0; (at = json.find("{\"word\": \"", at)) != std::string::npos; ++at) {
      const size_t quote = json.find('"', at + 10);
      const size_t source = json.find("\"source_start\": ", at);
      ASSERT_NE(source, std::string::npos);
      unsigned long long start = 0, end = 0;
      ASSERT_EQ(std::sscanf(json.c_str() + source, "\"source_start\": %llu, \"source_end\": %llu", &start, &end), 2);
      words.push_back({json.substr(at + 10, quote - at - 10), start, end});
    }
    ASSERT_EQ(words.size() % 2, 0u);
    const size_t half = words.size() / 2;
    for (size_t w = 0; w < half; ++w) {
      EXPECT_EQ(words[half + w].word, words[w].word);
      // With a shift of 49, the first word starts at byte 3 in the first copy and must start at
      // byte 52 in the second. Offsets kept from the first time the sentence was met would fail
      // here.
      EXPECT_EQ(words[half + w].start, words[w].start + shift) << words[w].word;
      EXPECT_EQ(words[half + w].end, words[w].end + shift) << words[w].word;
    }
    // The offsets are half-open, and count bytes: 3 to 8 covers the five bytes of the word,
    // without the opening quote in front of it.
    EXPECT_EQ(text.substr(words[0].start, words[0].end - words[0].start), "Caf\xC3\xA9");
    // The pass with one worker stores its output and the pass with three is compared with it, so
    // the number of workers must not show in the pho lines or the labels.
    if (first_pho.empty()) {
      first_pho = pho;
      first_labels = json;
    } else {
      EXPECT_EQ(pho, first_pho);
      EXPECT_EQ(json, first_labels);
    }
  }
}

TEST(SayProgram, TheBatchDocsSingleMachineExampleGivesTheFilesOfOneRun) {
  // The example script needs GNU parallel, so a machine without it skips the test rather than
  // failing it.
  if (find_on_path("parallel").empty()) GTEST_SKIP() << "GNU parallel is not installed";
  ProgramRun run;
  run.path = "/bin/sh";
  run.args = {std::string(SONTRA_SOURCE_DIR) + "/docs/batch-example.sh", built_program("sontra-say"),
              "--voice", english_voice_path()};
  run.timeout_seconds = 1200;  // a hang guard only
  const ProgramResult r = run_program(run);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("60 files, the same from four pieces as from one run"), std::string::npos) << r.out << r.err;
}

// A running program with pipes on both sides.
struct Piped {
  pid_t pid = -1;
  int in = -1, out = -1;
  // Collects over all calls, so the `want` of read_for is a total and not a number of further
  // bytes.
  std::string got;
  // Reads what is there within the time; returns when at least `want` bytes are in.
  void read_for(size_t want, int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // Each poll waits at most 50 ms, so the deadline is looked at again even when nothing arrives.
    // A read of 0 bytes means the program closed its output and ends the loop early, which lets a
    // call with SIZE_MAX read to the end of the stream.
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(out, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
  }
};

// Starts sontra-say with a pipe to its input and one from its output. The caller owns what comes
// back: it closes `in` to signal the end of the text, reads and closes `out`, and waits for the
// pid.
Piped start_piped(const std::vector<std::string>& args) {
  int to_child[2], from_child[2];
  EXPECT_EQ(pipe(to_child), 0);
  EXPECT_EQ(pipe(from_child), 0);
  Piped p;
  p.pid = fork();
  if (p.pid == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    // The child must drop its own copy of the writing end, or its standard input would not reach
    // the end of file when the test closes the other copy.
    close(to_child[1]);
    close(from_child[0]);
    std::vector<char*> argv;
    std::string program = built_program("sontra-say");
    argv.push_back(program.data());
    // execv takes pointers to writable characters, so the arguments are copied. The pointers in
    // argv lead into these strings, which must not change or go away before the call.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only if execv fails. _exit leaves without running the exit handlers or flushing the
    // buffers that the child inherited from the test process; 127 is the shell's status for a
    // command that cannot be run.
    _exit(127);
  }
  close(to_child[0]);
  // While the parent held this writing end, reading from the program's output would not come to an
  // end of file after the program exits.
  close(from_child[1]);
  p.in = to_child[1];
  p.out = from_child[0];
  return p;
}

TEST(SayProgram, StreamsEachLineAsSoonAsItEnds) {
  ScratchDir dir;
  const std::string& voice = english_voice_path();
  // Should the program end early, the writes below then fail with an error that the assertions
  // report, instead of a SIGPIPE killing the whole test process.
  signal(SIGPIPE, SIG_IGN);
  Piped p = start_piped({"--voice", voice, "-o", "-.wav"});
  // The line has no closing period, and the next goes on in lower case: the line feed alone has to
  // be enough for the audio to come.
  const std::string first = "Hello there, this is the first line\n";
  const std::string second = "and this the second one.\n";
  ASSERT_EQ(write(p.in, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  // The first line's audio arrives while the program waits for more text;
  // a generous wait, as the machine may be busy.
  p.read_for(44 + 8000, 1200000);
  const size_t after_first = p.got.size();
  EXPECT_GE(after_first, 44u + 8000u) << "no audio for the first line before the second";
  ASSERT_EQ(write(p.in, second.data(), second.size()), static_cast<ssize_t>(second.size()));
  close(p.in);
  // Reads to the end before waiting for the process. In the other order the program could block on
  // a full pipe while the test waits for it to exit.
  p.read_for(SIZE_MAX, 1200000);
  int status = 0;
  waitpid(p.pid, &status, 0);
  close(p.out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(p.got.size(), after_first);
  // In order, and the same as the two lines read from a file.
  write_file(dir.file("lines.txt"), first + "\n" + second);
  // The file has a blank line between the two lines where the pipe had a single line feed, and the
  // samples must still be equal. Samples are compared, not bytes, since the two headers may
  // declare different sizes.
  ASSERT_EQ(say({"--voice", voice, "-o", dir.file("file.wav"), "-f", dir.file("lines.txt")}).status, 0);
  // A reader of the stream gets every sample the file holds.
  const ReadWav from_file = read_wav(read_file(dir.file("file.wav")));
  const ReadWav streamed = read_wav(p.got);
  ASSERT_TRUE(from_file.ok && streamed.ok);
  EXPECT_EQ(streamed.rate, from_file.rate);
  EXPECT_EQ(describe_difference(from_file.samples, streamed.samples), "");
}

TEST(SayProgram, StandardOutputIsAWavStreamOnAPipeAndACountedWavInAFile) {
  ScratchDir dir;
  const std::string& voice = english_voice_path();
  ASSERT_EQ(say({"--voice", voice, "-o", dir.file("named.wav"), "Hello there."}).status, 0);
  const std::string named = read_file(dir.file("named.wav"));
  const ReadWav expected = read_wav(named);
  ASSERT_TRUE(expected.ok);
  // Makes sure that the comparisons below are made on real audio and not on two nearly empty
  // files.
  ASSERT_GT(expected.samples.size(), 1000u);
  // A pipe: "-", or no -o at all, is a WAV stream whose sizes say "to the end".
  for (const std::vector<std::string>& output : {std::vector<std::string>{"-o", "-"},
                                                 std::vector<std::string>{"-o", "-.wav"},
                                                 std::vector<std::string>{}}) {
    std::vector<std::string> args = {"--voice", voice};
    args.insert(args.end(), output.begin(), output.end());
    args.push_back("Hello there.");
    const ProgramResult r = say(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const ReadWav got = read_wav(r.out);
    ASSERT_TRUE(got.ok) << (output.empty() ? "no -o" : output[1]);
    // Bytes 4 to 7 are the RIFF size. A pipe cannot be rewound to fill it in at the end, so it
    // holds the largest value.
    EXPECT_EQ(r.out.substr(4, 4), "\xFF\xFF\xFF\xFF");
    EXPECT_EQ(describe_difference(expected.samples, got.samples), "");
  }
  // Standard output sent to a file: the same bytes as a named file.
  ProgramRun redirected;
  redirected.path = built_program("sontra-say");
  redirected.args = {"--voice", voice, "Hello there."};
  redirected.stdout_path = dir.file("redirected.wav");
  redirected.timeout_seconds = 1200;  // a hang guard only
  ASSERT_EQ(run_program(redirected).status, 0);
  // All bytes are compared here, header included, so the sizes must have been filled in after the
  // audio was written.
  EXPECT_EQ(describe_difference(named, read_file(dir.file("redirected.wav"))), "");
}

TEST(SayProgram, RefusesToWriteOverItsInputsBeforeWritingAnything) {
  ScratchDir dir;
  const std::string voice_bytes = read_file(english_voice_path());
  // Names with audio extensions, so that only their identity can refuse them.
  write_file(dir.file("voice.wav"), voice_bytes);
  // A hard link is a second name for the same file, with no path in common, so comparing names or
  // resolving links would not reveal that the output is the voice.
  ASSERT_EQ(::link(dir.file("voice.wav").c_str(), dir.file("other-name.wav").c_str()), 0);
  write_file(dir.file("text.wav"), "Hello there.");
  write_file(dir.file("text.txt"), "Hello there.");
  // The link points at labels.txt, which does not exist yet. Audio sent through it and labels sent
  // to labels.txt would meet in one file, and this has to be noticed before either is created.
  ASSERT_EQ(::symlink("labels.txt", dir.file("to-labels.wav").c_str()), 0);
  const std::string v = dir.file("voice.wav");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"--voice", v, "-o", v, "Hi."}, 1, "will not write " + v + ": it is the voice " + v},
      {{"--voice", v, "-o", dir.file("other-name.wav"), "Hi."}, 1, "it is the voice " + v},
      {{"--voice", v, "--pho", "-o", v, "Hi."}, 1, "it is the voice " + v},
      {{"--voice", v, "-f", dir.file("text.wav"), "-o", dir.file("text.wav")}, 1, "it is the text file"},
      {{"--voice", v, "-f", dir.file("text.txt"), "--labels", dir.file("text.txt"), "-o", dir.file("a.wav")},
       1, "will not write " + dir.file("text.txt") + ": it is the text file"},
      {{"--voice", v, "--labels", v + ".txt", "-o", dir.file("a.wav"), "Hi."}, 0, ""},
      {{"--voice", v, "--labels", dir.file("labels.txt"), "-o", dir.file("to-labels.wav"), "Hi."}, 2,
       "the audio and the labels cannot go to one file"},
  };
  for (const auto& c : cases) {
    const ProgramResult r = say(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[3] << " " << r.err;
    // One case is expected to succeed and has no message: labels at the voice's name plus ".txt"
    // go to a different file, so a name that merely begins like an input must not be refused.
    if (!c.message.empty()) EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(read_file(v), voice_bytes);
    EXPECT_EQ(read_file(dir.file("text.wav")), "Hello there.");
    EXPECT_EQ(read_file(dir.file("text.txt")), "Hello there.");
  }
  // Starts as true so that the check holds only if read_file really reports the file as absent.
  bool exists = true;
  read_file(dir.file("labels.txt"), &exists);
  EXPECT_FALSE(exists);
  // The voice read from standard input is refused as an output too.
  ProgramRun piped;
  piped.path = built_program("sontra-say");
  // No text is given, so it is read from standard input, which is the very file named by -o. The
  // arguments mention that file once, so the clash can only be found by looking at what standard
  // input refers to.
  piped.args = {"--voice", v, "-o", dir.file("text.wav")};
  piped.stdin_path = dir.file("text.wav");
  piped.timeout_seconds = 1200;  // a hang guard only
  const ProgramResult r = run_program(piped);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("it is standard input, where the text comes from"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir.file("text.wav")), "Hello there.");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
}

TEST(SayProgram, WritesThroughALinkAndRefusesAFileItMayNotWrite) {
  ScratchDir dir;
  const std::string& voice = english_voice_path();
  ::chmod(dir.path().c_str(), 0777);  // a folder anyone may write in
  write_file(dir.file("target.wav"), "old");
  ASSERT_EQ(::symlink("target.wav", dir.file("link.wav").c_str()), 0);
  ASSERT_EQ(say({"--voice", voice, "-o", dir.file("link.wav"), "Hi."}).status, 0);
  struct stat link_info {};
  ASSERT_EQ(::lstat(dir.file("link.wav").c_str(), &link_info), 0);
  // lstat looks at the link itself. Renaming a finished temporary file onto the link's name would
  // have turned it into a plain file and left the target as it was.
  EXPECT_TRUE(S_ISLNK(link_info.st_mode));
  EXPECT_GT(read_file(dir.file("target.wav")).size(), 1000u);
  // A file of someone else's that its owner keeps from others.
  write_file(dir.file("theirs.wav"), "theirs");
  ::chmod(dir.file("theirs.wav").c_str(), 0644);
  ProgramRun run;
  run.path = built_program("sontra-say");
  run.args = {"--voice", voice, "-o", dir.file("theirs.wav"), "Hi."};
  run.timeout_seconds = 1200;  // a hang guard only
  // Root may write a file whatever its mode says, so as root the program is run as another user.
  // Otherwise the mode is set to read-only, which holds for the owner too.
  if (::geteuid() == 0) {
    run.user = 65534;  // nobody
    ::chmod(dir.file("theirs.wav").c_str(), 0644);
  } else {
    ::chmod(dir.file("theirs.wav").c_str(), 0444);  // even its owner may not write it
  }
  const ProgramResult r = run_program(run);
  if (run.user >= 0 && r.status == 127 && r.err.find("cannot execute the program") != std::string::npos) {
    // A checkout in a folder only its owner may enter (mktemp -d makes
    // one) keeps the other user from the program itself.
    GTEST_SKIP() << "the build tree is closed to other users: the refusal cannot be run as one";
  }
  EXPECT_EQ(r.status, 1) << r.err;
  // The folder allows anyone to write, so replacing the file by a rename would succeed here. The
  // program has to respect the mode of the file and not only that of the folder.
  EXPECT_NE(r.err.find("cannot write " + dir.file("theirs.wav") + ": Permission denied"), std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(dir.file("theirs.wav")), "theirs");
}

TEST(SayProgram, RefusesBadInputClearlyAndKeepsExistingFiles) {
  ScratchDir dir;
  const std::string& voice = english_voice_path();
  write_file(dir.file("keep.wav"), "old bytes");
  // A voice that lacks most phones.
  {
    // The voice is a well-formed database that holds just three phones, so it is refused for what
    // it lacks and not as an unreadable file.
    auto spec = english_voice_spec({"pau", "aa", "b"});
    auto bytes = dbwriter::build_database(spec);
    write_file(dir.file("small.db"), std::string(bytes.begin(), bytes.end()));
  }
  ::chmod(dir.path().c_str(), 0755);
  std::filesystem::create_directories(dir.file("locked"));
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"--voice", dir.file("none.db"), "-o", dir.file("keep.wav"), "Hi."}, 1, "cannot use the voice"},
      {{"--voice", dir.file("small.db"), "-o", dir.file("keep.wav"), "Hi."}, 1,
       "does not fit the English front end: it lacks the phones ae ah"},
      {{"--voice", voice, "-o", dir.file("no/such/dir/x.wav"), "Hi."}, 1, "cannot write " + dir.file("no/such/dir/x.wav")},
      {{"--voice", voice, "--rate", "0", "-o", dir.file("keep.wav"), "Hi."}, 2, "the value of --rate"},
      {{"--voice", voice, "--rate", "0.01", "-o", dir.file("keep.wav"), "Hi."}, 2,
       "the value of --rate must be a number from 0.2 to 5 (1 is normal), not '0.01'"},
      {{"--voice", voice, "--rate", "100", "-o", dir.file("keep.wav"), "Hi."}, 2, "from 0.2 to 5"},
      {{"--voice", voice, "--pitch", "100", "-o", dir.file("keep.wav"), "Hi."}, 2,
       "the value of --pitch must be a number from 0.25 to 4"},
      {{"--voice", voice, "--pitch", "nan", "-o", dir.file("keep.wav"), "Hi."}, 2, "the value of --pitch"},
      {{"--voice", voice, "--volume", "0", "-o", dir.file("keep.wav"), "Hi."}, 2,
       "the value of --volume must be a number above 0 and at most 100"},
      {{"--voice", voice, "--bogus", "-o", dir.file("keep.wav"), "Hi."}, 2, "unknown option --bogus"},
      {{"--voice", voice, "--labels", dir.file("l.csv"), "-o", dir.file("keep.wav"), "Hi."}, 2, "must end in"},
      {{"--voice", voice, "-f", dir.file("missing.txt"), "-o", dir.file("keep.wav")}, 1, "cannot read"},
  };
  // Status 2 goes with a command line that cannot be accepted, such as a value out of range or an
  // unknown option; status 1 goes with a voice, text or output file that cannot be used. In each
  // case keep.wav must hold its old bytes.
  for (const auto& c : cases) {
    const ProgramResult r = say(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << " " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.file("keep.wav")), "old bytes");
  }
  // The limits the values are refused by are the ones --help states.
  const std::string help = say({"--help"}).out;
  EXPECT_NE(help.find("--rate R         speaking rate, 1 normal, 2 twice as fast; 0.2 to 5"), std::string::npos);
  EXPECT_NE(help.find("--pitch P        pitch ratio, 1 normal; 0.25 to 4"), std::string::npos);
  // No temporary file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
  // No voice anywhere: the places looked at are named (the program is run
  // from a copy with no voice beside it).
  std::filesystem::copy_file(built_program("sontra-say"), dir.file("sontra-say"));
  ProgramRun lonely;
  lonely.path = dir.file("sontra-say");
  lonely.args = {"-o", dir.file("x.wav"), "Hi."};
  lonely.directory = dir.path();
  lonely.timeout_seconds = 1200;  // a hang guard only
  const ProgramResult r = run_program(lonely);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no voice found; looked for:\n  " + dir.path() + "/voices/kal.db\n"), std::string::npos) << r.err;
}

// Checks the condition about once a millisecond, for at least ten minutes in all. It returns false
// as soon as the program has ended without meeting it, so a crash at the start is reported at once
// instead of after the full wait.
bool wait_for(const std::function<bool()>& done, StartedProgram& started) {
  for (int i = 0; i < 600000; ++i) {  // a hang guard only
    if (done()) return true;
    if (!started.running()) return false;
    usleep(1000);
  }
  return false;
}

// Looks in the folder itself, not in those below it. The folder has to exist, as
// directory_iterator throws otherwise.
bool has_temporary_file(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().find(".part-") != std::string::npos) return true;
  return false;
}

// Stopped while its temporary output is open, it removes that file and ends
// as the signal ends a process, the one run and the batch alike; past the
// file size limit (SIGXFSZ) too.
TEST(SayProgram, AStopSignalRemovesTheTemporaryFileAndEndsTheRunAsTheSignalDoes) {
  ScratchDir dir;
  const std::string& voice = english_voice_path();
  write_file(dir.file("out.wav"), "old");
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    // Waiting for text on standard input, the output open (--plain: no
    // look at the text's start for SSML before that).
    ProgramRun waiting;
    waiting.path = built_program("sontra-say");
    waiting.args = {"--voice", voice, "--plain", "-o", dir.file("out.wav")};
    waiting.timeout_seconds = 1200;  // a hang guard only
    StartedProgram started(waiting, /*stdin_pipe=*/true);
    ASSERT_TRUE(wait_for([&] { return has_temporary_file(dir.path()); }, started)) << started.wait().err;
    usleep(100000);
    kill(started.pid(), signal);
    const ProgramResult result = started.wait();
    // The result must show death by the signal itself, not an ordinary exit with some status, so
    // that a calling shell can tell that the run was interrupted.
    EXPECT_EQ(result.signal, signal) << result.err;
    EXPECT_FALSE(has_temporary_file(dir.path()));
    EXPECT_EQ(read_file(dir.file("out.wav")), "old");
    // A batch waiting for its manifest.
    ProgramRun batch = waiting;
    batch.args = {"--voice", voice, "--batch", "-", "--outdir", dir.file("out")};
    StartedProgram batch_started(batch, /*stdin_pipe=*/true);
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(dir.file("out")); }, batch_started));
    usleep(200000);
    kill(batch_started.pid(), signal);
    EXPECT_EQ(batch_started.wait().signal, signal);
  }
  // Standard output sent to a file: stopped midway, its header counts the
  // samples the file holds, as sontra's does.
  {
    std::string long_text;
    for (int i = 0; i < 3000; ++i) long_text += "Sentence " + std::to_string(i) + " is spoken here. ";
    write_file(dir.file("long.txt"), long_text);
    ProgramRun redirected;
    redirected.path = built_program("sontra-say");
    redirected.args = {"--voice", voice, "--jobs", "2", "-f", dir.file("long.txt")};
    redirected.stdout_path = dir.file("stdout.wav");
    redirected.timeout_seconds = 1200;  // a hang guard only
    StartedProgram started(redirected);
    // Past 100000 bytes the run is well under way, and with 3000 sentences to speak it is still
    // far from its end when the signal is sent.
    ASSERT_TRUE(wait_for([&] { return std::filesystem::file_size(dir.file("stdout.wav")) > 100000; }, started))
        << started.wait().err;
    kill(started.pid(), SIGTERM);
    EXPECT_EQ(started.wait().signal, SIGTERM);
    const std::string wav = read_file(dir.file("stdout.wav"));
    const auto le32 = [&](size_t at) {
      uint32_t v = 0;
      for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(wav[at + static_cast<size_t>(i)]);
      return v;
    };
    ASSERT_GT(wav.size(), 100000u);
    // The RIFF size leaves out the first 8 bytes and the data size the 44 of the header: a file of
    // 100044 bytes must declare 100036 and 100000.
    EXPECT_EQ(le32(4), wav.size() - 8);
    EXPECT_EQ(le32(40), wav.size() - 44);
  }
  // Past the file size limit, with the text given at once.
  std::string text;
  for (int i = 0; i < 40; ++i) text += "The birch canoe slid on the smooth planks. ";
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch);
    write_file(dir.file("list.tsv"), "big\t" + text + "\n");
    ProgramRun big;
    big.path = built_program("sontra-say");
    big.args = batch ? std::vector<std::string>{"--voice", voice, "--batch", dir.file("list.tsv"), "--outdir", dir.path()}
                     : std::vector<std::string>{"--voice", voice, "-o", dir.file("big.wav"), text};
    // 20000 bytes hold little more than a second of audio at 8000 samples a second, so forty
    // sentences are sure to pass the limit while the temporary file is being written.
    big.file_size_limit = 20000;
    big.timeout_seconds = 1200;  // a hang guard only
    StartedProgram started(big);
    const ProgramResult result = started.wait();
    EXPECT_EQ(result.signal, SIGXFSZ) << result.err;
    EXPECT_FALSE(has_temporary_file(dir.path()));
    // The batch writes its id "big" into the same folder, so this one check covers both ways of
    // running: a cut file must not appear under the final name.
    EXPECT_FALSE(std::filesystem::exists(dir.file("big.wav")));
  }
}

// Memory or threads running out anywhere (the front end's libraries end the
// process themselves): a message, status 1, no temporary file, and an
// existing output kept. Each failure point is tried in turn.
TEST(SayProgram, RunningOutOfMemoryOrThreadsEndsWithAMessageAndNoTemporaryFile) {
#ifndef SONTRA_FAULT_INJECT
  GTEST_SKIP() << "no fault injection in sanitizer builds";
#else
  ScratchDir dir;
  const std::string& voice = english_voice_path();
  const char* text = "Hello there, this is a test of the front end. And a second sentence!";
  write_file(dir.file("list.tsv"), std::string("a\t") + text + "\nb\t" + text + "\n");
  std::vector<std::string> faults;
  for (const char* n : {"0", "1", "2", "3"}) faults.push_back(std::string("SONTRA_FAIL_THREADS_AFTER=") + n);
  for (const char* n : {"0", "10", "1000", "30000", "100000", "300000"})
    faults.push_back(std::string("SONTRA_FAIL_CALLOC_AFTER=") + n);
  int failed = 0;
  for (const std::string& fault : faults) {
    for (const bool batch : {false, true}) {
      SCOPED_TRACE(fault + (batch ? " batch" : ""));
      write_file(dir.file("out.wav"), "old");
      ProgramRun run;
      run.path = built_program("sontra-say");
      run.args = batch ? std::vector<std::string>{"--voice", voice, "--jobs", "4", "--batch", dir.file("list.tsv"),
                                                  "--outdir", dir.file("outdir")}
                       : std::vector<std::string>{"--voice", voice, "--jobs", "4", "-o", dir.file("out.wav"), text};
      // The macro must be a string literal, as it is joined to "LD_PRELOAD=" when the test is
      // compiled. The second variable tells the preloaded library which call to fail and after how
      // many.
      run.environment = {"LD_PRELOAD=" SONTRA_FAULT_INJECT, fault};
      run.timeout_seconds = 1200;  // a hang guard only
      const ProgramResult r = run_program(run);
      // Success is allowed as well, since a run may finish before it reaches the failing call.
      // What is ruled out is any other status and, below, death by a signal.
      EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << " " << r.err;
      EXPECT_EQ(r.signal, 0) << r.err;
      if (r.status != 0) {
        ++failed;
        EXPECT_NE(r.err.find("sontra-say: "), std::string::npos) << r.err;
        // Only the single run has out.wav as its output, so only there does the old content say
        // anything.
        if (!batch) EXPECT_EQ(read_file(dir.file("out.wav")), "old");
      }
      EXPECT_FALSE(has_temporary_file(dir.path()));
      if (std::filesystem::exists(dir.file("outdir"))) EXPECT_FALSE(has_temporary_file(dir.file("outdir")));
    }
  }
  // Ten faults in two modes make 20 runs, each of which may succeed. Without a minimum of
  // failures, a library that was not loaded would let the whole test pass having tried nothing.
  EXPECT_GT(failed, 4);  // the faults were met
#endif
}

TEST(SayProgram, AZeroByteIsSkippedAndAWordAtThe64KBoundaryStaysWhole) {
  ScratchDir dir;
  const std::string& voice = english_voice_path();
  // The length of 9 counts the zero byte; without it the string would end after "One".
  write_file(dir.file("zero.txt"), std::string("One\0two.\n", 9));
  // 65533 spaces put "hel" in the last three bytes of the first 64 KB and "lo" at the start of the
  // next, so a reader that treats each block by itself would split the word.
  write_file(dir.file("boundary.txt"), std::string(64 * 1024 - 3, ' ') + "hello there.\n");
  const struct {
    const char* file;
    const char* same_as;
    const char* warning;
  } cases[] = {
      {"zero.txt", "One two.", "sontra-say: skipped characters it cannot say: \\x00\n"},
      {"boundary.txt", "hello there.", ""},
  };
  for (const auto& c : cases) {
    for (const char* source : {"-f", "stdin"}) {
      SCOPED_TRACE(std::string(c.file) + " " + source);
      ProgramRun run;
      run.path = built_program("sontra-say");
      run.args = {"--voice", voice, "--pho"};
      if (std::string(source) == "-f") {
        run.args.push_back("-f");
        run.args.push_back(dir.file(c.file));
      } else {
        run.stdin_path = dir.file(c.file);
      }
      run.timeout_seconds = 1200;  // a hang guard only
      const ProgramResult got = run_program(run);
      const ProgramResult expected = say({"--voice", voice, "--pho", c.same_as});
      EXPECT_EQ(got.status, 0);
      // The whole error output is compared, so the boundary case also shows that no warning is
      // given for it.
      EXPECT_EQ(got.err, c.warning);
      EXPECT_EQ(got.out, expected.out);
    }
  }
}

TEST(SayProgram, EmptyTextSpeaksNothingAndUnsayableTextIsSkippedWithAWarning) {
  ScratchDir dir;
  const std::string& voice = english_voice_path();
  write_file(dir.file("empty.txt"), "");
  write_file(dir.file("blank.txt"), "\n  \n...\n");
  for (const char* name : {"empty.txt", "blank.txt"}) {
    const ProgramResult r = say({"--voice", voice, "-o", dir.file("e.wav"), "-f", dir.file(name)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string wav = read_file(dir.file("e.wav"));
    // With no pho lines to read, sontra writes the WAV of an empty run, and text without a word
    // must give exactly the same file.
    const ProgramResult direct = sontra({voice, "/dev/null", dir.file("n.wav")});
    EXPECT_EQ(wav, read_file(dir.file("n.wav"))) << name;
  }
  const ProgramResult r = say({"--voice", voice, "-o", dir.file("s.wav"), "snow \u2603 and \u4E2D fall."});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "sontra-say: skipped characters it cannot say: \u2603 \u4E2D\n");
  const ProgramResult plain = say({"--voice", voice, "-o", dir.file("p.wav"), "snow and fall."});
  // Taking out the two characters leaves extra spaces around "and". The audio must equal that of
  // the plain sentence, so the gaps add no pause and do not change the melody.
  EXPECT_EQ(read_file(dir.file("s.wav")), read_file(dir.file("p.wav")));
}

}  // namespace
}  // namespace sontra::test
