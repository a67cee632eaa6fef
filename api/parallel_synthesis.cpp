#include "api/parallel_synthesis.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/engine_detail.h"
#include "support/errors.h"

namespace sontra::api {

namespace {

// The slot join state the first diphone of the next utterance may read.
struct JoinState {
  int32_t valid = 0;
  std::array<int32_t, kWindowEntries> difference{};
};

// A worker's slots start with this join_valid, which prepare_join never
// writes: a slot that still has it at the end was not written by the
// utterance and keeps the state it had before.
constexpr int32_t kUnwritten = -1;

// What the utterance's engine did besides writing blocks, after how many
// blocks.
struct Event {
  enum Kind { kPhone, kWarning, kNextPhone } kind;
  size_t blocks = 0;  // blocks written before it
  int64_t value = 0;  // phone: start; warning: code; next phone: the call's number
  std::string text;   // phone: name; warning: text
};

// One answer of the phone source: a phone (copied before the engine changes
// its points) or a stop status.
struct SourceAnswer {
  PhoneStatus status = PHONE_OK;
  Phone phone;
};

// A warning of the mark placing run, met in the engine's call number `call`
// for the next phone.
struct SourceWarning {
  int call = 0;
  int code = 0;
  std::string text;
};

// Runs one utterance as reset_Engine and step_Engine do; before each call
// for the next phone, before_next(its number from 1). Without samples, only
// the marks and spans are worked out (no frames, no output). Returns after
// the synthesized diphones with the first one's left span.
template <class BeforeNext>
PhoneStatus run_utterance(Engine& engine, bool with_samples, BeforeNext&& before_next,
                          int32_t* first_left_span = nullptr) {
  reset_Engine(engine);
  if (!engine.phone_source) return PHONE_EOF;
  before_next(1);
  next_diphone(engine);
  if (with_samples) load_DiphoneSlot(*engine.database, *engine.next);
  for (int call = 2;; ++call) {
    before_next(call);
    const int status = next_diphone(engine);
    if (status != 0) {
      check_DatabaseUnchanged(*engine.database);
      return static_cast<PhoneStatus>(status);
    }
    if (with_samples) {
      synth_diphone(engine);
    } else {
      place_marks(engine);
      update_spans(engine);
    }
    if (call == 2 && first_left_span) *first_left_span = engine.left_span;
  }
}

// The source's answers again, to the very exception it threw.
class ReplaySource final : public PhoneSource {
 public:
  ReplaySource(const std::vector<SourceAnswer>& answers, std::exception_ptr failure)
      : answers_(answers), failure_(std::move(failure)) {}
  void reset() override {}
  void close() override {}
  PhoneStatus next_phone(PhonePtr& phone) override {
    if (next_ < answers_.size()) {
      const SourceAnswer& a = answers_[next_++];
      if (a.status == PHONE_OK) phone = std::make_unique<Phone>(a.phone);
      return a.status;
    }
    if (failure_) std::rethrow_exception(failure_);
    return PHONE_EOF;
  }

 private:
  const std::vector<SourceAnswer>& answers_;
  std::exception_ptr failure_;
  size_t next_ = 0;
};

// Takes a warning in place of the thread's listener while it lives.
class WarningCapture final : public WarningListener {
 public:
  explicit WarningCapture(std::function<void(int, std::string_view)> take)
      : take_(std::move(take)), previous_(set_warning_listener(this)) {}
  ~WarningCapture() override { set_warning_listener(previous_); }
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;
  void warning(int code, std::string_view text) override { take_(code, text); }

