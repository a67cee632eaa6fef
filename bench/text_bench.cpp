// Figures of the text to speech interface, through the public headers only:
//   latency  from a line given to a session to its first samples, and to the
//            end of its utterance (the analysis and the synthesis apart);
//   stop     from stop() on another thread to the speaking call's return, and
//            the blocks handed on after it;
//   vectors  speech returned in a vector against handed to a callback;
//   long     one call on a long text against one call per sentence, time and
//            peak memory (each in a process of its own).
//
//   sontra_text_bench [--voice kal.db] [--text harvard.txt] [--rounds N]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sontra/sontra.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Spread {
  double median, p90, max;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {0, 0, 0};
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 9 / 10)], v.back()};
}

void print(const char* what, const Spread& s, const char* unit = "ms") {
  std::printf("  %-44s median %8.3f  p90 %8.3f  max %8.3f %s\n", what, s.median, s.p90, s.max, unit);
}

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

long peak_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Runs f in a child process; returns its peak memory in KB and its time in ms.
template <class F>
std::pair<long, double> in_child(F&& f) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {0, 0};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    const auto start = Clock::now();
    f();
    const double ms = ms_since(start);
    const long kb = peak_kb();
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%ld %f\n", kb, ms);
    if (write(pipe_fds[1], text, static_cast<size_t>(n)) != n) _exit(1);
    _exit(0);
  }
  close(pipe_fds[1]);
  char text[64] = {};
  const ssize_t got = read(pipe_fds[0], text, sizeof text - 1);
  close(pipe_fds[0]);
  waitpid(pid, nullptr, 0);
  long kb = 0;
  double ms = 0;
  if (got > 0) std::sscanf(text, "%ld %lf", &kb, &ms);
  return {kb, ms};
}

}  // namespace

