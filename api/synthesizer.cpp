// The public Synthesizer: a run of the engine per call, as the sontra program
// runs it for one pho file, with the samples and the phone timings handed to
// the caller instead of written to a file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "api/text_impl.h"
#include "api/voice_impl.h"
#include "audio/audio.h"
#include "engine/engine.h"
#include "phone/line_reader.h"
#include "phone/pho_line.h"
#include "phone/pho_reader.h"

namespace sontra {

namespace {

// Samples are passed on in blocks of about this many, and at every flush.
constexpr size_t kDeliveryBlock = 4096;

// Collects the engine's samples for the callback and its phone starts as timings.
class CallbackSink final : public SampleSink {
 public:
  CallbackSink(const SampleCallback& callback, std::vector<PhoneTiming>& timings)
      : callback_(callback), timings_(timings) {
    pending_.reserve(kDeliveryBlock + 2 * kMaxPeriodLength);
  }

  int write_samples(int16_t* samples, int count) override {
    if (count <= 0) return 0;
    pending_.insert(pending_.end(), samples, samples + count);
    produced_ += count;
    if (pending_.size() >= kDeliveryBlock) deliver();
    return count;
  }

  void phone_started(std::string_view name, int64_t start) override {
    if (!timings_.empty()) timings_.back().end = start;
    timings_.push_back(PhoneTiming{std::string(name), start, produced_});
  }

  // Passes on what is pending and closes the last phone at the end of the output.
  void deliver() {
    if (!timings_.empty()) timings_.back().end = produced_;
    if (pending_.empty()) return;
    if (callback_) callback_(std::span<const int16_t>(pending_.data(), pending_.size()));
    pending_.clear();
  }

 private:
  const SampleCallback& callback_;
  std::vector<PhoneTiming>& timings_;
  std::vector<int16_t> pending_;
  int64_t produced_ = 0;
};

// The values the program's options refuse, with the options' own texts: a
// ratio that is 0 or not finite, a time or frequency ratio below 0, a voice
// frequency a header cannot hold.
void check_settings(const Settings& s) {
  const auto refused = [](float ratio, bool negative_allowed) {
    return ratio == 0.0f || !std::isfinite(ratio) || (!negative_allowed && ratio < 0.0f);
  };
  if (refused(s.volume, true)) {
    fatal_error(ERR_ARGUMENTS, "Error in the format of the volume ratio : %g\n",
                static_cast<double>(s.volume));
  }
  if (refused(s.frequency_ratio, false)) {
    fatal_error(ERR_ARGUMENTS, "Error in the format of the frequency ratio : %g\n",
                static_cast<double>(s.frequency_ratio));
  }
  if (refused(s.time_ratio, false)) {
    fatal_error(ERR_ARGUMENTS, "Error in the format of the time ratio : %g\n",
                static_cast<double>(s.time_ratio));
  }
  if (s.voice_frequency < 0 || s.voice_frequency > 65535) {
    fatal_error(ERR_ARGUMENTS, "Error in the format of the Voice ratio : %d\n", s.voice_frequency);
  }
}

bool begins_with_pattern(const std::string& name, std::string_view pattern) {
  return match_pattern(name.c_str(), pattern) != 0;
}

std::string pho_text_of(std::span<const PhoneRecord> phones, size_t& longest_line) {
  const PhoSettings patterns;
  std::string text;
  longest_line = 0;
  for (size_t i = 0; i < phones.size(); ++i) {
    const PhoneRecord& phone = phones[i];
    bool readable = !phone.name.empty() && phone.name.size() <= kMaxPhoneName &&
                    !begins_with_pattern(phone.name, patterns.comment_pattern) &&
                    !begins_with_pattern(phone.name, patterns.flush_pattern);
    for (const char c : phone.name) {
      if (c == '\0' || is_scan_space(static_cast<unsigned char>(c))) readable = false;
    }
    if (!readable) {
      fatal_error(ERR_PHONE_LINE, "Phone record %zu: \"%s\" is not a phone name\n", i + 1,
                  phone.name.c_str());
    }
    // A value that is not a number would be read as one by the pho reader
    // ("nan" as 0, "inf" as a phone that never ends); refused, as the
    // options refuse such ratios.
    const auto refuse_value = [&](const char* what, float value) {
      if (!std::isfinite(value)) {
        fatal_error(ERR_PHONE_LINE, "Phone record %zu: the %s %g is not a finite number\n", i + 1, what,
                    static_cast<double>(value));
      }
    };
    refuse_value("duration", phone.duration_ms);
    for (const PitchTarget& point : phone.pitch) {
      refuse_value("pitch position", point.position);
      refuse_value("pitch frequency", point.hz);
    }
    const size_t start = text.size();
    api::append_pho_line(text, phone);
    longest_line = std::max(longest_line, text.size() - start);
  }
  return text;
}

}  // namespace

struct Synthesizer::Impl {
  std::shared_ptr<const Voice> voice;
  Settings settings;
  WarningHandler warnings;
  std::vector<PhoneTiming> timings;

