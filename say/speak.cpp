#include "say/speak.h"

#include <optional>
#include <vector>

#include "audio/audio.h"
#include "database/diphone_index.h"
#include "frontend/pho_text.h"
#include "frontend/text.h"
#include "say/output_file.h"
#include "say/speaker.h"
#include "support/errors.h"

namespace sontra {

DatabasePtr open_voice(const std::string& path) {
  DatabasePtr database;
  try {
    database = open_Database(path, nullptr, nullptr);
  } catch (const FatalError& e) {
    std::string text = e.text;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    throw FatalError(1, "sontra-say: cannot use the voice " + path + ": " + text + "\n");
  }
  // Every phone of the front end must be there, next to silence.
  std::string missing;
  const std::string& silence = database->silence_phone;
  for (const std::string& name : EnglishFrontEnd::phone_names()) {
    const std::string phone = name == "pau" ? silence : name;
    if (!find_DiphoneRow(database->diphone_index, silence, phone) ||
        !find_DiphoneRow(database->diphone_index, phone, silence))
      missing += " " + name;
  }
  if (!missing.empty())
    throw FatalError(1, "sontra-say: the voice " + path +
                            " does not fit the English front end: it lacks the phones" + missing + "\n");
  return database;
}

void use_voice_names(const Database& database, SpokenSentence& sentence) {
  if (database.silence_phone != "pau") {
    for (SpokenPhone& phone : sentence.phones)
      if (phone.name == "pau") phone.name = database.silence_phone;
  }
  use_cluster_names(sentence, [&database](std::string_view left, std::string_view right) {
    return find_DiphoneRow(database.diphone_index, left, right) != nullptr;
  });
}

SpeakingSet::SpeakingSet(const std::string& voice_path, float volume_ratio)
    : database(open_voice(voice_path)), volume(volume_ratio) {}

int64_t speak_to_file(SpeakingSet& set, const std::string& text, const std::string& audio_path,
                      const std::string& label_path, float time_ratio, float frequency_ratio) {
  (void)label_path;
  Database& database = *set.database;
  OutputFile output(audio_path);
  const AudioType type = audio_type_from_name(audio_path);
  write_audio_header(type, 0, static_cast<uint16_t>(database.freq), output.stream());
  int64_t samples = 0;
  {
    PhoSpeaker speaker(database, output.stream(), SpeakSettings{set.volume});
    std::string opening = pho_opening(time_ratio, frequency_ratio);
    SentenceSplitter splitter;
    auto speak = [&](const std::vector<std::string>& sentences) {
      for (const std::string& s : sentences) {
        SpokenSentence spoken = set.front_end.analyse(s);
        use_voice_names(database, spoken);
        const std::string pho = pho_text(spoken);
        if (pho.empty()) continue;
        speaker.speak(opening + pho);
        opening.clear();
      }
    };
    speak(splitter.add(text));
    speak(splitter.finish());
    if (!opening.empty()) speaker.speak(opening);
    speaker.finish();
    samples = speaker.samples_written();
  }
  if (std::fseek(output.stream(), 0, SEEK_SET) == 0)
    write_audio_header(type, static_cast<int32_t>(samples), static_cast<uint16_t>(database.freq),
                       output.stream());
  output.commit();
  return samples;
}

}  // namespace sontra
