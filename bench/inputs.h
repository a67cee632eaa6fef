// Inputs the benchmark builds for itself: a synthetic voice the size of a
// real one, and long pho streams of realistic phones over any phone set.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sontra::bench {

/// A phone of a voice and whether its periods are voiced.
struct VoicePhone {
  std::string name;
  bool voiced = true;
};

/// The synthetic voice's phones: a silence "_" and about forty others.
std::vector<VoicePhone> synthetic_phones();

/// Writes a raw database at 16 kHz with a period of 160 samples holding
/// every diphone of the phones (about 7 MB for synthetic_phones()): voiced
/// periods are one stored frame of a harmonic wave, unvoiced ones two frames
/// of noise, under the given version (the earlier edition reads up to
/// "2.06a"). Returns false when the file cannot be written.
bool write_synthetic_voice(const std::string& path, const std::vector<VoicePhone>& phones,
                           const std::string& version = "3.01d");

/// The phones a pho stream may use: names (the silence among them) and, for a
/// voice that lacks some diphones, the pairs it has (empty: every pair).
struct PhoneSet {
  std::vector<std::string> names;
  std::string silence;
  std::set<std::pair<std::string, std::string>> pairs;
  bool has(const std::string& left, const std::string& right) const {
    return pairs.empty() || pairs.count({left, right}) != 0;
  }
};

/// A pho stream of about seconds of speech: sentences of 6 to 20 phones
/// between silences (each step a diphone the voice has), durations of 40 to
/// 160 ms, a falling pitch line with points on most phones, every sentence
/// ended by a flush line. The same seed gives the same text.
std::string make_pho_stream(const PhoneSet& phones, double seconds, uint32_t seed = 1);

/// The sentences of make_pho_stream one by one, each ending in its flush line.
std::vector<std::string> make_pho_sentences(const PhoneSet& phones, double seconds,
                                            uint32_t seed = 1);

/// Plain English prose of about words words (sentences of the benchmark's
/// own, in a seeded order), for the peers that read text.
std::string make_english_text(int words, uint32_t seed = 1);

}  // namespace sontra::bench
