// Phone names of diphone recordings: the marks festvox-style voices put on
// consonants in and around clusters ("s_" before one, "_t" after one, "_t_"
// inside one, "$k" at a syllable's start), and the copy rows that give every
// marked name a pair with every phone.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sontra::voicekit {

/// The names in a list of phones separated by blanks, line ends or commas
/// ("a e i", "p,t,k"), as the tools take them from options and files.
std::vector<std::string> name_list(const std::string& text);

/// The phone a name stands for: cluster and syllable marks ("p_", "_r",
/// "_t_", "$k") removed.
std::string plain_phone(const std::string& name);

/// A pair the recordings lack and the recorded pair that stands in for it.
struct Fallback {
  std::string left, right, source_left, source_right;
};

/// Phone names for consonants in and around clusters: every marked name the
/// recordings use ("s_", "_t", "$k") and, where a phone has recordings marked
/// on both sides, the name for it inside a cluster ("_t_"). Each name gets a
/// pair with every phone and every other such name, copied from the most
/// specific recording there is: for (A, B) the left half looks at A's mark on
/// its right side ("t_"), the right half at B's mark on its left side ("_t"),
/// down to the plain pair (or its fallback). Plain pairs are never touched.
std::vector<std::string> cluster_names(const std::vector<std::pair<std::string, std::string>>& pairs);
std::vector<Fallback> cluster_pairs(const std::vector<std::pair<std::string, std::string>>& pairs,
                                    const std::vector<Fallback>& fallbacks);

}  // namespace sontra::voicekit
