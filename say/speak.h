// The steps every sontra-say run shares: opening and checking the voice,
// giving analysed sentences the voice's phone names, and speaking a whole
// text into one file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <sontra/sontra.hpp>

#include "database/database.h"
#include "frontend/english.h"
#include "say/labels.h"
#include "say/output_file.h"
#include "say/speaker.h"

namespace sontra {

/// Whether a voice has the diphone (left, right).
using HasDiphone = std::function<bool(std::string_view, std::string_view)>;

/// Checks that the voice has every phone of the front end next to silence;
/// a FatalError (code 1) names the phones it lacks.
void check_voice_fits(const std::string& path, const std::string& silence, const HasDiphone& has);

/// Opens the voice for a run on this thread and checks it; a FatalError
/// (code 1) says what is wrong.
DatabasePtr open_voice(const std::string& path);
/// Opens the voice for sharing between threads and checks it.
std::shared_ptr<const Voice> open_shared_voice(const std::string& path);

/// The voice's names for an analysed sentence: its silence for "pau", and
/// the cluster names where the voice has them.
void use_voice_names(const std::string& silence, const HasDiphone& has, SpokenSentence& sentence);

/// Tells the label builder what the sentence says, and hands it the phones
/// the speaker has produced whose ends are final (all but the last); without
/// a builder they are only dropped, so that memory stays flat.
void pass_on_produced(PhoSpeaker& speaker, LabelBuilder* labels, const SpokenSentence* sentence);

/// Writes the label file of the builder's track, for an output of that many
/// samples; the file is the one opened for it at the start.
void write_labels(LabelBuilder& labels, int64_t samples, OutputFile& file, const std::string& path);

/// What one thread needs to speak texts on its own, with a voice it shares.
struct SpeakingSet {
  SpeakingSet(std::shared_ptr<const Voice> voice, float volume);
  EnglishFrontEnd front_end;
  std::shared_ptr<const Voice> voice;
  Synthesizer synthesizer;
};

/// Speaks running text (cut into sentences as the program's arguments are)
/// into a new audio file, its type by its extension, and its labels when
/// label_path is not empty; returns the number of samples. The bytes are
/// those of `sontra-say -o audio_path TEXT`. Neither file is left
/// half-written.
/// No output holds more than sample_limit samples: the text that would give
/// more fails with the report of ERR_OUTPUT_TOO_LONG, as the single run does.
int64_t speak_to_file(SpeakingSet& set, const std::string& text, const std::string& audio_path,
                      const std::string& label_path, float time_ratio, float frequency_ratio,
                      int32_t sample_limit = kMaxOutputSamples);

}  // namespace sontra
