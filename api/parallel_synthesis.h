// A speech session's utterances synthesized on several threads, with the
// very samples, timings and warnings that one engine run over them makes.
//
// An utterance's samples depend on the engine's state where the one before
// it ended: the drift of the pitch marks, the smoothing span at the join, the
// accumulator's last two periods (which the next utterance's first samples are
// added to) and the join state of the slot that becomes its first diphone.
// So the utterances are taken from the phone source in order by an engine
// that only places marks (cheap: no frames, no samples); it knows each
// utterance's true drift and span before it is made. A worker synthesizes the
// utterance from that state with an empty accumulator, keeping its samples,
// its blocks, its phone starts and warnings in order, and every value it
// added at the first 2P output positions. The caller's thread then takes the
// utterances in order: it sums the first 2P samples again onto the true
// accumulator, in the engine's own order, and hands everything on as the
// engine would have. When anything of this does not hold (fewer than 2P
// samples, a clip that the true sums change, a first diphone that would read
// the join state left by the utterance before, a failure or an error), the
// utterance is synthesized again on the caller's thread by the session's own
// engine, which is kept in the true state throughout: the output is always
// what the one engine makes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "database/database.h"
#include "engine/engine.h"
#include "phone/phone.h"

namespace sontra::api {

struct UtteranceJob;

/// The session's sink as a parallel run hands utterances on to it: the
/// samples of an utterance are lent where they lie, contiguous block after
/// block; they stay there unchanged while a copy of keeper lives (so that a
/// callback may keep them instead of a copy of them).
class LendingSink : public SampleSink {
 public:
  /// As write_samples, without a copy.
  virtual void write_lent(const int16_t* samples, int count, const std::shared_ptr<const void>& keeper) = 0;
};

/// Sample buffers given back when their last keeper goes (from any thread),
/// kept for the next utterances up to a number, so that big buffers are not
/// made, faulted in and unmapped again for every utterance.
class BufferBin : public std::enable_shared_from_this<BufferBin> {
 public:
  explicit BufferBin(size_t most) : most_(most) { kept_.reserve(most); }
  /// An empty buffer, the largest kept one when there is one.
  std::shared_ptr<std::vector<int16_t>> take();
  /// Buffers kept now (for the tests).
  size_t kept();

 private:
  void give(std::unique_ptr<std::vector<int16_t>> buffer) noexcept;
  std::mutex mutex_;
  std::vector<std::unique_ptr<std::vector<int16_t>>> kept_;
  size_t most_;
};

/// Threads that synthesize utterances, each with an engine of its own. They
/// take no signals.
class SynthesisPool {
 public:
  /// Up to threads threads: one from the start, another whenever a job
  /// waits and no thread is free (fewer when the system has no more).
  SynthesisPool(Database& database, int threads);
  /// Lets the running utterances end and joins the threads.
  ~SynthesisPool();
  SynthesisPool(const SynthesisPool&) = delete;
  SynthesisPool& operator=(const SynthesisPool&) = delete;

  /// The most threads it runs; 0 when none could start.
  int threads() const { return max_threads_; }
  /// From one thread at a time.
  void submit(std::shared_ptr<UtteranceJob> job);
  /// A job handed on: a worker frees it (what the session's thread would
  /// spend on it is left to the workers).
  void retire(std::shared_ptr<UtteranceJob> job);
  /// Where the workers take their sample buffers from.
  BufferBin& buffers() { return *buffers_; }
  /// Waits until the job is made.
  void wait(const UtteranceJob& job);
  bool done(const UtteranceJob& job);
  /// The job is no longer wanted: it is skipped unless already being made.
  void drop(UtteranceJob& job);

 private:
  void work();
  void start_thread();  // by the thread that submits only
  Database& database_;
  int max_threads_;
  int idle_ = 0;  // threads waiting for a job
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::deque<std::shared_ptr<UtteranceJob>> queue_;
  std::vector<std::shared_ptr<UtteranceJob>> retired_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
  std::shared_ptr<BufferBin> buffers_;
};

/// One run of a session (from its start to finish() or a stop) spread over
/// a pool. Used on the session's thread only; the marks are placed on a
/// thread of the run's own, or on the session's thread when that one is not
/// placing them (it may be waiting for a core, or none could start), and the
/// source is read only while passes() runs.
class ParallelRun {
 public:
  /// engine is the session's, in its true state, writing to sink and
  /// reading from source; the utterances are taken from source by
  /// an engine of this run's. utterance_end is called after each utterance
  /// has been handed on (the end of a pass of the one engine).
  ParallelRun(Database& database, Engine& engine, LendingSink& sink, PhoneSource& source,
              SynthesisPool& pool, float volume, std::function<void()> utterance_end);
  /// Drops the utterances not yet handed on.
  ~ParallelRun();
  ParallelRun(const ParallelRun&) = delete;
  ParallelRun& operator=(const ParallelRun&) = delete;

  /// The volume of the utterances taken from now on.
  void set_volume(float volume) { volume_ = volume; }
  /// Takes the next utterance from the source (to its flush line) and sets it
  /// to be made; hands on the utterances made so far that are next in order,
  /// and waits for the oldest while too many are pending. An error of the
  /// utterance's phones is thrown here, after every utterance before it has
  /// been handed on and this one up to the error, as the one engine does.
  void pass() { passes(1); }
  /// count passes; the marks of the next utterances are placed while those
  /// before are handed on. Returns once all count are taken.
  void passes(int count);
  /// Hands on every utterance still pending; the session's engine is then
  /// where the one engine would be, with the latest volume.
  void drain();

 private:
  void hand_on(UtteranceJob& job);
  void make_here(UtteranceJob& job);
  // Places the marks of the next utterance from the source.
  std::shared_ptr<UtteranceJob> mark_next(float volume);
  // Takes a marked job: submitted, or its error thrown after those before.
  void take(std::shared_ptr<UtteranceJob> job);
  void hand_on_first();
  void marks_work();
  // Under the lock: places the marks of the next utterance asked for, unless
  // none is asked, another is being marked or too many wait to be taken.
  bool mark_if_free(std::unique_lock<std::mutex>& hold);
  // Waits until the marks thread reads the source no more.
  void cancel_marks();

  Database& database_;
  Engine& engine_;          // the session's: the true state
  LendingSink& sink_;
  PhoneSource& source_;
  SynthesisPool& pool_;
  EnginePtr marks_;         // places the marks of every utterance, in order
  std::unique_ptr<PhoneSource> recorder_;
  float volume_;
  std::function<void()> utterance_end_;
  std::deque<std::shared_ptr<UtteranceJob>> pending_;
  size_t max_pending_;

  // The marks thread, and what it shares with the session's thread.
  std::thread marks_thread_;
  bool no_marks_thread_ = false;  // none could start: marks placed here
  std::mutex marks_mutex_;
  std::condition_variable marks_asked_, marks_made_;
  int asked_ = 0;           // utterances to mark, not yet begun
  bool marking_ = false;    // one being marked
  bool closing_ = false;
  float asked_volume_ = 1.0f;
  std::exception_ptr marks_error_;  // a job could not be made
  std::deque<std::shared_ptr<UtteranceJob>> marked_;  // not yet taken
  size_t max_marked_;
  size_t answers_before_ = 0;  // the phone source's answers for the utterance marked last
};

}  // namespace sontra::api
