#include "say/pipeline.h"

#include <pthread.h>

#include <chrono>
#include <system_error>

#include "support/errors.h"
#include "support/stop_signal.h"

namespace sontra {

AnalysisPipeline::AnalysisPipeline(int workers, size_t max_waiting, std::shared_ptr<const Voice> voice,
                                   const Prosody& prosody, bool pho_only)
    : voice_(std::move(voice)), prosody_(prosody), pho_only_(pho_only), max_waiting_(max_waiting < 1 ? 1 : max_waiting),
      workers_(workers < 1 ? 1 : workers) {
  // One worker starts now, the others as sentences wait for them (see
  // more_hands): a short text costs one thread, not one per core.
  const StopSignalsHeldOff held_off;
  try {
    threads_.emplace_back([this] { work(); });
  } catch (const std::system_error& e) {
    throw FatalError(1, std::string("sontra-say: cannot start a thread: ") + e.what() + "\n");
  }
}

void AnalysisPipeline::more_hands() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // A sentence beside the one just queued: every worker is busy.
    if (stopping_ || queue_.size() < 2 || threads_.size() >= static_cast<size_t>(workers_)) return;
  }
  // The workers leave the stop signals to the thread that made the pipeline.
  // When the system cannot start another thread, those running do the work.
  const StopSignalsHeldOff held_off;
  try {
    threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    workers_ = static_cast<int>(threads_.size());
  }
}

AnalysisPipeline::~AnalysisPipeline() {
  stop();
  for (std::thread& t : threads_) t.join();
}

void AnalysisPipeline::stop() {
  std::lock_guard<std::mutex> hold(mutex_);
  stopping_ = true;
  work_.notify_all();
  room_.notify_all();
  result_.notify_all();
}

void AnalysisPipeline::submit(SourceSentence sentence) {
  {
    std::unique_lock<std::mutex> hold(mutex_);
    room_.wait(hold, [&] { return stopping_ || submitted_ - delivered_ < max_waiting_; });
    if (stopping_) return;
    queue_.emplace_back(submitted_++, std::move(sentence));
  }
  work_.notify_one();
  more_hands();
}

void AnalysisPipeline::close() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    closed_ = true;
  }
  result_.notify_all();
}

bool AnalysisPipeline::next(AnalysedSentence& out) {
  std::unique_lock<std::mutex> hold(mutex_);
  // A stop signal is looked for while waiting.
  while (!result_.wait_for(hold, std::chrono::milliseconds(50), [&] {
    return failure_ || done_.count(delivered_) || (closed_ && delivered_ == submitted_);
  })) {
    check_stop();
  }
  if (failure_) std::rethrow_exception(failure_);
  auto it = done_.find(delivered_);
  if (it == done_.end()) return false;
  out = std::move(it->second);
  done_.erase(it);
  ++delivered_;
  hold.unlock();
  room_.notify_one();  // only the reading thread submits
  return true;
}

bool AnalysisPipeline::next_ready(AnalysedSentence& out) {
  std::unique_lock<std::mutex> hold(mutex_);
  auto it = done_.find(delivered_);
  if (failure_ || it == done_.end()) return false;
  out = std::move(it->second);
  done_.erase(it);
  ++delivered_;
  hold.unlock();
  room_.notify_one();
  return true;
}

void AnalysisPipeline::work() {
  pthread_setname_np(pthread_self(), "sontra-text");
  try {
    TextAnalyser analyser(voice_, prosody_);
    analyser.set_sentence_cache(cache_);
    for (;;) {
      std::pair<uint64_t, SourceSentence> job;
      {
        std::unique_lock<std::mutex> hold(mutex_);
        work_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      AnalysedSentence result;
      if (pho_only_) {
        result.pho = analyser.analyse_pho(job.second);
      } else {
        result.sentence = analyser.analyse(job.second);
        result.pho = pho_text(result.sentence);
      }
      bool awaited;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        awaited = job.first == delivered_;
        done_.emplace(job.first, std::move(result));
      }
      // The ordered thread waits only for the next result in order.
      if (awaited) result_.notify_one();
    }
  } catch (...) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
    result_.notify_all();
  }
}

}  // namespace sontra
