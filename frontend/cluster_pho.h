// Which consonants of a phone sequence open a syllable together, for phone
// sequences that did not come from the front end's own analysis (plain pho
// text). The marks they set are the ones use_cluster_names reads.
#pragma once

#include <string_view>

#include "frontend/english.h"

namespace sontra {

/// Sets each phone's onset_pair by the onset rule: in every run of plain
/// consonants before a vowel, the longest end of the run that is an English
/// onset ("s t r", "p l") opens the vowel's syllable. Silences (`silence`,
/// "pau", "_") and names already marked ("s_", "_t", "$k") end a run.
void mark_onsets_by_rule(SpokenSentence& sentence, std::string_view silence);

/// Sets each phone's onset_pair from the front end's analysis of the text the
/// phones say, matched phone by phone; where the phones and the analysis do
/// not match, the rule's answer stays.
void mark_onsets_from_text(SpokenSentence& sentence, std::string_view text, std::string_view silence);

}  // namespace sontra
