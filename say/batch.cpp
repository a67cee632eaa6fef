/*
 * Speaks a manifest of id and text lines into one audio file per id, using several threads. The
 * calling thread reads and checks the lines and pushes them into a bounded queue; the workers pop
 * them, speak them and count the results in a shared tally. A line that fails is reported and
 * counted and the run goes on, while a failure of another kind is kept in worker_failure and
 * rethrown once the threads are joined. Where both locks are needed, the tally's mutex is taken
 * before report_lock.
 */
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
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "say/output_file.h"
#include "say/speak.h"
#include "say/text_input.h"
#include "support/errors.h"
#include "support/file_identity.h"
#include "support/stop_signal.h"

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
  // Blocks while the queue is full, and closing does not end that wait: somebody has to keep
  // popping until the last push is through.
  void push(Item item) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return items_.size() < limit_; });
    items_.push_back(std::move(item));
    // One condition variable serves both the pusher and the poppers, so everyone is woken; a
    // single wake-up could reach a thread whose condition still does not hold.
    changed_.notify_all();
  }
  void close() {
    std::lock_guard<std::mutex> hold(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  bool pop(Item& item) {
    std::unique_lock<std::mutex> hold(mutex_);
    // Closing does not discard what is queued: false comes back only when the queue is both closed
    // and empty.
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
    // Integer division rounds down, so the bar is full only when done reaches total: 5 of 20 fills
    // 30 * 5 / 20 = 7 cells and leaves 23 blank.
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
  // Starting from a newline makes an empty file count 0, while "a\nb" has one newline and an
  // unfinished last line and counts 2.
  char last = '\n';
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    for (size_t i = 0; i < got; ++i) n += buffer[i] == '\n';
    last = buffer[got - 1];
  }
  return n + (last != '\n');
}

bool worker_failure_seen(std::mutex& lock, const std::exception_ptr& failure) {
  std::lock_guard<std::mutex> hold(lock);
  return failure != nullptr;
}

}  // namespace