 private:
  std::function<void(int, std::string_view)> take_;
  WarningListener* previous_;
};

void pass_on_warning(int code, const std::string& text) { warning_message(code, "%s", text.c_str()); }

JoinState join_of(const DiphoneSlot& slot) {
  JoinState state;
  state.valid = slot.join_valid;
  state.difference = slot.join_difference;
  return state;
}

void set_join(DiphoneSlot& slot, const JoinState& state) {
  slot.join_valid = state.valid;
  slot.join_difference = state.difference;
}

// The clip of emit_samples for one value.
int16_t clipped(float x, bool& clip) {
  const bool high = x > 32765.0f;
  const bool low = x < -32765.0f;
  float c = high ? 32765.0f : (low ? -32765.0f : x);
  c = c == c ? c : 0.0f;
  clip = high || low;
  return static_cast<int16_t>(static_cast<int32_t>(c));
}

}  // namespace

struct UtteranceJob {
  // Given: the source's answers up to its stop, and the state the
  // utterance starts from.
  std::vector<SourceAnswer> answers;
  std::exception_ptr source_failure;   // what the source threw, after the answers
  std::exception_ptr marks_failure;    // what the mark placing run threw
  std::vector<SourceWarning> source_warnings;
  int32_t drift = 0;
  int32_t right_span = 0;
  float volume = 1.0f;

  // Made by a worker.
  bool done = false;     // under the pool's lock
  bool dropped = false;  // under the pool's lock: no longer wanted, not to be made
  bool made = false;     // the worker's run ended without an exception
  std::shared_ptr<std::vector<int16_t>> samples;  // from the pool's bin
  std::vector<int32_t> blocks;  // the sizes of the blocks, in order
  std::vector<Event> events;
  std::vector<OlaContribution> contributions;
  std::array<float, kWindowEntries> tail{};
  int32_t end_drift = 0;
  int32_t end_right_span = 0;
  int32_t first_left_span = 0;
  // The join states of the slots that end as current and next, and whether
  // each was the slot that began as current (0) or as next (1).
  JoinState end_current, end_next;
  int current_began_as = 0, next_began_as = 1;
};

namespace {

// The worker's output: samples and phone starts into the job.
class JobSink final : public SampleSink {
 public:
  UtteranceJob* job = nullptr;
  int write_samples(int16_t* samples, int count) override {
    if (count <= 0) return 0;
    job->samples->insert(job->samples->end(), samples, samples + count);
    job->blocks.push_back(count);
    return count;
  }
  void phone_started(std::string_view name, int64_t start) override {
    job->events.push_back(Event{Event::kPhone, job->blocks.size(), start, std::string(name)});
  }
};

// Synthesizes the job from its start state with an empty accumulator.
void make_job(Engine& engine, JobSink& sink, UtteranceJob& job) {
  sink.job = &job;
  DiphoneSlot* began_current = engine.slot_a.get();
  engine.current = began_current;
  engine.next = engine.slot_b.get();
  engine.slot_a->join_valid = kUnwritten;
  engine.slot_b->join_valid = kUnwritten;
  engine.drift = job.drift;
  engine.right_span = job.right_span;
  engine.saturated = 0;
  engine.ola.fill(0.0f);
  engine.samples_produced = 0;
  engine.samples_written = 0;
  set_volume(engine, job.volume);
  engine.ola_log = &job.contributions;
  // Room for the samples the durations ask for, so that the buffer seldom
  // grows (and copies what it holds) while the utterance is made.
  double ms = 0.0;
  for (const SourceAnswer& a : job.answers) ms += static_cast<double>(a.phone.duration);
  const double expected = ms * engine.database->freq / 1000.0 * 1.05 + 8.0 * engine.database->period_length;
  if (expected > 0.0 && expected < 1e8) job.samples->reserve(static_cast<size_t>(expected));
  ReplaySource source(job.answers, job.source_failure);
  set_phone_source(engine, &source);
  WarningCapture capture([&](int code, std::string_view text) {
    job.events.push_back(Event{Event::kWarning, job.blocks.size(), code, std::string(text)});
  });
  // Where the engine asked for each phone, to hand the source's warnings on
  // there (only when it gave some).
  const bool mark_calls = !job.source_warnings.empty();
  try {
    run_utterance(
        engine, true,
        [&](int call) {
          if (mark_calls) job.events.push_back(Event{Event::kNextPhone, job.blocks.size(), call, {}});
        },
        &job.first_left_span);
    job.made = true;
  } catch (...) {
    // Made again on the session's thread, which meets the error itself.
  }
  set_phone_source(engine, nullptr);
  engine.ola_log = nullptr;
  job.tail = engine.ola.values();
  job.end_drift = engine.drift;
  job.end_right_span = engine.right_span;
  job.end_current = join_of(*engine.current);
  job.end_next = join_of(*engine.next);
  job.current_began_as = engine.current == began_current ? 0 : 1;
  job.next_began_as = engine.next == began_current ? 0 : 1;
}

}  // namespace

namespace {

// 30 s at 16 kHz.
constexpr size_t kMostKeptSamples = 480000;

// A thread of the run's that takes no signals: a program's stop signals reach
// the threads it expects them on. Throws std::system_error when none can start.
template <typename Body>
std::thread start_signal_free(Body body) {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    std::thread thread(std::move(body));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw;
  }
}

}  // namespace

