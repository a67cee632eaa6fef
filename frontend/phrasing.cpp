/*
 * Walks the phones once; at each pause it looks back to stretch the phones before it, then sets
 * the pause's own length.
 */
#include "frontend/phrasing.h"

#include <cmath>

namespace sontra {

void apply_phrasing(SpokenSentence& sentence, const Phrasing& phrasing) {
  auto& phones = sentence.phones;
  const size_t n = phones.size();
  for (size_t i = 0; i < n; ++i) {
    if (phones[i].name != "pau") continue;
    if (phrasing.final_lengthening != 1.0f && i > 0) {
      size_t vowel = i;
      // Stopping at the previous pause keeps the stretch within one phrase; with no vowel found,
      // vowel stays i and nothing is stretched.
      for (size_t k = i; k-- > 0 && phones[k].name != "pau";) {
        if (is_vowel_phone(phones[k].name)) {
          vowel = k;
          break;
        }
      }
      for (size_t k = vowel; k < i; ++k) {
        phones[k].duration_ms = static_cast<int>(
            std::lround(static_cast<float>(phones[k].duration_ms) * phrasing.final_lengthening));
      }
    }
    const bool edge = i == 0 || i + 1 == n;
    const std::optional<int>& length = edge ? phrasing.pause_edge_ms : phrasing.pause_phrase_ms;
    if (length) phones[i].duration_ms = *length;
  }
}

}  // namespace sontra
