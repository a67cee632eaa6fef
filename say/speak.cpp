#include "say/speak.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "audio/audio.h"
#include "database/diphone_index.h"
#include "frontend/pho_text.h"
#include "frontend/text.h"
#include "say/output_file.h"
#include "say/speaker.h"
#include "support/errors.h"

namespace sontra {

void check_voice_fits(const std::string& path, const std::string& silence, const HasDiphone& has) {
  std::string missing;
  for (const std::string& name : EnglishFrontEnd::phone_names()) {
    const std::string phone = name == "pau" ? silence : name;
    if (!has(silence, phone) || !has(phone, silence)) missing += " " + name;
  }
  if (!missing.empty())
    throw FatalError(1, "sontra-say: the voice " + path +
                            " does not fit the English front end: it lacks the phones" + missing + "\n");
}

namespace {

[[noreturn]] void fail_voice(const std::string& path, std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  throw FatalError(1, "sontra-say: cannot use the voice " + path + ": " + text + "\n");
}

}  // namespace

DatabasePtr open_voice(const std::string& path) {
  DatabasePtr database;
  try {
    database = open_Database(path, nullptr, nullptr);
  } catch (const FatalError& e) {
    fail_voice(path, e.text);
  }
  const Database& db = *database;
  check_voice_fits(path, db.silence_phone, [&db](std::string_view l, std::string_view r) {
    return find_DiphoneRow(db.diphone_index, l, r) != nullptr;
  });
  return database;
}

std::shared_ptr<const Voice> open_shared_voice(const std::string& path) {
  std::shared_ptr<const Voice> voice;
  try {
    voice = Voice::open(path);
  } catch (const Error& e) {
    fail_voice(path, e.what());
  }
  check_voice_fits(path, voice->silence_phone(), [&voice](std::string_view l, std::string_view r) {
    return voice->has_diphone(l, r);
  });
  return voice;
}

void use_voice_names(const std::string& silence, const HasDiphone& has, SpokenSentence& sentence) {
  if (silence != "pau") {
    for (SpokenPhone& phone : sentence.phones)
      if (phone.name == "pau") phone.name = silence;
  }
  use_cluster_names(sentence, has);
}

void pass_on_produced(PhoSpeaker& speaker, LabelBuilder* labels, const SpokenSentence* sentence) {
  if (labels && sentence) {
    std::vector<std::string> names;
    std::vector<int> words;
    for (const SpokenPhone& p : sentence->phones) {
      names.push_back(p.name);
      words.push_back(p.word);
    }
    labels->add_sentence(names, words, sentence->words);
  }
  std::vector<ProducedPhone>& produced = speaker.produced();
  if (produced.size() <= 1) return;
  const auto last = produced.end() - 1;
  if (labels) {
    for (auto it = produced.begin(); it != last; ++it) labels->add_produced(it->name, it->start, it->end);
  }
  produced.erase(produced.begin(), last);
}

void write_labels(LabelBuilder& labels, int64_t samples, OutputFile& file, const std::string& path) {
  const std::string text = format_labels(labels.finish(samples), label_format_of(path));
  if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size())
    throw FatalError(1, "sontra-say: cannot write " + path + "\n");
}

SpeakingSet::SpeakingSet(std::shared_ptr<const Voice> shared, float volume)
    : voice(std::move(shared)), synthesizer(voice, Settings{.volume = volume}) {}

int64_t speak_to_file(SpeakingSet& set, const std::string& text, const std::string& audio_path,
                      const std::string& label_path, float time_ratio, float frequency_ratio,
                      int32_t sample_limit) {
  const Voice& voice = *set.voice;
  const std::string silence = voice.silence_phone();
  const HasDiphone has = [&voice](std::string_view l, std::string_view r) { return voice.has_diphone(l, r); };

  // The whole text's pho, as the single run would feed it to its engine.
  std::string pho = pho_opening(time_ratio, frequency_ratio);
  std::vector<SpokenSentence> sentences;
  SentenceSplitter splitter;
  auto analyse = [&](const std::vector<std::string>& pieces) {
    for (const std::string& piece : pieces) {
      SpokenSentence spoken = set.front_end.analyse(piece);
      use_voice_names(silence, has, spoken);
      if (spoken.phones.empty()) continue;
      pho += pho_text(spoken);
      if (!label_path.empty()) sentences.push_back(std::move(spoken));
    }
  };
  analyse(splitter.add(text));
  analyse(splitter.finish());

  OutputFile output(audio_path);
  std::optional<OutputFile> label_file;
  if (!label_path.empty()) label_file.emplace(label_path);
  const AudioType type = audio_type_from_name(audio_path);
  const bool little_endian = samples_little_endian(type);
  const auto rate = static_cast<uint16_t>(voice.sample_rate());
  write_audio_header(type, 0, rate, output.stream());
  int64_t samples = 0;
  std::vector<int16_t> block;
  // The sink that stops at the headers' limit, told that the file already
  // holds what the limit asked for leaves room for.
  FileSink sink(output.stream(), little_endian, kMaxOutputSamples - std::clamp(sample_limit, 0, kMaxOutputSamples));
  try {
    set.synthesizer.synthesize_pho(pho, [&](std::span<const int16_t> got) {
      block.assign(got.begin(), got.end());
      sink.write_samples(block.data(), static_cast<int>(block.size()));
      samples += static_cast<int64_t>(got.size());
    });
  } catch (const Error& e) {
    throw FatalError(1, "sontra-say: " + std::string(e.what()));
  }
  if (std::fseek(output.stream(), 0, SEEK_SET) == 0)
    write_audio_header(type, static_cast<int32_t>(samples), rate, output.stream());
  if (label_file) {
    LabelBuilder labels(voice.sample_rate());
    for (const SpokenSentence& s : sentences) {
      std::vector<std::string> names;
      std::vector<int> words;
      for (const SpokenPhone& p : s.phones) {
        names.push_back(p.name);
        words.push_back(p.word);
      }
      labels.add_sentence(names, words, s.words);
    }
    for (const PhoneTiming& t : set.synthesizer.timings()) labels.add_produced(t.name, t.start, t.end);
    write_labels(labels, samples, *label_file, label_path);
  }
  output.commit();
  if (label_file) label_file->commit();
  return samples;
}

}  // namespace sontra