  // One run of the engine over the lines, as the program runs one pho file.
  void run(LineReader& lines, const PhoLimits& limits, const SampleCallback& callback);
};

void Synthesizer::Impl::run(LineReader& lines, const PhoLimits& limits,
                            const SampleCallback& callback) {
  timings.clear();
  Voice::Impl& v = *voice->impl_;
  api::WarningScope scope(&warnings);
  api::translating_errors([&] {
    Database& db = *v.database;
    CallbackSink sink(callback, timings);
    EnginePtr engine = init_Engine(db, nullptr);
    set_output(*engine, &sink);
    set_volume(*engine, settings.volume);
    set_smoothing(*engine, settings.smoothing ? 1 : 0);
    set_no_error(*engine, settings.unknown_as_silence ? 1 : 0);
    if (settings.voice_frequency != 0) {
      set_voice_freq(*engine, static_cast<uint16_t>(settings.voice_frequency));
    }
    const float default_pitch = static_cast<float>(db.freq) / static_cast<float>(db.period_length);
    PhoReader source(lines, db.silence_phone, default_pitch, nullptr, settings.time_ratio,
                     settings.frequency_ratio, limits);
    set_phone_source(*engine, &source);
    try {
      for (;;) {
        reset_Engine(*engine);
        const int status = step_Engine(*engine);
        sink.deliver();
        if (status != PHONE_FLUSH) break;
      }
    } catch (const FatalError&) {
      // As the program's output keeps what was written before a fatal
      // report, the caller gets the samples made up to it.
      sink.deliver();
      throw;
    }
    set_phone_source(*engine, nullptr);
    source.close();
    close_Engine(engine);
  });
}

Synthesizer::Synthesizer(std::shared_ptr<const Voice> voice, const Settings& settings)
    : impl_(std::make_unique<Impl>()) {
  if (!voice) throw Error(ERR_ARGUMENTS, "No voice given to the synthesizer\n");
  api::translating_errors([&] { check_settings(settings); });
  impl_->voice = std::move(voice);
  impl_->settings = settings;
}

Synthesizer::~Synthesizer() = default;
Synthesizer::Synthesizer(Synthesizer&&) noexcept = default;
Synthesizer& Synthesizer::operator=(Synthesizer&&) noexcept = default;

const Settings& Synthesizer::settings() const { return impl_->settings; }

int Synthesizer::sample_rate() const {
  return impl_->settings.voice_frequency != 0 ? impl_->settings.voice_frequency
                                              : impl_->voice->sample_rate();
}

void Synthesizer::set_warning_handler(WarningHandler handler) {
  impl_->warnings = std::move(handler);
}

void Synthesizer::synthesize_pho(std::string_view pho_text, const SampleCallback& callback) {
  const std::unique_ptr<LineReader> lines = new_text_line_reader(pho_text);
  impl_->run(*lines, PhoLimits{}, callback);
}

namespace {

// Room for the samples the phones' durations give (a hint only: commands that
// change the ratios are not followed), so that the vector does not grow by
// copies; a very long or absurd estimate leaves the growing to the vector.
void reserve_for(std::vector<int16_t>& samples, double ms, float time_ratio, int rate) {
  constexpr double kMostReserved = 1 << 25;
  const double expected = ms * static_cast<double>(time_ratio) * rate / 1000.0;
  if (std::isfinite(expected) && expected > 0.0) {
    samples.reserve(static_cast<size_t>(std::min(expected * 1.02 + 4096.0, kMostReserved)));
  }
}

// The durations of the phone lines of pho text, in ms: each line's second word.
double pho_milliseconds(std::string_view text) {
  double ms = 0.0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const size_t name_end = line.find_first_of(" \t");
    if (line.empty() || line[0] == ';' || line[0] == '#' || name_end == std::string_view::npos) continue;
    const size_t value = line.find_first_not_of(" \t", name_end);
    if (value == std::string_view::npos) continue;
    char number[32] = {};
    line.copy(number, std::min(sizeof number - 1, line.size() - value), value);
    const double d = std::strtod(number, nullptr);
    if (std::isfinite(d) && d > 0.0) ms += d;
  }
  return ms;
}

}  // namespace

std::vector<int16_t> Synthesizer::synthesize_pho(std::string_view pho_text) {
  std::vector<int16_t> samples;
  reserve_for(samples, pho_milliseconds(pho_text), impl_->settings.time_ratio, sample_rate());
  synthesize_pho(pho_text, [&](std::span<const int16_t> block) {
    samples.insert(samples.end(), block.begin(), block.end());
  });
  return samples;
}

void Synthesizer::synthesize(std::span<const PhoneRecord> phones, const SampleCallback& callback) {
  impl_->timings.clear();
  size_t longest_line = 0;
  const std::string text =
      api::translating_errors([&] { return pho_text_of(phones, longest_line); });
  // Every record is one line, however many pitch points it has.
  PhoLimits limits;
  if (longest_line > static_cast<size_t>(std::numeric_limits<int>::max()) - 2) {
    throw Error(ERR_PHONE_LINE, "Phone record too long\n");
  }
  if (longest_line + 2 > static_cast<size_t>(limits.line_size)) {
    limits.line_size = static_cast<int>(longest_line + 2);
  }
  const std::unique_ptr<LineReader> lines = new_text_line_reader(text);
  impl_->run(*lines, limits, callback);
}

std::vector<int16_t> Synthesizer::synthesize(std::span<const PhoneRecord> phones) {
  std::vector<int16_t> samples;
  double ms = 0.0;
  for (const PhoneRecord& p : phones) {
    if (std::isfinite(p.duration_ms) && p.duration_ms > 0.0f) ms += static_cast<double>(p.duration_ms);
  }
  reserve_for(samples, ms, impl_->settings.time_ratio, sample_rate());
  synthesize(phones, [&](std::span<const int16_t> block) {
    samples.insert(samples.end(), block.begin(), block.end());
  });
  return samples;
}

const std::vector<PhoneTiming>& Synthesizer::timings() const { return impl_->timings; }

}  // namespace sontra
