// One voice, many threads: every thread synthesizes its own texts with its
// own settings and gets exactly the samples, timings and warnings that one
// thread alone gets. Built on its own so that the ThreadSanitizer build needs
// nothing else.
#include <gtest/gtest.h>

#include <sontra/sontra.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/english_voice.h"

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Job {
  std::string pho;
  sontra::Settings settings;
};

struct Result {
  std::vector<int16_t> samples;
  std::vector<int64_t> bounds;  // every timing's start and end
  std::string warnings;
  bool operator==(const Result&) const = default;
};

Result run(const std::shared_ptr<const sontra::Voice>& voice, const Job& job) {
  Result result;
  sontra::Synthesizer synth(voice, job.settings);
  synth.set_warning_handler([&](std::string_view text) { result.warnings += text; });
  result.samples = synth.synthesize_pho(job.pho);
  for (const sontra::PhoneTiming& t : synth.timings()) {
    result.bounds.push_back(t.start);
    result.bounds.push_back(t.end);
  }
  return result;
}

// Different texts and settings per job, some with warnings.
std::vector<Job> jobs_for(const std::string& pho) {
  std::vector<Job> jobs;
  for (int i = 0; i < 6; ++i) {
    Job job;
    job.pho = pho;
    job.settings.time_ratio = 0.7f + 0.15f * static_cast<float>(i);
    job.settings.frequency_ratio = 1.3f - 0.1f * static_cast<float>(i);
    job.settings.smoothing = i % 2 == 0;
    jobs.push_back(job);
  }
  Job unknown;
  unknown.pho = "_ 80\na 120 50 130\nqq 60\no 90\n_ 50\n#\ne 100 0 110 100 90\n";
  unknown.settings.unknown_as_silence = true;
  unknown.settings.volume = 3.5f;
  jobs.push_back(unknown);
  return jobs;
}

TEST(LibraryThreads, ManyThreadsOnOneVoiceGiveTheBytesOfOne) {
  struct VoiceCase {
    std::string voice, pho;
  };
  const VoiceCase voices[] = {
      {std::string(SONTRA_BINARY_DIR) + "/demo.db", std::string(SONTRA_SOURCE_DIR) + "/examples/demo.pho"},
      // A coded voice: frames are decoded on loading.
      {std::string(SONTRA_SOURCE_DIR) + "/tests/vectors/sontra/c0001-ok-coded/input/db.dat",
       std::string(SONTRA_SOURCE_DIR) + "/tests/vectors/sontra/c0001-ok-coded/input/x0"},
  };
  for (const VoiceCase& v : voices) {
    SCOPED_TRACE(v.voice);
    const auto voice = sontra::Voice::open(v.voice);
    std::vector<Job> jobs = jobs_for(read_text(v.pho));
    if (v.voice.ends_with("db.dat")) {
      for (Job& job : jobs) job.settings.unknown_as_silence = true;
    }
    std::vector<Result> alone;
    for (const Job& job : jobs) alone.push_back(run(voice, job));
    ASSERT_FALSE(alone.back().warnings.empty());

    constexpr int kThreads = 8;
    constexpr int kRounds = 3;
    std::vector<std::vector<Result>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < kRounds; ++round) {
          for (size_t j = 0; j < jobs.size(); ++j) {
            // Each thread starts at a different job, so different texts overlap.
            const size_t k = (j + static_cast<size_t>(t)) % jobs.size();
            seen[static_cast<size_t>(t)].push_back(run(voice, jobs[k]));
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
      const std::vector<Result>& results = seen[static_cast<size_t>(t)];
      ASSERT_EQ(results.size(), kRounds * jobs.size());
      for (size_t i = 0; i < results.size(); ++i) {
        const size_t k = (i % jobs.size() + static_cast<size_t>(t)) % jobs.size();
        EXPECT_TRUE(results[i] == alone[k]) << "thread " << t << " job " << k;
      }
    }
  }
}

