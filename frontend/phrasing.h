// Pause lengths and phrase-final lengthening of an analysed sentence, as a
// voice's profile sets them (include/sontra/profile.hpp).
#pragma once

#include <optional>

#include "frontend/english.h"

namespace sontra {

struct Phrasing {
  std::optional<int> pause_edge_ms;    // the pauses opening and closing the sentence
  std::optional<int> pause_phrase_ms;  // pauses inside it
  float final_lengthening = 1.0f;      // the last syllable before each pause
};

/// Sets the sentence's pauses to the lengths given (those not given keep the
/// model's), and makes the phones of the last syllable before each pause
/// (its vowel and the consonants after it) final_lengthening times as long,
/// in whole ms. Pitch points stay at their places within their phones. The
/// phone names are the front end's ("pau" is silence).
void apply_phrasing(SpokenSentence& sentence, const Phrasing& phrasing);

}  // namespace sontra
