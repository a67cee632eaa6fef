// Analyses sentences on several threads, each with a front end of its own,
// and hands the results out in the order the sentences came in, so that the
// audio leaves in order while the text analysis uses several cores.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frontend/english.h"

namespace sontra {

/// What a worker made of one sentence.
struct AnalysedSentence {
  SpokenSentence spoken;
  std::string pho;  // its pho lines ("" when it says nothing)
};

class AnalysisPipeline {
 public:
  /// Turns the front end's analysis into the finished result (cluster names,
  /// pho text); called on the worker threads.
  using Finish = std::function<void(AnalysedSentence&)>;

  /// workers threads; at most max_waiting sentences are queued or waiting to
  /// be taken out at any time, so memory stays flat whatever the input.
  AnalysisPipeline(int workers, size_t max_waiting, const ProsodySettings& prosody, Finish finish);
  ~AnalysisPipeline();
  AnalysisPipeline(const AnalysisPipeline&) = delete;
  AnalysisPipeline& operator=(const AnalysisPipeline&) = delete;

  /// Queues a sentence; blocks while max_waiting are queued or waiting.
  void submit(std::string sentence);
  /// No more sentences will come.
  void close();
  /// Gives up: the workers stop and submit() returns at once from now on.
  void stop();
  /// The next result in order; false once every sentence has been handed
  /// out after close(). A failure of a worker is thrown here.
  bool next(AnalysedSentence& out);

 private:
  void work(const ProsodySettings& prosody);
  Finish finish_;
  size_t max_waiting_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<uint64_t, std::string>> queue_;
  std::map<uint64_t, AnalysedSentence> done_;
  uint64_t submitted_ = 0;
  uint64_t delivered_ = 0;
  bool closed_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};

}  // namespace sontra