// Text to speech on many threads at once: each thread's sessions and
// analysers (the front end's shared tables included) give what one thread
// alone gives; a stop from another thread ends a session's speech.
TEST(LibraryThreads, TextOnManyThreadsGivesTheSamplesOfOne) {
  const auto voice = sontra::Voice::open(sontra::test::english_voice_path());
  const std::vector<std::string> texts = {
      "The birch canoe slid on the smooth planks. It costs $12.50, about 3/4 of it.",
      "Glue the sheet to the dark blue background! Is it 10:30? Dr. Smith said so.",
      "These days a chicken leg is a rare dish; rice is often served in round bowls."};
  struct TextJob {
    std::string text;
    sontra::SpeechSettings settings;
  };
  std::vector<TextJob> jobs;
  for (size_t i = 0; i < 6; ++i) {
    TextJob job{texts[i % texts.size()], {}};
    job.settings.rate = 0.8f + 0.1f * static_cast<float>(i);
    job.settings.pitch = 1.2f - 0.05f * static_cast<float>(i);
    jobs.push_back(job);
  }
  const auto speak_job = [&](const TextJob& job) {
    Result result;
    sontra::SpeechSession session(voice, job.settings);
    session.set_sample_callback([&](std::span<const int16_t> b) {
      result.samples.insert(result.samples.end(), b.begin(), b.end());
    });
    session.add_text(job.text);
    session.finish();
    for (const sontra::PhoneTiming& t : session.take_timings().phones) {
      result.bounds.push_back(t.start);
      result.bounds.push_back(t.end);
    }
    sontra::TextAnalyser analyser(voice);
    for (const sontra::Sentence& s : analyser.analyse(job.text)) result.warnings += sontra::pho_text(s);
    return result;
  };
  std::vector<Result> alone;
  for (const TextJob& job : jobs) alone.push_back(speak_job(job));

  constexpr int kThreads = 6;
  std::vector<std::vector<Result>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (size_t j = 0; j < jobs.size(); ++j) {
        seen[static_cast<size_t>(t)].push_back(speak_job(jobs[(j + static_cast<size_t>(t)) % jobs.size()]));
      }
    });
  }
  // Meanwhile a long text is stopped from this thread.
  std::string long_text;
  for (int i = 0; i < 30; ++i) long_text += texts[static_cast<size_t>(i) % texts.size()] + " ";
  sontra::SpeechSession stopped(voice);
  std::atomic<int> blocks{0};
  stopped.set_sample_callback([&](std::span<const int16_t>) { ++blocks; });
  std::thread speaker([&] { EXPECT_FALSE(stopped.add_text(long_text) && stopped.finish()); });
  while (blocks < 2) std::this_thread::yield();
  stopped.stop();
  speaker.join();
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (size_t i = 0; i < jobs.size(); ++i) {
      const size_t k = (i + static_cast<size_t>(t)) % jobs.size();
      EXPECT_TRUE(seen[static_cast<size_t>(t)][i] == alone[k]) << "thread " << t << " job " << k;
    }
  }
}

// Sessions that make their utterances on threads of their own, two at once
// and sharing one sentence cache, give the samples, timings and warnings of
// one thread without a cache; a stop from another
// thread ends such a session's speech, and it speaks again afterwards.
TEST(LibraryThreads, SessionsSynthesizingOnThreadsGiveTheSamplesOfOne) {
  const auto voice = sontra::Voice::open(sontra::test::english_voice_path());
  std::string text;
  const char* sentences[] = {"The birch canoe slid on the smooth planks.", "It costs $12.50, about 3/4 of it.",
                             "Glue the sheet to the dark blue background!", "Is it 10:30? Dr. Smith said so.",
                             "A pot of tea helps to pass the evening.", "Oh."};
  for (int i = 0; i < 60; ++i) text += std::string(sentences[i % 6]) + (i % 7 == 3 ? "\n\n" : " ");
  const auto speak_with = [&](int threads, float volume, std::shared_ptr<sontra::SentenceCache> cache) {
    Result result;
    sontra::SpeechSession session(voice, {1.0f, 1.0f, volume, {}});
    session.set_synthesis_threads(threads);
    session.set_sentence_cache(std::move(cache));
    session.set_sample_callback([&](std::span<const int16_t> b) {
      result.samples.insert(result.samples.end(), b.begin(), b.end());
      result.bounds.push_back(static_cast<int64_t>(b.size()));
    });
    session.set_warning_handler([&](std::string_view w) { result.warnings += w; });
    for (size_t at = 0; at < text.size(); at += 97) session.add_text(std::string_view(text).substr(at, 97));
    session.finish();
    for (const sontra::PhoneTiming& t : session.take_timings().phones) {
      result.bounds.push_back(t.start);
      result.bounds.push_back(t.end);
    }
    return result;
  };
  // The blocks kept (not copied) and handed to a thread of the caller's,
  // which reads them and lets them go there, as sontra-say's writer does:
  // their buffers go back to the session's workers from that thread.
  const auto speak_kept = [&](int threads) {
    std::vector<int16_t> samples;
    std::mutex mutex;
    std::condition_variable queued;
    std::deque<std::pair<std::span<const int16_t>, std::shared_ptr<const void>>> queue;
    bool done = false;
    std::thread reader([&] {
      std::unique_lock<std::mutex> hold(mutex);
      for (;;) {
        queued.wait(hold, [&] { return done || !queue.empty(); });
        if (queue.empty()) return;
        auto [block, keeper] = std::move(queue.front());
        queue.pop_front();
        hold.unlock();
        samples.insert(samples.end(), block.begin(), block.end());
        keeper.reset();
        hold.lock();
      }
    });
    sontra::SpeechSession session(voice);
    session.set_synthesis_threads(threads);
    session.set_kept_sample_callback([&](std::span<const int16_t> b, const std::shared_ptr<const void>& keeper) {
      std::shared_ptr<const void> keep = keeper;
      if (!keep) {
        auto copy = std::make_shared<std::vector<int16_t>>(b.begin(), b.end());
        b = *copy;
        keep = copy;
      }
      {
        std::lock_guard<std::mutex> hold(mutex);
        queue.emplace_back(b, std::move(keep));
      }
      queued.notify_one();
    });
    for (size_t at = 0; at < text.size(); at += 97) session.add_text(std::string_view(text).substr(at, 97));
    session.finish();
    {
      std::lock_guard<std::mutex> hold(mutex);
      done = true;
    }
    queued.notify_one();
    reader.join();
    return samples;
  };
  const Result alone = speak_with(1, 1.0f, nullptr);
  const Result loud = speak_with(1, 40.0f, nullptr);
  ASSERT_FALSE(loud.warnings.empty());
  Result first, second;
  std::vector<int16_t> third;
  const auto shared = std::make_shared<sontra::SentenceCache>();
  std::thread a([&] { first = speak_with(4, 1.0f, shared); });
  std::thread b([&] { second = speak_with(3, 40.0f, shared); });
  std::thread c([&] { third = speak_kept(3); });
  a.join();
  b.join();
  c.join();
  EXPECT_TRUE(first == alone);
  EXPECT_TRUE(second == loud);
  EXPECT_TRUE(third == alone.samples);
  EXPECT_GT(shared->hits(), 0u);  // six sentences said 60 times by each (some cut by the pieces)

  sontra::SpeechSession stopped(voice);
  stopped.set_synthesis_threads(4);
  std::atomic<int> blocks{0};
  stopped.set_sample_callback([&](std::span<const int16_t>) { ++blocks; });
  const std::string long_text = text + text + text + text + text;
  std::thread speaker([&] { EXPECT_FALSE(stopped.add_text(long_text) && stopped.finish()); });
  while (blocks < 2) std::this_thread::yield();
  stopped.stop();
  speaker.join();
  std::vector<int16_t> again;
  stopped.set_sample_callback([&](std::span<const int16_t> s) { again.insert(again.end(), s.begin(), s.end()); });
  stopped.add_text(sentences[0]);
  stopped.finish();
  sontra::SpeechSession fresh(voice);
  std::vector<int16_t> expected;
  fresh.set_sample_callback([&](std::span<const int16_t> s) { expected.insert(expected.end(), s.begin(), s.end()); });
  fresh.add_text(sentences[0]);
  fresh.finish();
  EXPECT_EQ(again, expected);
}