int main(int argc, char** argv) {
  std::string voice_path = "build/dev/voices/kal.db";
  std::string text_path = "bench/say/harvard.txt";
  int rounds = 3;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--voice" && a + 1 < argc) {
      voice_path = argv[++a];
    } else if (arg == "--text" && a + 1 < argc) {
      text_path = argv[++a];
    } else if (arg == "--rounds" && a + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++a]));
    } else {
      std::fprintf(stderr, "usage: sontra_text_bench [--voice DB] [--text FILE] [--rounds N]\n");
      return 2;
    }
  }
  const std::vector<std::string> lines = read_lines(text_path);
  if (lines.empty()) {
    std::fprintf(stderr, "no text in %s\n", text_path.c_str());
    return 1;
  }
  try {
    const auto voice = sontra::Voice::open(voice_path);
    const double rate = voice->sample_rate();
    std::printf("voice %s (%d Hz), %zu lines of %s, %d rounds\n", voice_path.c_str(), voice->sample_rate(),
                lines.size(), text_path.c_str(), rounds);

    // Latency: each line given to a session as a line of standard input is.
    {
      std::vector<double> first, whole, analysis, audio;
      sontra::SpeechSession session(voice);
      session.set_sentence_cache(nullptr);  // every round's lines analysed, as the first round's
      sontra::TextAnalyser analyser(voice);
      Clock::time_point start;
      bool seen = false;
      session.set_sample_callback([&](std::span<const int16_t>) {
        if (!seen) first.push_back(ms_since(start));
        seen = true;
      });
      for (int r = 0; r < rounds; ++r) {
        for (const std::string& line : lines) {
          const auto a = Clock::now();
          analyser.analyse(line);
          analysis.push_back(ms_since(a));
          const int64_t before = session.samples_produced();
          seen = false;
          start = Clock::now();
          session.add_text(line);
          session.end_paragraph();
          whole.push_back(ms_since(start));
          audio.push_back(static_cast<double>(session.samples_produced() - before) / rate * 1000.0);
          session.take_timings();
        }
      }
      std::printf("latency, a line given to a session (end_paragraph) until:\n");
      print("its first samples reach the callback", spread(first));
      print("its whole utterance has (the call returns)", spread(whole));
      print("of which the front end's analysis", spread(analysis));
      print("audio of the line", spread(audio));
    }

    // Stop: a long text spoken on one thread, stopped from another after a
    // few blocks.
    {
      std::string long_text;
      for (const std::string& line : lines) long_text += line + " ";
      std::vector<double> to_return;
      std::vector<double> after;
      for (int r = 0; r < 20 * rounds; ++r) {
        sontra::SpeechSession session(voice);
        std::atomic<int> blocks{0};
        std::atomic<bool> stopped{false};
        int blocks_after = 0;
        session.set_sample_callback([&](std::span<const int16_t>) {
          if (stopped) ++blocks_after;
          ++blocks;
        });
        Clock::time_point stop_time;
        std::thread speaker([&] {
          session.add_text(long_text);
          session.finish();
        });
        while (blocks < 3 + r % 7) std::this_thread::yield();
        stop_time = Clock::now();
        session.stop();
        stopped = true;
        speaker.join();
        to_return.push_back(ms_since(stop_time));
        after.push_back(blocks_after);
      }
      std::printf("stop() from another thread, a long text being spoken:\n");
      print("until the speaking call returns", spread(to_return));
      print("blocks handed on after stop()", spread(after), "blocks");
    }

    // Vectors against callbacks, about 10 minutes of speech.
    std::string ten_minutes;
    {
      std::string one_round;
      for (const std::string& line : lines) one_round += line + " ";
      const double round_seconds = static_cast<double>(sontra::speak(voice, one_round).samples.size()) / rate;
      while (ten_minutes.empty() || static_cast<double>(ten_minutes.size()) / static_cast<double>(one_round.size()) *
                                            round_seconds < 600.0) {
        ten_minutes += one_round;
      }
      std::string pho;
      for (const sontra::Sentence& s : sontra::TextAnalyser(voice).analyse(ten_minutes)) pho += sontra::pho_text(s);
      std::vector<double> vec, callback, speak_ms, pho_vec, pho_cb;
      size_t samples = 0;
      for (int r = 0; r < rounds; ++r) {
        auto t = Clock::now();
        samples = sontra::speak(voice, ten_minutes).samples.size();
        speak_ms.push_back(ms_since(t));
        sontra::Synthesizer synth(voice);
        t = Clock::now();
        const std::vector<int16_t> v = synth.synthesize_pho(pho);
        pho_vec.push_back(ms_since(t));
        t = Clock::now();
        size_t n = 0;
        synth.synthesize_pho(pho, [&](std::span<const int16_t> b) { n += b.size(); });
        pho_cb.push_back(ms_since(t));
      }
      // The fixed cost of a call: one phone of 1 ms silence.
      std::vector<double> one;
      const std::vector<sontra::PhoneRecord> one_phone = {{voice->silence_phone(), 1.0f, {}}};
      sontra::Synthesizer synth(voice);
      for (int r = 0; r < 5 * rounds; ++r) {
        const auto t = Clock::now();
        for (int i = 0; i < 2000; ++i) synth.synthesize(one_phone);
        one.push_back(ms_since(t) / 2000.0 * 1000.0);
      }
      std::printf("%.0f s of speech (%zu samples):\n", static_cast<double>(samples) / rate, samples);
      print("a one-phone call (fixed cost)", spread(one), "us");
      print("speak(): text to samples and timings", spread(speak_ms));
      print("Synthesizer::synthesize_pho into a vector", spread(pho_vec));
      print("Synthesizer::synthesize_pho to a callback", spread(pho_cb));
    }

    // A long text in one call against one call per sentence: time and peak
    // memory, each in a process of its own.
    {
      std::vector<std::string> sentences;
      for (size_t i = 0; sentences.size() < 400; ++i) sentences.push_back(lines[i % lines.size()]);
      std::string all;
      for (const std::string& s : sentences) all += s + " ";
      const auto whole = in_child([&] { sontra::speak(voice, all); });
      const auto each = in_child([&] {
        for (const std::string& s : sentences) sontra::speak(voice, s);
      });
      // The same with the calls sharing a cache, and on synthesis threads.
      const auto each_cached = in_child([&] {
        sontra::SpeakOptions options;
        options.sentence_cache = std::make_shared<sontra::SentenceCache>();
        for (const std::string& s : sentences) sontra::speak(voice, s, {}, {}, options);
      });
      const auto whole_threads = in_child([&] {
        sontra::SpeakOptions options;
        options.synthesis_threads = 4;
        sontra::speak(voice, all, {}, {}, options);
      });
      // A session given the sentences line by line (a screen reader's way),
      // without a cache and with its own.
      const auto session_lines = [&](bool cache) {
        return in_child([&] {
          sontra::SpeechSession session(voice);
          if (!cache) session.set_sentence_cache(nullptr);
          session.set_sample_callback([](std::span<const int16_t>) {});
          for (const std::string& s : sentences) {
            session.add_text(s);
            session.end_paragraph();
          }
          session.finish();
        });
      };
      const auto lines_plain = session_lines(false);
      const auto lines_cached = session_lines(true);
      std::printf("400 sentences (in a process each):\n");
      std::printf("  %-44s %8.1f ms  peak %6ld KB\n", "speak() on the whole text", whole.second, whole.first);
      std::printf("  %-44s %8.1f ms  peak %6ld KB\n", "speak() on it, 4 synthesis threads", whole_threads.second,
                  whole_threads.first);
      std::printf("  %-44s %8.1f ms  peak %6ld KB\n", "speak() once per sentence", each.second, each.first);
      std::printf("  %-44s %8.1f ms  peak %6ld KB\n", "speak() once per sentence, one cache", each_cached.second,
                  each_cached.first);
      std::printf("  %-44s %8.1f ms  peak %6ld KB\n", "a session, line by line, no cache", lines_plain.second,
                  lines_plain.first);
      std::printf("  %-44s %8.1f ms  peak %6ld KB\n", "a session, line by line, its own cache",
                  lines_cached.second, lines_cached.first);
    }
  } catch (const sontra::Error& e) {
    std::fprintf(stderr, "%s", e.what());
    return 1;
  }
  return 0;
}
