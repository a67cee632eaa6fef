// Voice profile text through the reader; whatever it accepts must be written
// and read back as the same profile.
#include <sontra/profile.hpp>

#include <cstdlib>
#include <string_view>

#include "tests/fuzz/fuzz_targets.h"

namespace sontra::fuzz {

int fuzz_voice_profile(Input input) {
  const std::string_view text(reinterpret_cast<const char*>(input.data()),
                              std::min(input.size(), kMaxInput));
  VoiceProfile profile;
  try {
    profile = parse_voice_profile(text, "fuzz.profile");
  } catch (const Error& e) {
    return e.code();
  }
  if (!(parse_voice_profile(format_voice_profile(profile), "again") == profile)) std::abort();
  return 0;
}

}  // namespace sontra::fuzz
