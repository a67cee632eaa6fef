#include "say/writer_thread.h"

#include <pthread.h>

#include "support/stop_signal.h"

namespace sontra {

namespace {

// Chunks of about 64 KB, at most 32 queued (2 MB): memory stays flat
// whatever the length of the text, and the thread that hands the samples on
// seldom waits for the system to take them in (with the utterances made on
// threads, an utterance is handed on at once: four chunks held about one).
constexpr size_t kChunkSamples = 32 * 1024;
constexpr size_t kQueuedChunks = 32;

}  // namespace

WriterThread::WriterThread(AudioWriter& writer) : writer_(writer) {
  const StopSignalsHeldOff held_off;
  thread_ = std::thread([this] { run(); });
}

WriterThread::~WriterThread() {
  if (!thread_.joinable()) return;
  try {
    hand_on();
  } catch (...) {
  }
  end();
}

void WriterThread::write(std::span<const int16_t> block) {
  if (block.empty()) return;
  // A chunk's copies are made as large as a chunk gets, so that they never
  // grow (and copy what they hold) while it fills; a chunk of kept blocks
  // alone needs none.
  if (filling_.samples.capacity() == 0) filling_.samples.reserve(kChunkSamples + 8192);
  filling_.blocks.push_back(Block{nullptr, block.size(), filling_.samples.size(), nullptr});
  filling_.samples.insert(filling_.samples.end(), block.begin(), block.end());
  filling_.count += block.size();
  if (filling_.count >= kChunkSamples) hand_on();
}

void WriterThread::write_kept(std::span<const int16_t> block, const std::shared_ptr<const void>& keeper) {
  if (!keeper) {
    write(block);
    return;
  }
  if (block.empty()) return;
  // A block that goes on from the last one in the same buffer (as an
  // utterance's do) shares that one's keeper: no count of references moved
  // between the threads for every period.
  bool goes_on = false;
  if (!filling_.blocks.empty()) {
    const Block& last = filling_.blocks.back();
    const Block& run = filling_.blocks[filling_.kept_run];
    goes_on = last.data != nullptr && last.data + last.size == block.data() && run.keeper &&
              !run.keeper.owner_before(keeper) && !keeper.owner_before(run.keeper);
  }
  if (goes_on) {
    filling_.blocks.push_back(Block{block.data(), block.size(), 0, nullptr});
  } else {
    filling_.kept_run = filling_.blocks.size();
    filling_.blocks.push_back(Block{block.data(), block.size(), 0, keeper});
  }
  filling_.count += block.size();
  if (filling_.count >= kChunkSamples) hand_on();
}

void WriterThread::finish() {
  hand_on();
  end();
  if (failure_) std::rethrow_exception(failure_);
}

void WriterThread::hand_on() {
  std::unique_lock<std::mutex> hold(mutex_);
  taken_.wait(hold, [&] { return failure_ || queue_.size() < kQueuedChunks; });
  if (failure_) std::rethrow_exception(failure_);
  if (filling_.blocks.empty()) return;
  queue_.push_back(std::move(filling_));
  filling_ = Chunk();
  if (!spare_.empty()) {
    filling_ = std::move(spare_.back());
    spare_.pop_back();
  }
  hold.unlock();
  queued_.notify_one();
}

void WriterThread::end() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    closing_ = true;
  }
  queued_.notify_one();
  thread_.join();
}

void WriterThread::run() {
  pthread_setname_np(pthread_self(), "sontra-write");
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    queued_.wait(hold, [&] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Chunk chunk = std::move(queue_.front());
    queue_.pop_front();
    const bool failed = failure_ != nullptr;
    hold.unlock();
    // After a failure the rest is dropped, as the run ends on it.
    std::exception_ptr failure;
    if (!failed) {
      try {
        const auto data_of = [&chunk](const Block& b) {
          return b.data ? b.data : chunk.samples.data() + b.offset;
        };
        // Blocks that follow one another in memory go out in one write, as
        // long as the whole fits in what the output may still take: the
        // writer then meets its limit at the very block it would have met it
        // at, and the bytes are the same.
        for (size_t i = 0; i < chunk.blocks.size();) {
          const int16_t* data = data_of(chunk.blocks[i]);
          size_t size = chunk.blocks[i].size;
          const int64_t room = writer_.room();
          size_t next = i + 1;
          for (; next < chunk.blocks.size() && data_of(chunk.blocks[next]) == data + size &&
                 static_cast<int64_t>(size + chunk.blocks[next].size) <= room;
               ++next)
            size += chunk.blocks[next].size;
          writer_.write(std::span<const int16_t>(data, size));
          i = next;
        }
      } catch (...) {
        failure = std::current_exception();
      }
    }
    chunk.samples.clear();
    chunk.blocks.clear();  // the kept blocks let go, here
    chunk.count = 0;
    chunk.kept_run = 0;
    hold.lock();
    if (failure) failure_ = failure;
    if (spare_.size() < 2) spare_.push_back(std::move(chunk));
    taken_.notify_one();
  }
}

}  // namespace sontra
