#include "say/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "say/output_file.h"
#include "say/speak.h"
#include "support/errors.h"

namespace sontra {

namespace {

struct Item {
  size_t line = 0;
  std::string id, text;
};

// Items from the manifest for the workers, a bounded number at a time.
class ItemQueue {
 public:
  explicit ItemQueue(size_t limit) : limit_(limit) {}
  void push(Item item) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return items_.size() < limit_; });
    items_.push_back(std::move(item));
    changed_.notify_all();
  }
  void close() {
    std::lock_guard<std::mutex> hold(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  bool pop(Item& item) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return false;
    item = std::move(items_.front());
    items_.pop_front();
    changed_.notify_all();
    return true;
  }

 private:
  size_t limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> items_;
  bool closed_ = false;
};

struct Tally {
  std::mutex mutex;
  size_t done = 0, failed = 0, total = 0;
  int64_t samples = 0;
};

void draw_progress(std::FILE* progress, const Tally& tally, double elapsed) {
  char line[160];
  if (tally.total > 0) {
    const int width = 30;
    const int filled = static_cast<int>(width * tally.done / tally.total);
    std::snprintf(line, sizeof line, "\r[%.*s%.*s] %zu/%zu  %.1f s ", filled,
                  "##############################", width - filled,
                  "                              ", tally.done, tally.total, elapsed);
  } else {
    std::snprintf(line, sizeof line, "\r%zu done  %.1f s ", tally.done, elapsed);
  }
  std::fputs(line, progress);
  std::fflush(progress);
}

size_t count_lines(const std::string& path) {
  ReadFile file(std::fopen(path.c_str(), "r"));
  if (!file) return 0;
  size_t n = 0;
  char buffer[65536];
  size_t got;
  char last = '\n';
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    for (size_t i = 0; i < got; ++i) n += buffer[i] == '\n';
    last = buffer[got - 1];
  }
  return n + (last != '\n');
}

}  // namespace

bool usable_batch_id(const std::string& id) {
  if (id.empty() || id == "." || id == ".." || id.front() == '-' || id.front() == '.') return false;
  if (id.size() > 200) return false;
  for (unsigned char c : id) {
    if (c == '/' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

int run_batch(const BatchSettings& settings, std::shared_ptr<const Voice> voice,
              std::FILE* standard_input, std::FILE* progress) {
  std::error_code error;
  std::filesystem::create_directories(settings.outdir, error);
  if (error || !std::filesystem::is_directory(settings.outdir))
    throw FatalError(1, "sontra-say: cannot make the output folder " + settings.outdir + ": " +
                            (error ? error.message() : std::string("not a folder")) + "\n");

  ReadFile manifest_file;
  std::FILE* manifest = standard_input;
  if (settings.manifest != "-") {
    manifest_file.reset(std::fopen(settings.manifest.c_str(), "r"));
    if (!manifest_file)
      throw FatalError(1, "sontra-say: cannot read " + settings.manifest + ": " + std::strerror(errno) + "\n");
    manifest = manifest_file.get();
  }

  const bool show_progress = progress && isatty(fileno(progress));
  Tally tally;
  if (show_progress && settings.manifest != "-") tally.total = count_lines(settings.manifest);
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  std::mutex report_lock;
  auto report = [&](const Item& item, const std::string& what) {
    std::lock_guard<std::mutex> hold(report_lock);
    if (show_progress) std::fputs("\r\033[K", progress);
    std::string text = what;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::fprintf(error_sink(), "sontra-say: %s line %zu (%s): %s\n", settings.manifest.c_str(),
                 item.line, item.id.c_str(), text.c_str());
  };

  ItemQueue queue(static_cast<size_t>(settings.jobs) * 4);
  std::vector<std::thread> workers;
  std::atomic<bool> worker_failed{false};
  std::string worker_failure;
  for (int w = 0; w < settings.jobs; ++w) {
    workers.emplace_back([&] {
      try {
        SpeakingSet set(voice, settings.speech);
        Item item;
        while (queue.pop(item)) {
          bool ok = true;
          int64_t samples = 0;
          try {
            const std::string base = settings.outdir + "/" + item.id;
            std::vector<std::string> skipped;
            TextReader reader;
            std::vector<SourceSentence> sentences = reader.add(item.text, &skipped);
            for (SourceSentence& s : reader.end_paragraph()) sentences.push_back(std::move(s));
            if (!skipped.empty()) {
              std::string list;
              for (const std::string& s : skipped) list += (list.empty() ? "" : " ") + s;
              report(item, "skipped characters it cannot say: " + list);
            }
            samples = speak_to_file(set, sentences, base + ".wav",
                                    settings.label_format.empty() ? "" : base + settings.label_format);
          } catch (const FatalError& e) {
            report(item, e.text.rfind("sontra-say: ", 0) == 0 ? e.text.substr(12) : e.text);
            ok = false;
          } catch (const Error& e) {
            report(item, e.what());
            ok = false;
          }
          std::lock_guard<std::mutex> hold(tally.mutex);
          ++tally.done;
          if (!ok) ++tally.failed;
          tally.samples += samples;
          if (show_progress) {
            std::lock_guard<std::mutex> hold_report(report_lock);
            draw_progress(progress, tally, elapsed());
          }
        }
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> hold(tally.mutex);
        if (!worker_failed.exchange(true)) {
          worker_failure = e.what();
          if (worker_failure.rfind("sontra-say: ", 0) != 0) worker_failure = "sontra-say: " + worker_failure;
        }
        Item rest;
        while (queue.pop(rest)) {}
      }
    });
  }

  // The manifest, line by line.
  std::string line;
  size_t number = 0;
  std::vector<char> buffer(64 * 1024);
  bool reading_failed = false;
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), manifest)) {
    line += buffer.data();
    if (line.back() != '\n' && !std::feof(manifest)) continue;
    ++number;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) {
      line.clear();
      std::lock_guard<std::mutex> hold(tally.mutex);
      if (tally.total > 0) --tally.total;
      continue;
    }
    Item item;
    item.line = number;
    const size_t tab = line.find('\t');
    item.id = line.substr(0, tab);
    item.text = tab == std::string::npos ? "" : line.substr(tab + 1);
    line.clear();
    if (tab == std::string::npos || !usable_batch_id(item.id)) {
      report(item, tab == std::string::npos ? "no tab between the id and the text"
                                            : "the id cannot name a file (empty, '/', a leading '.' or '-')");
      std::lock_guard<std::mutex> hold(tally.mutex);
      ++tally.done;
      ++tally.failed;
      continue;
    }
    queue.push(std::move(item));
  }
  if (std::ferror(manifest)) reading_failed = true;
  queue.close();
  for (std::thread& t : workers) t.join();
  if (show_progress) std::fputs("\r\033[K", progress);
  if (worker_failed) throw FatalError(1, worker_failure);
  if (reading_failed) throw FatalError(1, "sontra-say: cannot read " + settings.manifest + "\n");

  const double seconds = elapsed();
  const double speech = static_cast<double>(tally.samples) / voice->sample_rate();
  std::fprintf(error_sink(),
               "sontra-say: %zu of %zu lines spoken into %s (%.1f s of speech in %.1f s, %d threads)%s\n",
               tally.done - tally.failed, tally.done, settings.outdir.c_str(), speech, seconds,
               settings.jobs, tally.failed ? "; some failed, see above" : "");
  return tally.failed ? 1 : 0;
}

}  // namespace sontra