std::shared_ptr<std::vector<int16_t>> BufferBin::take() {
  std::unique_ptr<std::vector<int16_t>> buffer;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!kept_.empty()) {
      auto largest = std::max_element(kept_.begin(), kept_.end(), [](const auto& a, const auto& b) {
        return a->capacity() < b->capacity();
      });
      std::swap(*largest, kept_.back());
      buffer = std::move(kept_.back());
      kept_.pop_back();
    }
  }
  if (!buffer) buffer = std::make_unique<std::vector<int16_t>>();
  buffer->clear();
  // The last keeper gives it back; the bin lives while a buffer of it does.
  return std::shared_ptr<std::vector<int16_t>>(
      buffer.release(), [bin = shared_from_this()](std::vector<int16_t>* b) {
        bin->give(std::unique_ptr<std::vector<int16_t>>(b));
      });
}

void BufferBin::give(std::unique_ptr<std::vector<int16_t>> buffer) noexcept {
  // A buffer of a very long utterance is not kept (a few of them would hold
  // much memory for what the usual utterance needs).
  if (buffer->capacity() > kMostKeptSamples) return;
  std::lock_guard<std::mutex> hold(mutex_);
  if (kept_.size() < most_) kept_.push_back(std::move(buffer));  // room reserved: never throws
  // Otherwise freed here.
}

size_t BufferBin::kept() {
  std::lock_guard<std::mutex> hold(mutex_);
  return kept_.size();
}

SynthesisPool::SynthesisPool(Database& database, int threads)
    : database_(database), max_threads_(std::max(threads, 0)),
      // Enough for the utterances made and written at the same time as a rule.
      buffers_(std::make_shared<BufferBin>(static_cast<size_t>(max_threads_) + 4)) {
  // One thread now, the others when jobs wait for them: a short text costs
  // one thread, not one per core.
  if (max_threads_ > 0) start_thread();
  if (threads_.empty()) max_threads_ = 0;
}

void SynthesisPool::start_thread() {
  threads_.reserve(threads_.size() + 1);  // so that the started thread is never dropped
  try {
    threads_.push_back(start_signal_free([this] { work(); }));
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> hold(mutex_);
    max_threads_ = static_cast<int>(threads_.size());  // those running do the work
  }
}

SynthesisPool::~SynthesisPool() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    closing_ = true;
    for (const auto& job : queue_) job->dropped = job->done = true;
    queue_.clear();
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void SynthesisPool::submit(std::shared_ptr<UtteranceJob> job) {
  bool more;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    queue_.push_back(std::move(job));
    more = idle_ < static_cast<int>(queue_.size()) && static_cast<int>(threads_.size()) < max_threads_;
  }
  work_.notify_one();
  if (more) start_thread();
}

void SynthesisPool::wait(const UtteranceJob& job) {
  std::unique_lock<std::mutex> hold(mutex_);
  done_.wait(hold, [&] { return job.done; });
}

void SynthesisPool::drop(UtteranceJob& job) {
  std::lock_guard<std::mutex> hold(mutex_);
  job.dropped = true;
}

void SynthesisPool::retire(std::shared_ptr<UtteranceJob> job) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (retired_.size() >= static_cast<size_t>(max_threads_)) {
    hold.unlock();
    job.reset();  // the workers are not taking jobs: freed here
    return;
  }
  retired_.push_back(std::move(job));
}