// Analysers on several threads sharing one sentence cache, as sontra-say's
// workers do: every sentence, found there or analysed, is what one analyser
// without a cache gives.
TEST(LibraryThreads, AnalysersSharingASentenceCacheGiveWhatOneGives) {
  const auto voice = sontra::Voice::open(sontra::test::english_voice_path());
  const std::vector<std::string> sentences = {
      "The birch canoe slid on the smooth planks.", "It costs $12.50, about 3/4 of it.",
      "Glue the sheet to the dark blue background!", "Is it 10:30? Dr. Smith said so.",
      "Rice is often served in round bowls."};
  const auto describe = [](const std::vector<sontra::Sentence>& analysed) {
    std::string out;
    for (const sontra::Sentence& s : analysed) {
      out += sontra::pho_text(s);
      for (const sontra::Word& w : s.words)
        out += w.text + " " + std::to_string(w.source_start) + "-" + std::to_string(w.source_end) + "\n";
    }
    return out;
  };
  // Texts of the sentences in different orders, so that each is met at other offsets.
  std::vector<std::string> texts;
  for (size_t i = 0; i < 8; ++i) {
    std::string text;
    for (size_t k = 0; k < sentences.size() * 2; ++k) text += sentences[(i + k * 3) % sentences.size()] + " ";
    texts.push_back(text);
  }
  std::vector<std::string> alone;
  sontra::TextAnalyser lone(voice);
  lone.set_sentence_cache(nullptr);
  for (const std::string& text : texts) alone.push_back(describe(lone.analyse(text)));

  auto cache = std::make_shared<sontra::SentenceCache>(3);  // small: sentences come and go
  constexpr int kThreads = 4;
  std::vector<std::vector<std::string>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      sontra::TextAnalyser analyser(voice);
      analyser.set_sentence_cache(cache);
      for (size_t j = 0; j < texts.size(); ++j)
        seen[static_cast<size_t>(t)].push_back(describe(analyser.analyse(texts[(j + static_cast<size_t>(t)) % texts.size()])));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (size_t j = 0; j < texts.size(); ++j)
      EXPECT_EQ(seen[static_cast<size_t>(t)][j], alone[(j + static_cast<size_t>(t)) % texts.size()]) << "thread " << t;
  }
  EXPECT_GT(cache->hits(), 0u);
  EXPECT_LE(cache->size(), 3u);
}

}  // namespace
