// Reading an open database: many readers at once, and a file that changes
// under a run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "database/database.h"
#include "database/diphone_frames.h"
#include "engine/engine.h"
#include "engine_fakes.h"
#include "tests/support/db_fixtures.h"

namespace sontra {
namespace {

using namespace db_fixtures;
using dbwriter::DatabaseSpec;

// Every occupied row's samples, loaded in slot order into one reader's frames.
std::vector<std::vector<int16_t>> load_all(const Database& db, DiphoneFrames& frames) {
  std::vector<std::vector<int16_t>> loaded;
  for (const IndexSlot& s : db.diphone_index.slots) {
    if (s.state != IndexSlot::kOccupied) continue;
    db.load_Diphone(*s.entry, s.entry->left, s.entry->right, frames);
    const size_t count = static_cast<size_t>(frames.frame_count) * db.period_length;
    loaded.emplace_back(frames.samples.begin(), frames.samples.begin() + static_cast<long>(count));
  }
  return loaded;
}

TEST(DatabaseReading, ManyThreadsReadOneOpenDatabase) {
  for (const DatabaseSpec& spec : {raw_voice(), coded_voice()}) {
    SCOPED_TRACE(static_cast<int>(spec.kind));
    DatabasePtr db = open_Database(write_fixture(spec, "voice.db"), nullptr, nullptr);
    const Database& shared = *db;
    auto frames = std::make_unique<DiphoneFrames>();
    const auto expected = load_all(shared, *frames);
    ASSERT_FALSE(expected.empty());

    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        auto own = std::make_unique<DiphoneFrames>();
        for (int round = 0; round < kRounds; ++round)
          if (load_all(shared, *own) != expected) ++mismatches[static_cast<size_t>(t)];
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
  }
}

// Sets the file's times an hour back, so that a rewrite within the same clock
// tick as the fixture's writing still changes its modification time.
void age(const std::string& path) {
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  const timespec times[2] = {{st.st_atim.tv_sec - 3600, 0}, {st.st_mtim.tv_sec - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void overwrite(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One utterance of silences: loads the silence diphone (the one both
// fixture kinds have) a few times.
void silences(testing::FakeSource& source, PhoneStatus stop) {
  for (float ms : {0.0f, 50.0f, 50.0f, 0.0f, 0.0f})
    source.push(testing::phone("_", ms, {{0.0f, 100.0f}}));
  source.push(stop);
}

TEST(DatabaseReading, AFileChangedDuringTheRunEndsItWithAReport) {
#if defined(__SANITIZE_THREAD__)
  // That sanitizer runs the copy in its own runtime, where a fault is fatal.
  GTEST_SKIP() << "a page fault inside a guarded copy cannot be caught under ThreadSanitizer";
#endif
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const std::vector<uint8_t>& bytes)> change;
  };
  const Case cases[] = {
      {"truncated to nothing", [](const std::string& path, const std::vector<uint8_t>&) {
         ASSERT_EQ(truncate(path.c_str(), 0), 0);
       }},
      {"cut inside the samples", [](const std::string& path, const std::vector<uint8_t>& bytes) {
         ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(bytes.size() / 2)), 0);
       }},
      {"rewritten in place, same size",
       [](const std::string& path, const std::vector<uint8_t>& bytes) {
         std::vector<uint8_t> other = bytes;
         for (size_t i = bytes.size() / 2; i < bytes.size(); ++i) other[i] ^= 0x5A;
         overwrite(path, other);
       }},
      {"the same bytes written again", [](const std::string& path,
                                          const std::vector<uint8_t>& bytes) {
         overwrite(path, bytes);
       }},
      {"grown", [](const std::string& path, const std::vector<uint8_t>& bytes) {
         std::vector<uint8_t> longer = bytes;
         longer.resize(bytes.size() + 100, 0);
         overwrite(path, longer);
       }},
  };
  for (const DatabaseSpec& spec : {raw_voice(), coded_voice()}) {
    const std::vector<uint8_t> bytes = dbwriter::build_database(spec);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", kind " + std::to_string(spec.kind));
      const std::string path = write_bytes(bytes, "changing.db");
      age(path);
      DatabasePtr db = open_Database(path, nullptr, nullptr);
      testing::OutputCapture output;
      testing::FakeSource source;
      EnginePtr engine = init_Engine(*db, output.stream());
      set_phone_source(*engine, &source);
      silences(source, PHONE_FLUSH);
      silences(source, PHONE_EOF);
      reset_Engine(*engine);
      EXPECT_EQ(step_Engine(*engine), PHONE_FLUSH);
      c.change(path, bytes);
      reset_Engine(*engine);
      expect_fatal([&] { step_Engine(*engine); }, ERR_DATABASE_FORMAT,
                   "FATAL ERROR: database " + path + " changed while it was in use\n");
    }
  }
}

TEST(DatabaseReading, AFileReplacedByRenamingIsReadOnAsOpened) {
  const std::vector<uint8_t> bytes = dbwriter::build_database(raw_voice());
  const std::string path = write_bytes(bytes, "replaced.db");
  DatabasePtr db = open_Database(path, nullptr, nullptr);
  auto frames = std::make_unique<DiphoneFrames>();
  const auto before = load_all(*db, *frames);

  std::vector<uint8_t> other = bytes;
  for (size_t i = bytes.size() / 2; i < bytes.size(); ++i) other[i] ^= 0x5A;
  const std::string next = write_bytes(other, "replacement.db");
  std::filesystem::rename(next, path);
  EXPECT_EQ(load_all(*db, *frames), before);
}

}  // namespace
}  // namespace sontra