bool SynthesisPool::done(const UtteranceJob& job) {
  std::lock_guard<std::mutex> hold(mutex_);
  return job.done;
}

void SynthesisPool::work() {
  pthread_setname_np(pthread_self(), "sontra-synth");
  EnginePtr engine;
  JobSink sink;
  std::vector<std::shared_ptr<UtteranceJob>> retired;
  for (;;) {
    std::shared_ptr<UtteranceJob> job;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      ++idle_;
      work_.wait(hold, [&] { return closing_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      if (job->dropped) continue;
      retired.swap(retired_);
    }
    retired.clear();  // freed here, not on the session's thread
    try {
      job->samples = buffers_->take();
      if (!engine) {
        engine = init_Engine(database_, nullptr);
        set_output(*engine, &sink);
      }
      make_job(*engine, sink, *job);
    } catch (...) {
      // No engine (memory): the job is made on the session's thread.
      job->made = false;
    }
    {
      std::lock_guard<std::mutex> hold(mutex_);
      job->done = true;
    }
    done_.notify_all();
  }
}

namespace {

// The session's phone source, each answer also kept in the job.
class RecordingSource final : public PhoneSource {
 public:
  explicit RecordingSource(PhoneSource& source) : source_(source) {}
  void reset() override { source_.reset(); }
  void close() override { source_.close(); }
  PhoneStatus next_phone(PhonePtr& phone) override {
    PhoneStatus status;
    try {
      status = source_.next_phone(phone);
    } catch (...) {
      job->source_failure = std::current_exception();
      throw;
    }
    SourceAnswer answer;
    answer.status = status;
    if (status == PHONE_OK) answer.phone = *phone;
    job->answers.push_back(std::move(answer));
    return status;
  }
  UtteranceJob* job = nullptr;

 private:
  PhoneSource& source_;
};

}  // namespace

ParallelRun::ParallelRun(Database& database, Engine& engine, LendingSink& sink, PhoneSource& source,
                         SynthesisPool& pool, float volume, std::function<void()> utterance_end)
    : database_(database), engine_(engine), sink_(sink), source_(source), pool_(pool), volume_(volume),
      utterance_end_(std::move(utterance_end)),
      max_pending_(static_cast<size_t>(std::max(pool.threads(), 1)) + 2), max_marked_(max_pending_) {
  marks_ = init_Engine(database_, nullptr);
  // Where the session's engine stands (a run may switch to threads midway).
  marks_->drift = engine_.drift;
  marks_->right_span = engine_.right_span;
  recorder_ = std::make_unique<RecordingSource>(source_);
  set_phone_source(*marks_, recorder_.get());
}

ParallelRun::~ParallelRun() {
  if (marks_thread_.joinable()) {
    {
      std::lock_guard<std::mutex> hold(marks_mutex_);
      closing_ = true;
      asked_ = 0;
    }
    marks_asked_.notify_one();
    marks_thread_.join();
  }
  // A job being made ends on its own; one still queued is skipped.
  for (const auto& job : marked_) pool_.drop(*job);
  marked_.clear();
  for (const auto& job : pending_) pool_.drop(*job);
  pending_.clear();
  set_phone_source(*marks_, nullptr);
  close_Engine(marks_);
}

std::shared_ptr<UtteranceJob> ParallelRun::mark_next(float volume) {
  auto job = std::make_shared<UtteranceJob>();
  job->drift = marks_->drift;
  job->right_span = marks_->right_span;
  job->volume = volume;
  // Room for as many phones as the utterance before had, and some: the
  // answers seldom grow (and move what they hold) while they are recorded.
  job->answers.reserve(std::min<size_t>(answers_before_, 4096) + 16);
  auto& recorder = static_cast<RecordingSource&>(*recorder_);
  recorder.job = job.get();
  {
    int call = 0;
    WarningCapture capture([&](int code, std::string_view text) {
      job->source_warnings.push_back(SourceWarning{call, code, std::string(text)});
    });
    try {
      run_utterance(*marks_, false, [&](int c) { call = c; });
    } catch (...) {
      job->marks_failure = std::current_exception();
    }
  }
  recorder.job = nullptr;
  answers_before_ = job->answers.size();
  if (!job->marks_failure) pool_.submit(job);
  return job;
}

bool ParallelRun::mark_if_free(std::unique_lock<std::mutex>& hold) {
  if (asked_ == 0 || marking_ || marked_.size() >= max_marked_) return false;
  --asked_;
  marking_ = true;
  const float volume = asked_volume_;
  hold.unlock();
  std::shared_ptr<UtteranceJob> job;
  std::exception_ptr failure;
  try {
    job = mark_next(volume);
  } catch (...) {
    failure = std::current_exception();  // no memory for the job
  }
  hold.lock();
  marking_ = false;
  if (failure) {
    marks_error_ = failure;
    asked_ = 0;
  } else {
    if (job->marks_failure) asked_ = 0;  // the one engine stops there
    marked_.push_back(std::move(job));
  }
  marks_made_.notify_all();
  if (asked_ > 0) marks_asked_.notify_one();  // the marks thread, when the session's thread marked
  return true;
}

void ParallelRun::marks_work() {
  pthread_setname_np(pthread_self(), "sontra-marks");
  std::unique_lock<std::mutex> hold(marks_mutex_);
  for (;;) {
    marks_asked_.wait(hold, [&] {
      return closing_ || (asked_ > 0 && !marking_ && marked_.size() < max_marked_);
    });
    if (closing_) return;
    mark_if_free(hold);
  }
}

void ParallelRun::cancel_marks() {
  std::unique_lock<std::mutex> hold(marks_mutex_);
  asked_ = 0;
  marks_made_.wait(hold, [&] { return !marking_; });
}

void ParallelRun::take(std::shared_ptr<UtteranceJob> job) {
  if (job->marks_failure) {
    // The utterances before it are handed on, then this one is made here up
    // to its error, which the session's engine throws as the one engine does.
    drain();
    make_here(*job);
    std::rethrow_exception(job->marks_failure);
  }
  pending_.push_back(std::move(job));
  while (!pending_.empty() && (pending_.size() > max_pending_ || pool_.done(*pending_.front()))) hand_on_first();
}

void ParallelRun::hand_on_first() {
  std::shared_ptr<UtteranceJob> first = std::move(pending_.front());
  pending_.pop_front();
  pool_.wait(*first);
  hand_on(*first);
  pool_.retire(std::move(first));
}

void ParallelRun::passes(int count) {
  if (count <= 0) return;
  if (!marks_thread_.joinable() && !no_marks_thread_) {
    try {
      marks_thread_ = start_signal_free([this] { marks_work(); });
    } catch (const std::system_error&) {
      no_marks_thread_ = true;  // all marked here
    }
  }
  {
    std::lock_guard<std::mutex> hold(marks_mutex_);
    asked_ += count;
    asked_volume_ = volume_;
  }
  marks_asked_.notify_one();
  try {
    for (int n = 0; n < count; ++n) {
      std::shared_ptr<UtteranceJob> job;
      std::unique_lock<std::mutex> hold(marks_mutex_);
      for (;;) {
        if (!marked_.empty()) break;
        if (marks_error_) std::rethrow_exception(marks_error_);
        // The next marks are placed here when the marks thread is not
        // placing them (it may be waiting for a core); while it is, the
        // utterances made are handed on, or else its end awaited.
        if (mark_if_free(hold)) continue;
        hold.unlock();
        const bool made = !pending_.empty() && pool_.done(*pending_.front());
        if (made) hand_on_first();
        hold.lock();
        if (!made && marked_.empty() && marking_) marks_made_.wait(hold);
      }
      job = std::move(marked_.front());
      marked_.pop_front();
      hold.unlock();
      marks_asked_.notify_one();  // room to mark another
      take(std::move(job));
    }
  } catch (...) {
    cancel_marks();  // the source is the session's again
    throw;
  }
}

void ParallelRun::drain() {
  while (!pending_.empty()) hand_on_first();
  sontra::set_volume(engine_, volume_);
}

// The utterance made again by the session's engine from its true state, the
// warnings of the source where they came.
void ParallelRun::make_here(UtteranceJob& job) {
  sontra::set_volume(engine_, job.volume);
  ReplaySource replay(job.answers, job.source_failure);
  PhoneSource* source = engine_.phone_source;
  set_phone_source(engine_, &replay);
  size_t warned = 0;
  try {
    run_utterance(engine_, true, [&](int call) {
      for (; warned < job.source_warnings.size() && job.source_warnings[warned].call <= call; ++warned)
        pass_on_warning(job.source_warnings[warned].code, job.source_warnings[warned].text);
    });
  } catch (...) {
    set_phone_source(engine_, source);
    throw;
  }
  set_phone_source(engine_, source);
  if (job.marks_failure) return;  // the caller throws it
  utterance_end_();
}

void ParallelRun::hand_on(UtteranceJob& job) {
  Engine& e = engine_;
  const int32_t two_p = 2 * database_.period_length;
  bool exact = job.made && job.samples && job.first_left_span == 0 && e.saturated == 0 &&
               static_cast<int64_t>(job.samples->size()) >= two_p;
  // The first 2P samples on the true accumulator, summed in the engine's
  // order; the worker's own sums beside them, to see that no sample's clip
  // changes (a clip is reported with the diphone whose period emitted it).
  std::array<float, kWindowEntries> truth{};
  std::array<float, kWindowEntries> own{};
  if (exact) {
    std::copy(e.ola.begin(), e.ola.begin() + two_p, truth.begin());
    for (const OlaContribution& c : job.contributions) {
      truth[static_cast<size_t>(c.position)] += c.value;
      own[static_cast<size_t>(c.position)] += c.value;
    }
    for (int32_t x = 0; x < two_p && exact; ++x) {
      bool clip_truth = false, clip_own = false;
      const int16_t sample = clipped(truth[static_cast<size_t>(x)], clip_truth);
      clipped(own[static_cast<size_t>(x)], clip_own);
      if (clip_truth != clip_own) exact = false;
      (*job.samples)[static_cast<size_t>(x)] = sample;
    }
  }
  if (!exact) {
    make_here(job);
    return;
  }

  const int64_t start = e.samples_produced;
  const std::shared_ptr<const void> keeper = job.samples;
  const int16_t* samples = job.samples->data();
  size_t offset = 0;
  size_t written = 0;  // blocks
  auto write_blocks = [&](size_t until) {
    for (; written < until; ++written) {
      const int32_t count = job.blocks[written];
      sink_.write_lent(samples + offset, count, keeper);
      e.samples_written =
          static_cast<int32_t>(static_cast<uint32_t>(e.samples_written) + static_cast<uint32_t>(count));
      e.samples_produced += count;
      offset += static_cast<size_t>(count);
    }
  };
  size_t warned = 0;
  for (const Event& event : job.events) {
    write_blocks(event.blocks);
    switch (event.kind) {
      case Event::kPhone:
        sink_.phone_started(event.text, start + event.value);
        break;
      case Event::kWarning:
        pass_on_warning(static_cast<int>(event.value), event.text);
        break;
      case Event::kNextPhone:
        for (; warned < job.source_warnings.size() && job.source_warnings[warned].call <= event.value; ++warned)
          pass_on_warning(job.source_warnings[warned].code, job.source_warnings[warned].text);
        break;
    }
  }
  write_blocks(job.blocks.size());

  // The engine's state where the one engine would have left it.
  e.ola = job.tail;
  e.drift = job.end_drift;
  e.right_span = job.end_right_span;
  const JoinState began[2] = {join_of(*e.current), join_of(*e.next)};
  auto resolve = [&](const JoinState& end, int began_as) {
    return end.valid == kUnwritten ? began[began_as] : end;
  };
  const JoinState current = resolve(job.end_current, job.current_began_as);
  const JoinState next = resolve(job.end_next, job.next_began_as);
  set_join(*e.current, current);
  set_join(*e.next, next);
  utterance_end_();  // the lent samples delivered
}

}  // namespace sontra::api