bool usable_batch_id(const std::string& id) {
  if (id.empty() || id == "." || id == ".." || id.front() == '-' || id.front() == '.') return false;
  // Leaves room for what is added to the name: with ".TextGrid" and the dot and ".part-XXXXXX" of
  // an OutputFile's temporary name, 200 bytes become 222, below the usual limit of 255.
  if (id.size() > 200) return false;
  // Read as unsigned, bytes from 0x80 up pass the control character test, so ids in UTF-8 are
  // accepted.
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
  // Standard input cannot be counted without using it up, so its total stays 0 and draw_progress
  // shows a plain count instead of a bar.
  if (show_progress && settings.manifest != "-") tally.total = count_lines(settings.manifest);
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  std::mutex report_lock;
  auto report = [&](const Item& item, const std::string& what) {
    std::lock_guard<std::mutex> hold(report_lock);
    // Wipes the progress line first, or the message would be written onto the end of it.
    if (show_progress) std::fputs("\r\033[K", progress);
    std::string text = what;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::fprintf(error_sink(), "sontra-say: %s line %zu (%s): %s\n", settings.manifest.c_str(),
                 item.line, item.id.c_str(), text.c_str());
  };

  // The files the run reads, which no output may be.
  struct Input {
    std::string name;
    std::optional<FileIdentity> file;
  };
  std::vector<Input> inputs;
  if (!settings.voice_path.empty()) inputs.push_back({"the voice " + settings.voice_path, identify_file(settings.voice_path)});
  // Standard input is identified through its stream, as it has no name here but may be redirected
  // from a file in the output folder.
  inputs.push_back(settings.manifest == "-" ? Input{"standard input, the manifest", identify_file(manifest)}
                                            : Input{"the manifest " + settings.manifest, identify_file(settings.manifest)});
  const auto refuse_over_inputs = [&](const std::string& output) {
    // Files are compared by identity, not by name, so another path to the same file is caught too.
    // With manifest "out/a.txt", folder "out" and labels ".txt", the id "a" is refused; inside a
    // worker that fails just the one line.
    const auto file = identify_file(output);
    for (const Input& input : inputs) {
      if (would_overwrite(file, input.file))
        throw FatalError(1, "will not write " + output + ": it is " + input.name + "\n");
    }
  };

  // Four waiting items per worker keep a long manifest out of memory: 8 jobs allow 32. The count
  // of jobs must be at least 1, since with a limit of 0 push() would wait forever.
  ItemQueue queue(static_cast<size_t>(settings.jobs) * 4);
  std::vector<std::thread> workers;
  std::mutex failure_lock;
  std::exception_ptr worker_failure;  // the first failure that ended a worker
  // One for all the workers: a sentence in several items is analysed once.
  const auto sentences_seen = std::make_shared<SentenceCache>();
  const auto work = [&] {
      try {
        // Each worker builds its own speaking set, inside the outer try, so that a failure to
        // build it ends the run like any other worker failure.
        SpeakingSet set(voice, settings.speech);
        set.analyser.set_sentence_cache(sentences_seen);
        Item item;
        while (queue.pop(item)) {
          bool ok = true;
          int64_t samples = 0;
          try {
            const std::string base = settings.outdir + "/" + item.id;
            refuse_over_inputs(base + ".wav");
            if (!settings.label_format.empty()) refuse_over_inputs(base + settings.label_format);
            std::vector<std::string> skipped;
            TextReader reader;
            std::vector<SourceSentence> sentences = reader.add(item.text, &skipped);
            for (SourceSentence& s : reader.end_paragraph()) sentences.push_back(std::move(s));
            if (!skipped.empty()) {
              std::string list;
              for (const std::string& s : skipped) list += (list.empty() ? "" : " ") + s;
              // This is a notice and not a failure: ok stays true and the rest of the text is
              // spoken.
              report(item, "skipped characters it cannot say: " + list);
            }
            samples = speak_to_file(set, sentences, base + ".wav",
                                    settings.label_format.empty() ? "" : base + settings.label_format,
                                    settings.sample_limit);
          } catch (const FatalError& e) {
            // report() puts the program's name in front itself, so the 12 characters of
            // "sontra-say: " are cut off where the text begins with them.
            report(item, e.text.rfind("sontra-say: ", 0) == 0 ? e.text.substr(12) : e.text);
            ok = false;
          } catch (const Error& e) {
            report(item, e.what());
            ok = false;
          } catch (const std::bad_alloc&) {
            report(item, "out of memory");
            ok = false;
          }
          // A failed line adds 0 samples, because the exception left before the assignment.
          std::lock_guard<std::mutex> hold(tally.mutex);
          ++tally.done;
          if (!ok) ++tally.failed;
          tally.samples += samples;
          if (show_progress) {
            std::lock_guard<std::mutex> hold_report(report_lock);
            draw_progress(progress, tally, elapsed());
          }
        }
      } catch (...) {  // a stop signal, or a failure no line can go on after
        {
          std::lock_guard<std::mutex> hold(failure_lock);
          if (!worker_failure) worker_failure = std::current_exception();
        }
        Item rest;
        // Goes on emptying the queue after a failure, so that a push() waiting for room can return
        // and the reader gets to see the failure. The loop ends when the reader closes the queue.
        while (queue.pop(rest)) {}
      }
  };
  {
    // The workers leave the stop signals to this thread, whose reading of
    // the manifest they break off. When the system cannot start as many
    // threads as asked, fewer do the work.
    const StopSignalsHeldOff held_off;
    for (int w = 0; w < settings.jobs; ++w) {
      try {
        workers.emplace_back(work);
      } catch (const std::system_error& e) {
        // Without a single worker nothing would empty the queue, so this is fatal; with one or
        // more the run goes on.
        if (workers.empty())
          throw FatalError(1, std::string("sontra-say: cannot start a thread: ") + e.what() + "\n");
        break;
      }
    }
  }

  // The manifest, line by line (a zero byte is text like any other). An id
  // may name one line only: a later line with it would replace the file of
  // the earlier one, whichever thread wrote last.
  std::string line;
  size_t number = 0;
  std::unordered_map<std::string, size_t> first_line_of;
  bool reading_failed = false;
  while (!worker_failure_seen(failure_lock, worker_failure) && read_whole_line(manifest, line)) {
    check_stop();
    // Blank lines are numbered too, so the numbers in reports match the manifest as an editor
    // shows it.
    ++number;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) {
      std::lock_guard<std::mutex> hold(tally.mutex);
      // count_lines() counted this blank line, so it is taken out again for the bar to be able to
      // reach its end.
      if (tally.total > 0) --tally.total;
      continue;
    }
    Item item;
    item.line = number;
    // Only the first tab separates: "a\tb\tc" is id "a" with text "b\tc". Without a tab the whole
    // line becomes the id, which lets the report show it.
    const size_t tab = line.find('\t');
    item.id = line.substr(0, tab);
    item.text = tab == std::string::npos ? "" : line.substr(tab + 1);
    std::string refused;
    if (tab == std::string::npos) {
      refused = "no tab between the id and the text";
    } else if (!usable_batch_id(item.id)) {
      refused = "the id cannot name a file (empty, '/', a leading '.' or '-')";
    } else if (const auto [first, added] = first_line_of.emplace(item.id, number); !added) {
      refused = "the id is already that of line " + std::to_string(first->second) +
                ": each id names one file";
    }
    if (!refused.empty()) {
      report(item, refused);
      std::lock_guard<std::mutex> hold(tally.mutex);
      ++tally.done;
      ++tally.failed;
      continue;
    }
    queue.push(std::move(item));
  }
  // The end of the file and a read error both end the loop; ferror tells them apart.
  if (std::ferror(manifest)) reading_failed = true;
  // Must come before the joins: workers wait in pop() until the queue is closed.
  queue.close();
  for (std::thread& t : workers) t.join();
  if (show_progress) std::fputs("\r\033[K", progress);
  check_stop();
  if (worker_failure) std::rethrow_exception(worker_failure);
  if (reading_failed) throw FatalError(1, "sontra-say: cannot read " + settings.manifest + "\n");

  const double seconds = elapsed();
  // The tally is read without its mutex from here on, as all workers have been joined. At 16000
  // samples a second, 48000 samples are 3.0 s.
  const double speech = static_cast<double>(tally.samples) / voice->sample_rate();
  std::fprintf(error_sink(),
               "sontra-say: %zu of %zu lines spoken into %s (%.1f s of speech in %.1f s, %d threads)%s\n",
               tally.done - tally.failed, tally.done, settings.outdir.c_str(), speech, seconds,
               settings.jobs, tally.failed ? "; some failed, see above" : "");
  return tally.failed ? 1 : 0;
}

}  // namespace sontra
