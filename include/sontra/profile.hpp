// A voice's profile: who the voice is and how text should be spoken with it.
//
// The profile is a small text file kept beside the database, named after it
// with ".profile" in place of the database's extension ("kal.db" gives
// "kal.profile"). The voice converter writes it, a voice builder or a person
// may write or edit it, and the text-to-speech path reads it: the name,
// language and sex say which voice it is, the front end and the phone names
// say how an analysed text becomes the voice's phones, and the prosody
// values set the front end's timing and pitch models. A voice without a
// profile is spoken with the front end's own settings.
//
// The file: one field a line, "key value", the value running to the line's
// end (blanks around it dropped); blank lines and lines whose first
// non-blank character is '#' are ignored. Keys are lower case; a key may be
// given once, except "phone". Every field but "name" may be left out.
//
//   name kal                    short name, letters, digits, '.', '_', '-'
//   description American English, male      free text
//   language en-US              a language tag: letters, digits, '-'
//   sex male                    male, female or unknown (the default)
//   front-end english           the text front end the phone names fit:
//                               english, or none (pho input only)
//   silence pau                 the voice's silence phone (default: the
//                               database's own)
//   phone dx d                  the front end's phone "dx" is the voice's
//                               "d" (one line per renamed phone)
//   cluster-names yes           yes: consonants opening a syllable together
//                               use the voice's cluster names (s_ _t) where
//                               it has them; no: plain names only
//   duration-stretch 1.1        every duration of the model times this
//                               (0.25 to 4; 1 by default)
//   f0-mean 95                  the middle of the pitch model, Hz (40 to 400;
//                               105 by default)
//   f0-spread 11                its spread (standard deviation), Hz (0 to
//                               200; 14 by default)
//   pause-phrase 220            pauses inside a sentence, ms (0 to 5000;
//                               by default the model's own, stretched)
//   pause-edge 220              the pauses opening and closing a sentence,
//                               ms (0 to 5000; by default the model's own)
//   final-lengthening 1.0       phones of a phrase's last syllable (before
//                               a pause) are this much longer (0.5 to 3; 1)
//
// A value the reader cannot accept is an Error with code kVoiceProfileError
// whose message names the file, the line and the field.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sontra/sontra.hpp>

namespace sontra {

/// The code of an Error about a profile (a bad field, a file that cannot be
/// read or written).
inline constexpr int kVoiceProfileError = -80;

struct SONTRA_API VoiceProfile {
  std::string name;
  std::string description;
  std::string language;
  std::string sex = "unknown";        // "male", "female" or "unknown"
  std::string front_end = "english";  // "english" or "none"
  std::string silence;                // empty: the database's silence phone
  /// Front end phone name -> the voice's name for it, in the file's order.
  std::vector<std::pair<std::string, std::string>> phones;
  bool cluster_names = true;

  // Prosody. Left out of the file, each keeps the front end's own value.
  float duration_stretch = 1.0f;
  float f0_mean = 105.0f;   // Hz
  float f0_spread = 14.0f;  // Hz
  std::optional<int> pause_phrase_ms;
  std::optional<int> pause_edge_ms;
  float final_lengthening = 1.0f;

  /// The voice's name for a front end phone (the phone map applied; the
  /// front end's silence "pau" becomes `silence` when that is set).
  std::string voice_phone(std::string_view front_end_phone) const;

  bool operator==(const VoiceProfile&) const = default;
};

/// Where the profile of a database is kept: its path with ".profile" in
/// place of the extension ("voices/kal.db" -> "voices/kal.profile").
SONTRA_API std::string voice_profile_path(const std::string& database_path);

/// Parses profile text; `origin` names it in messages (usually the path).
/// Throws Error (kVoiceProfileError) at the first bad line: "voice profile
/// ORIGIN, line N: FIELD: what is wrong" plus a line end.
SONTRA_API VoiceProfile parse_voice_profile(std::string_view text, const std::string& origin);

/// Reads and parses a profile file. Throws Error (kVoiceProfileError) when it
/// cannot be read or has a bad field.
SONTRA_API VoiceProfile read_voice_profile(const std::string& path);

/// The profile kept beside the database, or nothing when there is no such
/// file. A profile that is there but cannot be read or is bad throws Error.
SONTRA_API std::optional<VoiceProfile> load_voice_profile(const std::string& database_path);

/// The profile as file text (a header comment, then every field; prosody
/// values the front end would take anyway are written too, the optional
/// pauses only when set). parse_voice_profile gives the same profile back.
SONTRA_API std::string format_voice_profile(const VoiceProfile& profile);

/// Writes format_voice_profile's text into a new file at path, replacing
/// any file there only once the whole text is written. Throws Error
/// (kVoiceProfileError) when it cannot.
SONTRA_API void write_voice_profile(const std::string& path, const VoiceProfile& profile);

}  // namespace sontra
