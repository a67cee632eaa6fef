// Writes the samples of an audio file on a thread of its own, so that the
// thread that makes them need not wait while the system takes them in. For
// regular files: a write there never waits for a reader, so the thread
// always comes to an end.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "say/speak.h"

namespace sontra {

class WriterThread {
 public:
  /// Starts the thread (which leaves the stop signals to the caller's); the
  /// writer is used by it alone until finish() or the destructor.
  explicit WriterThread(AudioWriter& writer);
  /// Writes what was given and ends the thread; a failure is dropped (the run
  /// is ending on another one).
  ~WriterThread();
  WriterThread(const WriterThread&) = delete;
  WriterThread& operator=(const WriterThread&) = delete;

  /// Queues a copy of the block, which the thread hands to the writer as the
  /// block it is (so that the writer meets its limit at the very block it
  /// would have met it at). Waits while a bounded amount is queued; throws
  /// the thread's failure once it has failed.
  void write(std::span<const int16_t> block);
  /// The same for a block that stays where it lies, unchanged, while a copy
  /// of keeper lives: queued without a copy (copied when keeper is null).
  void write_kept(std::span<const int16_t> block, const std::shared_ptr<const void>& keeper);
  /// Writes everything given, ends the thread and throws its failure if it
  /// failed.
  void finish();

 private:
  struct Block {
    const int16_t* data;  // null: at offset in the chunk's samples
    size_t size;
    size_t offset;
    // Null for a block that goes on from the kept block before it in the
    // same buffer: that one's keeper holds both.
    std::shared_ptr<const void> keeper;
  };
  struct Chunk {
    std::vector<int16_t> samples;  // the blocks copied
    std::vector<Block> blocks;
    size_t count = 0;              // the samples of all its blocks
    size_t kept_run = 0;           // the block whose keeper holds the last kept ones
  };
  void hand_on();
  void run();
  void end();

  AudioWriter& writer_;
  Chunk filling_;
  std::mutex mutex_;
  std::condition_variable queued_, taken_;
  std::deque<Chunk> queue_;
  std::vector<Chunk> spare_;  // chunks written, kept for reuse
  bool closing_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace sontra
