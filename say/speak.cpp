/*
 * Opens and checks a voice, then turns a text into a finished audio file, with labels if asked
 * for. speak_to_file analyses the sentences, streams the session's sample blocks through an
 * AudioWriter behind a provisional header, and rewrites that header once the count is known. The
 * output files are committed only at the end.
 */
#include "say/speak.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <sontra/profile.hpp>

#include "support/errors.h"

namespace sontra {

// A refused profile is thrown as an Error inside the try, so it leaves through the same catch as a
// failed open and gets the same prefix and path. A voice without a profile passes.
std::shared_ptr<const Voice> open_shared_voice(const std::string& path) {
  std::shared_ptr<const Voice> voice;
  try {
    voice = Voice::open(path);
    // Its profile, beside it, says how text is spoken with it (a bad one is
    // an error here, before anything is spoken).
    const VoiceProfile* profile = voice->profile();
    if (profile && profile->front_end != "english")
      throw Error(1, "its profile " + voice_profile_path(path) + " says it is for pho text only (front-end " +
                         profile->front_end + ")\n");
  } catch (const Error& e) {
    // Trailing line ends are stripped because the report adds its own.
    std::string text = e.what();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    throw FatalError(1, "sontra-say: cannot use the voice " + path + ": " + text + "\n");
  }
  const std::vector<std::string> missing = english_phones_missing(*voice);
  if (!missing.empty()) {
    std::string list;
    for (const std::string& name : missing) list += " " + name;
    throw FatalError(1, "sontra-say: the voice " + path +
                            " does not fit the English front end: it lacks the phones" + list + "\n");
  }
  return voice;
}

// The sink that stops at the headers' limit, told that the stream already
// holds what a smaller limit leaves no room for.
AudioWriter::AudioWriter(std::FILE* stream, bool little_endian, int32_t sample_limit)
    : start_(kMaxOutputSamples - std::clamp(sample_limit, 0, kMaxOutputSamples)),
      sink_(stream, little_endian, start_) {}

// With a limit of 1000 the sink starts at kMaxOutputSamples - 1000, so 1000 samples fit, and
// written() takes that start off again.
void AudioWriter::write(std::span<const int16_t> samples) {
  if (samples.empty()) return;
  sink_.write_block(samples);
}

void flush_output(std::FILE* stream) {
  // The error flag is tested too: it stays set after an earlier failed write, even when this flush
  // itself succeeds.
  if (std::fflush(stream) != 0 || std::ferror(stream)) fail_output_write();
}

void write_labels(LabelTrack& track, OutputFile& file, const std::string& path) {
  const std::string text = format_labels(track, label_format_of(path));
  if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size())
    throw FatalError(1, "sontra-say: cannot write " + path + "\n");
}

void print_warning(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), error_sink());
}

// The analyser takes the member voice, since shared has been moved from; this relies on voice
// being declared before analyser.
SpeakingSet::SpeakingSet(std::shared_ptr<const Voice> shared, const SpeechSettings& s)
    : voice(std::move(shared)), settings(s), analyser(voice, s.prosody) {}

int64_t speak_to_file(SpeakingSet& set, const std::vector<SourceSentence>& sentences,
                      const std::string& audio_path, const std::string& label_path,
                      int32_t sample_limit) {
  const Voice& voice = *set.voice;
  std::vector<Sentence> analysed;
  // The whole text is analysed before an output is opened, and sentences that yield no phones are
  // dropped.
  for (const SourceSentence& s : sentences) {
    Sentence sentence = set.analyser.analyse(s);
    if (!sentence.phones.empty()) analysed.push_back(std::move(sentence));
  }

  OutputFile output(audio_path);
  std::optional<OutputFile> label_file;
  if (!label_path.empty()) label_file.emplace(label_path);
  const AudioType type = audio_type_from_name(audio_path);
  const auto rate = static_cast<uint16_t>(voice.sample_rate());
  // The 0 holds the header's place until the samples have been counted.
  write_audio_header(type, 0, rate, output.stream());
  AudioWriter writer(output.stream(), samples_little_endian(type), sample_limit);
  LabelTrack track;
  track.sample_rate = voice.sample_rate();
  try {
    SpeechSession session(set.voice, set.settings);
    session.set_sample_callback([&](std::span<const int16_t> block) { writer.write(block); });
    for (const Sentence& s : analysed) session.add_sentence(s);
    session.finish();
    if (label_file) add_timings(track, session.take_timings());
  } catch (const Error& e) {
    throw FatalError(1, "sontra-say: " + std::string(e.what()));
  }
  const int64_t samples = writer.written();
  if (std::fseek(output.stream(), 0, SEEK_SET) == 0)
    write_audio_header(type, static_cast<int32_t>(samples), rate, output.stream());
  if (label_file) {
    track.samples = samples;
    write_labels(track, *label_file, label_path);
  }
  // A throw while the samples or labels are being written skips both commits.
  output.commit();
  if (label_file) label_file->commit();
  return samples;
}

}  // namespace sontra
