/*
 * Feeds pho lines to one long-lived engine and collects its samples and phone boundaries. speak()
 * queues lines and runs one engine pass for each flush line; the engine pulls the lines through
 * Feed and pushes results into Sink. finish() runs the last pass, so it belongs after the last
 * speak().
 */
#include "say/speaker.h"

#include <cstring>

#include "driver/run.h"
#include "phone/pho_reader.h"

namespace sontra {

// With size 5, "abcdefg\n" leaves as "abcd" and then "efg\n"; the line is popped only when its
// last piece is out. An empty feed gives null.
char* PhoSpeaker::Feed::read_line(char* buffer, int size) {
  if (lines.empty() || size <= 1) return nullptr;
  std::string& line = lines.front();
  // A line longer than the buffer leaves in pieces, as from a file.
  const size_t n = std::min(line.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, line.data(), n);
  buffer[n] = '\0';
  if (n == line.size()) {
    lines.pop_front();
  } else {
    line.erase(0, n);
  }
  return buffer;
}

int PhoSpeaker::Sink::write_samples(int16_t* samples, int count) {
  const int written = file.write_samples(samples, count);
  produced += written;
  if (!phones.empty()) phones.back().end = produced;
  return written;
}

// The start may lie before what has been produced: with 100 samples out, a phone starting at 80
// cuts the previous one's end to 80 and itself spans [80, 100) until more samples arrive.
void PhoSpeaker::Sink::phone_started(std::string_view name, int64_t start) {
  if (!phones.empty()) phones.back().end = start;
  phones.push_back(ProducedPhone{std::string(name), start, produced});
}

PhoSpeaker::PhoSpeaker(Database& database, std::FILE* output, const SpeakSettings& settings)
    : database_(database), sink_(output, settings.little_endian), output_(output),
      flush_each_(settings.flush_each) {
  engine_ = init_Engine(database, nullptr);
  set_output(*engine_, &sink_);
  set_volume(*engine_, settings.volume);
  const float default_pitch =
      static_cast<float>(database.freq) / static_cast<float>(database.period_length);
  source_ = new_pho_source(feed_, database.silence_phone, default_pitch, nullptr, 1.0f, 1.0f);
  set_phone_source(*engine_, source_.get());
}

// The engine is detached from the source before the source is closed, and closed last.
PhoSpeaker::~PhoSpeaker() {
  set_phone_source(*engine_, nullptr);
  source_->close();
  close_Engine(engine_);
}

void PhoSpeaker::pass() {
  reset_Engine(*engine_);
  step_Engine(*engine_);
  if (flush_each_ || std::ferror(output_)) check_output(output_);
}

void PhoSpeaker::speak(std::string_view pho_lines) {
  size_t start = 0;
  while (start < pho_lines.size()) {
    size_t end = pho_lines.find('\n', start);
    end = end == std::string_view::npos ? pho_lines.size() : end + 1;
    const std::string_view line = pho_lines.substr(start, end - start);
    // The count must match the flush lines queued, as it decides how many passes follow.
    if (line.front() == '#') ++flush_lines_;
    feed_.lines.emplace_back(line);
    start = end;
  }
  // Each pass reads up to and including one flush line; the source never
  // reaches the end of the feed before finish().
  for (; flush_lines_ > 0; --flush_lines_) pass();
}

void PhoSpeaker::finish() {
  // A second call does nothing, so the final pass runs once.
  if (finished_) return;
  finished_ = true;
  pass();
}

}  // namespace sontra
