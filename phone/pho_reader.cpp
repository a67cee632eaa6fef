/*
 * Turns pho lines into a stream of phones whose pitch lines run on from one to the next.
 * next_phone drains the current batch; once only its last phone remains, that phone moves to slot
 * 0 and read_phones gathers another batch. Reading stops at a phone with a pitch point of its own,
 * or at a flush line or the end, where close_batch adds silences. interpolate_pitch then fills the
 * phones in between and sets ready_, without which nothing is handed over.
 */
#include "phone/pho_reader.h"

#include <algorithm>
#include <string>

#include "support/errors.h"

namespace sontra {

namespace {

constexpr const char* kTooManyUnpitched = "Too many phones without pitch information at \"%s\"\n";
constexpr const char* kTooManyUnpitchedFatal =
    "Fatal error: Too many phones without pitch information at \"%s\"\n";
constexpr const char* kTooManyPoints = "Fatal error: Too many pitch points per phoneme\n";

// fgets needs room for one character and the terminating zero, or it would
// return empty lines for ever.
std::size_t line_buffer_size(const PhoLimits& limits) {
  return static_cast<std::size_t>(std::max(limits.line_size, 2));
}

}  // namespace

PhoReader::PhoReader(LineReader& reader, const std::string& silence_name, float default_pitch,
                     const char* comment, float time_ratio, float frequency_ratio,
                     const PhoLimits& limits)
    : line_reader_(&reader),
      settings_(&own_settings_),
      default_pitch_(default_pitch),
      limits_(limits),
      line_(line_buffer_size(limits)) {
  own_settings_.silence_name = silence_name;
  own_settings_.time_ratio = time_ratio;
  own_settings_.frequency_ratio = frequency_ratio;
  // The silence name must be in the settings by now, since the opening phone is built from it; the
  // patterns matter only once a line is read.
  init_phone_buffer();
  set_flush_string(own_settings_, nullptr);
  set_comment_string(own_settings_, comment);
}

// Nothing in the shared record is reset, so ratios and patterns set by an earlier reader's
// commands still hold here.
PhoReader::PhoReader(LineReader& reader, PhoSettings& settings, float default_pitch,
                     const PhoLimits& limits)
    : line_reader_(&reader),
      settings_(&settings),
      default_pitch_(default_pitch),
      limits_(limits),
      line_(line_buffer_size(limits)) {
  init_phone_buffer();
}

void PhoReader::init_phone_buffer() {
  for (PhonePtr& phone : phones_) phone.reset();
  phones_[0] = make_phone(settings_->silence_name, 0.0f);
  // The opening pitch is the voice's own: the frequency ratio is not applied.
  append_point(*phones_[0], 0.0f, default_pitch_);
  last_index_ = 0;
  read_index_ = 0;
  pending_status_ = 0;
  ready_ = 0;
}

// Makes a closed reader usable again; ratios and patterns changed by commands stay as they are.
void PhoReader::reset() {
  closed_ = false;
  init_phone_buffer();
  line_reader_->reset();
}

void PhoReader::close() {
  for (PhonePtr& phone : phones_) phone.reset();
  last_index_ = read_index_ = pending_status_ = ready_ = 0;
  closed_ = true;
}

void PhoReader::append_point(Phone& phone, float percent, float frequency) {
  // The placeholder at the phone's start counts too: with max_points 3, a phone line has room for
  // two pairs.
  if (limits_.max_points > 0 &&
      phone.points.size() >= static_cast<std::size_t>(limits_.max_points)) {
    fatal_error(ERR_TOO_MANY_POINTS, "%s", kTooManyPoints);
  }
  append_pitch_point(phone, percent, frequency);
}

float PhoReader::read_duration(float value) const { return value * settings_->time_ratio; }

float PhoReader::read_frequency(float value) const { return value * settings_->frequency_ratio; }

void PhoReader::run_command(const char* text, const char* /*line*/) {
  run_pho_command(text, *settings_);
}

int PhoReader::read_pho_line(char* buffer, int size) {
  for (;;) {
    if (line_reader_->read_line(buffer, size) == nullptr) return PHO_END;
    const char* command = nullptr;
    switch (classify_pho_line(buffer, *settings_, &command)) {
      case PHO_LINE_FLUSH:
        return PHO_FLUSH_LINE;
      case PHO_LINE_COMMAND:
        // The command text points into buffer, so it must be carried out before the next read
        // overwrites it. A new ratio or flush pattern counts from the following line on.
        run_command(command, buffer);
        break;
      case PHO_LINE_COMMENT:
      case PHO_LINE_BLANK:
        break;
      case PHO_LINE_PHONE:
        return PHO_PHONE_LINE;
    }
  }
}

void PhoReader::append_unpitched_phone(std::string_view name, float duration) {
  const int slot = last_index_ + 1;
  // The buffer cannot fill with the current limits (the slot warning gives a
  // phone pitch in time); refuse rather than write past it if it ever did.
  if ((limits_.fatal_slot > 0 && slot >= limits_.fatal_slot) || slot >= kBufferSlots) {
    // The name is a view without a terminating zero of its own, which "%s" needs.
    const std::string copy(name);
    fatal_error(ERR_TOO_MANY_UNPITCHED, kTooManyUnpitchedFatal, copy.c_str());
  }
  last_index_ = slot;
  PhonePtr& phone = phones_[static_cast<std::size_t>(slot)];
  phone = make_phone(name, duration);
  // Placeholder for the pitch at the phone's start; interpolate_pitch fills it.
  append_point(*phone, 0.0f, 0.0f);
  // The extra point brings the phone to two, which is what makes read_phones end the batch here.
  if (slot == limits_.warning_slot) {
    warning_message(ERR_TOO_MANY_UNPITCHED, kTooManyUnpitched, phone->name.c_str());
    append_point(*phone, 0.0f, default_pitch_);
  }
}

void PhoReader::add_phone_line(const char* line) {
  parse_phone_line(line, parsed_);
  // The duration must be scaled first, because each point's position is worked out from it. With a
  // time ratio of 2, "a 80 50 130" gives 160 ms and a point at 80 ms.
  append_unpitched_phone(parsed_.name, read_duration(parsed_.duration));
  Phone& phone = *phones_[static_cast<std::size_t>(last_index_)];
  for (const PitchPair& pair : parsed_.pairs) {
    append_point(phone, pair.percent, read_frequency(pair.frequency));
  }
}

int PhoReader::close_batch(int status) {
  // Only the third silence gets a real pitch. The first two are handed over with this batch, while
  // the third stays behind as the anchor of whatever follows a flush.
  for (int i = 0; i < 3; ++i) append_unpitched_phone(settings_->silence_name, 0.0f);
  const float closing_pitch = default_pitch_ * settings_->frequency_ratio;
  append_point(*phones_[static_cast<std::size_t>(last_index_)], 0.0f, closing_pitch);
  interpolate_pitch();
  return status;
}

int PhoReader::read_phones() {
  for (;;) {
    const int status = read_pho_line(line_.data(), static_cast<int>(line_.size()));
    if (status != PHO_PHONE_LINE) return close_batch(status);
    add_phone_line(line_.data());
    // One point is just the placeholder; a second one means the phone has a known pitch to draw
    // the line to.
    if (phones_[static_cast<std::size_t>(last_index_)]->points.size() > 1) {
      interpolate_pitch();
      return PHO_PHONE_LINE;
    }
  }
}

// A straight line over time from the anchor's last point to the first real
// point of the phone that closed the batch; every sum and product in 32-bit
// floats, in this order.
void PhoReader::interpolate_pitch() {
  // Example: the anchor lasts 100 ms with its last point at 50 ms and 100 Hz, one 100 ms phone
  // follows, then a phone with 140 Hz at 50 ms. The gap is 50, the span 200 and the slope 0.2, so
  // the middle phone runs from 110 to 130 Hz, the last one starts at 130 and the anchor ends at
  // 110.
  Phone& anchor = *phones_[0];
  Phone& last = *phones_[static_cast<std::size_t>(last_index_)];
  if (anchor.points.empty() || last.points.size() < 2 || last_index_ < 1) {
    ready_ = 1;  // nothing to draw a line between (no edition builds such a batch)
    return;
  }
  float between = 0.0f;
  for (int i = 1; i < last_index_; ++i)
    between = between + phones_[static_cast<std::size_t>(i)]->duration;
  const PitchPoint anchor_end = anchor.points.back();
  const float gap = anchor.duration - anchor_end.position;
  const float f0 = anchor_end.frequency;
  const PitchPoint target = last.points[1];
  const float span = between + (gap + target.position);
  // The span is zero when two flush lines follow each other, as all the silences last 0 ms; the
  // division is skipped and the placeholders stay.
  if (span != 0.0f) {
    const float slope = (target.frequency - f0) / span;
    float t = gap;
    for (int i = 1; i < last_index_; ++i) {
      Phone& phone = *phones_[static_cast<std::size_t>(i)];
      clear_pitch_points(phone);
      append_point(phone, 0.0f, slope * t + f0);
      t = t + phone.duration;
      append_point(phone, 100.0f, slope * t + f0);
    }
    // Must precede the anchor's closing point: in a batch without middle phones, slot 1 is this
    // last phone, and its start frequency is read next.
    last.points[0] = PitchPoint{0.0f, slope * t + f0};
    append_point(anchor, 100.0f, phones_[1]->points[0].frequency);
  }
  ready_ = 1;
}

PhoneStatus PhoReader::next_phone(PhonePtr& phone) {
  if (closed_) return PHONE_EOF;
  if (read_index_ != last_index_ && ready_) {
    phone = std::move(phones_[static_cast<std::size_t>(read_index_++)]);
    return PHONE_OK;
  }
  if (read_index_ == last_index_) {
    // The phones before the last are the engine's now; the last one becomes
    // the anchor of the next batch.
    if (last_index_ != 0) phones_[0] = std::move(phones_[static_cast<std::size_t>(last_index_)]);
    read_index_ = last_index_ = ready_ = 0;
  }
  // The end or flush is reported once, after the batch's phones have gone out; the call after that
  // reads on.
  if (pending_status_ == PHONE_EOF || pending_status_ == PHONE_FLUSH) {
    const int status = pending_status_;
    pending_status_ = 0;
    return static_cast<PhoneStatus>(status);
  }
  pending_status_ = read_phones();
  // Reached when a close_batch override returns without calling interpolate_pitch.
  if (!ready_) {
    pending_status_ = 0;
    return PHONE_EOF;
  }
  phone = std::move(phones_[static_cast<std::size_t>(read_index_++)]);
  return PHONE_OK;
}

// The source keeps a pointer to reader, which must therefore outlive it; the default PhoLimits
// apply.
std::unique_ptr<PhoneSource> new_pho_source(LineReader& reader, const std::string& silence_name,
                                            float default_pitch, const char* comment,
                                            float time_ratio, float frequency_ratio) {
  return std::make_unique<PhoReader>(reader, silence_name, default_pitch, comment, time_ratio,
                                     frequency_ratio);
}

}  // namespace sontra
