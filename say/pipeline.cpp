#include "say/pipeline.h"

#include <chrono>
#include <system_error>

#include "support/errors.h"
#include "support/stop_signal.h"

namespace sontra {

AnalysisPipeline::AnalysisPipeline(int workers, size_t max_waiting, std::shared_ptr<const Voice> voice,
                                   const Prosody& prosody)
    : voice_(std::move(voice)), prosody_(prosody), max_waiting_(max_waiting < 1 ? 1 : max_waiting) {
  if (workers < 1) workers = 1;
  // The workers leave the stop signals to the thread that made them. When
  // the system cannot start as many threads as asked, fewer do the work.
  const StopSignalsHeldOff held_off;
  for (int i = 0; i < workers; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error& e) {
      if (!threads_.empty()) break;
      throw FatalError(1, std::string("sontra-say: cannot start a thread: ") + e.what() + "\n");
    }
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

void AnalysisPipeline::work() {
  try {
    TextAnalyser analyser(voice_, prosody_);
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
      result.sentence = analyser.analyse(job.second);
      result.pho = pho_text(result.sentence);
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
