// Pho text of analysed sentences: what the synthesizer reads.
#pragma once

#include <string>

#include "frontend/english.h"

namespace sontra {

/// The pho lines of one sentence: a phone a line, its duration in ms and its
/// pitch points as percent and Hz, then a flush line "#", so that a reader
/// synthesizes the sentence at once. A sentence without phones gives "".
std::string pho_text(const SpokenSentence& sentence);

/// The comment and command lines that open the pho text of a run: the time
/// ratio and the frequency ratio when they are not 1 (as ";; T = " and
/// ";; F = " commands, written so that they read back to the same float).
std::string pho_opening(float time_ratio, float frequency_ratio);

}  // namespace sontra
