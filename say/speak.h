// The steps every sontra-say run shares: opening and checking the voice,
// giving analysed sentences the voice's phone names, and speaking a whole
// text into one file.
#pragma once

#include <cstdint>
#include <string>

#include "database/database.h"
#include "frontend/english.h"

namespace sontra {

/// Opens the voice and checks that it has every phone of the front end next
/// to silence; a FatalError (code 1) says what is wrong.
DatabasePtr open_voice(const std::string& path);

/// The voice's names for an analysed sentence: its silence for "pau", and
/// the cluster names where the voice has them.
void use_voice_names(const Database& database, SpokenSentence& sentence);

/// What one thread needs to speak texts on its own.
struct SpeakingSet {
  SpeakingSet(const std::string& voice_path, float volume);
  EnglishFrontEnd front_end;
  DatabasePtr database;
  float volume = 1.0f;
};

/// Speaks running text (cut into sentences as the program's arguments are)
/// into a new audio file, its type by its extension, and its labels when
/// label_path is not empty; returns the number of samples. Neither file is
/// left half-written.
int64_t speak_to_file(SpeakingSet& set, const std::string& text, const std::string& audio_path,
                      const std::string& label_path, float time_ratio, float frequency_ratio);

}  // namespace sontra
