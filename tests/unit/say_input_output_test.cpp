// sontra-say's reading of text and manifests and its writing of outputs,
// in-process: pieces that cut no word, zero bytes kept, links followed, the
// batch's sample limit, and the writing thread.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "say/batch.h"
#include "say/output_file.h"
#include "say/text_input.h"
#include "say/writer_thread.h"
#include "support/errors.h"
#include "tests/support/english_voice.h"
#include "tests/support/memory_streams.h"
#include "tests/support/programs.h"

namespace sontra {
namespace {

std::vector<std::string> pieces_of(const std::string& bytes, size_t max_piece) {
  std::FILE* stream = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
  TextPieces pieces(stream, max_piece);
  std::vector<std::string> out;
  std::string piece;
  while (pieces.next(piece)) out.push_back(piece);
  std::fclose(stream);
  return out;
}

TEST(TextPieces, CutLongLinesAfterASpaceOrBeforeACharacterAndKeepZeroBytes) {
  using V = std::vector<std::string>;
  const struct {
    std::string bytes;
    size_t max;
    V pieces;
  } cases[] = {
      {"one\ntwo\n\nthree", 64, V{"one\n", "two\n", "\n", "three"}},
      {"hello world again\n", 10, V{"hello ", "world ", "again\n"}},
      {"abcdefghijklmn", 8, V{"abcdefgh", "ijklmn"}},
      {"abcdef\xC3\xA9xyz", 8, V{"abcdef", "\xC3\xA9xyz"}},
      {"abcde\xE2\x80\x9Cxy", 8, V{"abcde", "\xE2\x80\x9Cxy"}},
      {std::string("a\0b\nc\0", 6), 64, V{std::string("a\0b\n", 4), std::string("c\0", 2)}},
  };
  for (const auto& c : cases) EXPECT_EQ(pieces_of(c.bytes, c.max), c.pieces) << c.bytes;
  // A word across the 64 KB boundary stays whole.
  const std::string line = std::string(64 * 1024 - 3, 'x') + " hello there\n";
  const V got = pieces_of(line, 64 * 1024);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], "hello there\n");
}

TEST(ReadWholeLine, KeepsZeroBytesAndLongLines) {
  const std::string bytes = std::string("id\tone\0two\n", 11) + std::string(200000, 'w') + "\nlast";
  std::FILE* stream = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
  std::string line;
  ASSERT_TRUE(read_whole_line(stream, line));
  EXPECT_EQ(line, std::string("id\tone\0two", 10));
  ASSERT_TRUE(read_whole_line(stream, line));
  EXPECT_EQ(line.size(), 200000u);
  ASSERT_TRUE(read_whole_line(stream, line));
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(read_whole_line(stream, line));
  std::fclose(stream);
}

TEST(OutputTarget, FollowsLinksThatNeedNotLeadAnywhereYet) {
  test::ScratchDir dir;
  std::filesystem::create_directories(dir.file("sub"));
  std::filesystem::create_symlink("sub/b.wav", dir.file("a.wav"));
  std::filesystem::create_symlink("c.wav", dir.file("sub/b.wav"));
  EXPECT_EQ(output_target(dir.file("a.wav")), dir.file("sub/c.wav"));
  EXPECT_EQ(output_target(dir.file("plain.wav")), dir.file("plain.wav"));
}

// A line whose audio would pass the limit fails, is reported as failed and
// leaves no file; the other lines are spoken.
TEST(Batch, StopsAnOutputAtTheSampleLimitAndReportsTheLine) {
  test::ScratchDir dir;
  test::write_file(dir.file("list.tsv"), "short\tHi.\nlong\tThis line says a good deal more than the limit lets it.\n");
  BatchSettings settings;
  settings.manifest = dir.file("list.tsv");
  settings.outdir = dir.file("out");
  settings.sample_limit = 6000;  // "Hi." takes less at 8000 Hz, the long line more
  // The workers report on standard error: it goes to a file for the run.
  std::fflush(stderr);
  const int saved = ::dup(2);
  std::FILE* errors = std::tmpfile();
  ::dup2(fileno(errors), 2);
  const int status = run_batch(settings, Voice::open(test::english_voice_path()), nullptr, nullptr);
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::rewind(errors);
  std::string report(4096, '\0');
  report.resize(std::fread(report.data(), 1, report.size(), errors));
  std::fclose(errors);
  EXPECT_EQ(status, 1);
  EXPECT_NE(report.find("line 2 (long): Error writing the audio output: more than"), std::string::npos) << report;
  EXPECT_NE(report.find("1 of 2 lines spoken"), std::string::npos) << report;
  EXPECT_TRUE(std::filesystem::exists(dir.file("out/short.wav")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/long.wav")));
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("out")))
    EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
}

// Through the writing thread a file gets the bytes the writer gives it
// directly, and a writer that fails (here at its sample limit) fails the run
// at the very block it fails at directly, with nothing written after it:
// blocks given as copies, and blocks kept where they lie, one after another
// in buffers (which the thread writes in fewer calls), the second buffer
// right after the first in memory but held by another keeper.
TEST(WriterThread, WritesWhatTheWriterWouldAndFailsWhereItWould) {
  std::vector<std::vector<int16_t>> blocks;
  size_t total = 0;
  for (int b = 0; b < 60; ++b) {
    std::vector<int16_t> block(static_cast<size_t>(1 + (b * 7919) % 9000));
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(b * 1000 + static_cast<int>(i));
    total += block.size();
    blocks.push_back(std::move(block));
  }
  auto buffer = std::make_shared<std::vector<int16_t>>();
  buffer->reserve(total);
  for (const auto& block : blocks) buffer->insert(buffer->end(), block.begin(), block.end());
  for (const bool kept : {false, true}) {
    for (const int32_t limit : {kMaxOutputSamples, 100000}) {
      for (const bool little_endian : {true, false}) {
        SCOPED_TRACE(std::to_string(limit) + (little_endian ? " little" : " big") + (kept ? " kept" : ""));
        std::FILE* direct_file = std::tmpfile();
        std::FILE* threaded_file = std::tmpfile();
        ASSERT_TRUE(direct_file && threaded_file);
        AudioWriter direct(direct_file, little_endian, limit);
        AudioWriter threaded(threaded_file, little_endian, limit);
        bool direct_failed = false, threaded_failed = false;
        try {
          for (const auto& block : blocks) direct.write(block);
        } catch (const FatalError&) {
          direct_failed = true;
        }
        try {
          WriterThread writing(threaded);
          // The second half's keeper holds the same buffer under another owner.
          const std::shared_ptr<const void> first = buffer;
          const std::shared_ptr<const void> second(buffer->data(), [hold = buffer](const void*) {});
          size_t at = 0;
          for (size_t b = 0; b < blocks.size(); ++b) {
            const std::span<const int16_t> block(buffer->data() + at, blocks[b].size());
            at += blocks[b].size();
            if (kept) {
              writing.write_kept(block, b < blocks.size() / 2 ? first : second);
            } else {
              writing.write(block);
            }
          }
          writing.finish();
        } catch (const FatalError&) {
          threaded_failed = true;
        }
        EXPECT_EQ(threaded_failed, direct_failed);
        EXPECT_EQ(direct_failed, limit != kMaxOutputSamples);
        EXPECT_EQ(threaded.written(), direct.written());
        EXPECT_EQ(test::bytes_of(threaded_file), test::bytes_of(direct_file));
        EXPECT_EQ(buffer.use_count(), 1) << "every keeper let go";
        std::fclose(direct_file);
        std::fclose(threaded_file);
      }
    }
  }
}

}  // namespace
}  // namespace sontra
