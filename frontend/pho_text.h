// Pho text of analysed sentences: what the synthesizer reads.
#pragma once

#include <string>

#include "frontend/english.h"

namespace sontra {

/// The pho lines of one sentence: a phone a line, its duration in ms and its
/// pitch points as percent and Hz, then a flush line "#", so that a reader
/// synthesizes the sentence at once. A sentence without phones gives "".
std::string pho_text(const SpokenSentence& sentence);

}  // namespace sontra
