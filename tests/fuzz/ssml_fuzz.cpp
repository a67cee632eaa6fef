/*
 * Parses the input as SSML and checks the pieces of an accepted document: prosody and break
 * lengths must lie within the published limits, and text marked for spelling also goes through
 * spell_out.
 */
#include <sontra/ssml.hpp>

#include <cstdlib>
#include <string_view>

#include "tests/fuzz/fuzz_targets.h"

namespace sontra::fuzz {

int fuzz_ssml(Input input) {
  if (input.size() > kMaxInput) input = input.first(kMaxInput);
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  (void)looks_like_ssml(text);
  try {
    const SsmlDocument doc = parse_ssml(text);
    for (const SsmlPiece& piece : doc.pieces) {
      if (piece.kind == SsmlPiece::Kind::kText) {
        // What a speaker is handed must be within the documented limits.
        const SsmlProsody& p = piece.prosody;
        // Written as a negated "all in range" so that a NaN, which fails every comparison, aborts
        // too.
        if (!(p.rate >= kSsmlMinRate && p.rate <= kSsmlMaxRate && p.pitch >= kSsmlMinPitch &&
              p.pitch <= kSsmlMaxPitch && p.volume >= 0.0f && p.volume <= kSsmlMaxVolume))
          std::abort();
        if (piece.spell) (void)spell_out(piece.text);
      } else if (piece.kind == SsmlPiece::Kind::kBreak) {
        if (piece.break_ms < 0 || piece.break_ms > kSsmlMaxBreakMs) std::abort();
      }
    }
  } catch (const SsmlError&) {
    return 1;
  }
  return 0;
}

}  // namespace sontra::fuzz
