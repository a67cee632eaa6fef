// Analyses sentences on several threads, each with a front end of its own,
// and hands the results out in the order the sentences came in, so that the
// audio leaves in order while the text analysis uses several cores.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <memory>

#include <sontra/sontra.hpp>
#include <sontra/text.hpp>

namespace sontra {

/// What a worker made of one sentence.
struct AnalysedSentence {
  Sentence sentence;  // in the voice's names (left empty when only the pho is wanted)
  std::string pho;    // its pho lines ("" when it says nothing)
};

class AnalysisPipeline {
 public:
  /// Up to workers threads, each with an analyser for the voice (one from
  /// the start, another each time sentences queue up for them), all keeping
  /// the sentences they analysed in one cache; at most
  /// max_waiting sentences are queued or waiting to be taken out at any time,
  /// so memory stays flat whatever the input. With pho_only, the results
  /// hold the pho text alone (no sentence).
  AnalysisPipeline(int workers, size_t max_waiting, std::shared_ptr<const Voice> voice,
                   const Prosody& prosody = {}, bool pho_only = false);
  ~AnalysisPipeline();
  AnalysisPipeline(const AnalysisPipeline&) = delete;
  AnalysisPipeline& operator=(const AnalysisPipeline&) = delete;

  /// Queues a sentence; blocks while max_waiting are queued or waiting.
  /// Call it from one thread, the one that destroys the pipeline or one
  /// that ends before.
  void submit(SourceSentence sentence);
  /// No more sentences will come.
  void close();
  /// Gives up: the workers stop and submit() returns at once from now on.
  void stop();
  /// The next result in order; false once every sentence has been handed
  /// out after close(). A failure of a worker is thrown here.
  bool next(AnalysedSentence& out);
  /// The next result in order when it is there already; false otherwise
  /// (never waits; a failure is left for next()).
  bool next_ready(AnalysedSentence& out);

 private:
  void work();
  // Starts another worker when sentences wait and fewer than workers_ run.
  void more_hands();
  std::shared_ptr<const Voice> voice_;
  Prosody prosody_;
  bool pho_only_;
  // One for all the workers: a sentence said again in the run, whichever
  // worker meets it, is not analysed again (two that meet a new one at once
  // may both analyse it).
  std::shared_ptr<SentenceCache> cache_ = std::make_shared<SentenceCache>();
  size_t max_waiting_;
  std::mutex mutex_;
  // Each waits for its own event, so that a sentence's move from one stage to
  // the next wakes only the thread that waits for it (one condition for all
  // woke every worker each time: thousands of needless wake-ups a run).
  std::condition_variable work_;    // the workers: a sentence queued, or stopping
  std::condition_variable room_;    // submit(): room for a sentence, or stopping
  std::condition_variable result_;  // next(): the next result in order, a failure or the end
  std::deque<std::pair<uint64_t, SourceSentence>> queue_;
  std::map<uint64_t, AnalysedSentence> done_;
  uint64_t submitted_ = 0;
  uint64_t delivered_ = 0;
  bool closed_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  int workers_;                      // the most threads to start
  std::vector<std::thread> threads_;  // changed by the submitting thread only
};

}  // namespace sontra
