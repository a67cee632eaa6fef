// SSML: speech markup read into a flat list of pieces that a speaker can
// act on one after another (text with its prosody, breaks, marks, sentence
// and paragraph ends).
//
// The elements read are speak, break (time, strength), prosody (rate,
// pitch, volume: named values, percentages, semitones, Hz, dB, multipliers),
// say-as (characters, spell-out: the text is spelled), sub (alias), mark,
// s and p. The content of audio, emphasis, voice, lang and phoneme is spoken
// as plain text; desc, meta, metadata and lexicon say nothing. Any other
// element is read as if its tags were not there, with a warning.
//
// The parser reads the markup only: no document type declaration, no entity
// but the five of XML and character references, nothing fetched from a
// file or the network. Malformed markup throws SsmlError with its place.
//
//   sontra::SsmlDocument doc = sontra::parse_ssml("<speak>Hi <break time=\"300ms\"/> there</speak>");
//   for (const sontra::SsmlPiece& p : doc.pieces) { ... }
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#ifndef SONTRA_API
#define SONTRA_API __attribute__((visibility("default")))
#endif

namespace sontra {

/// Malformed SSML: what() says what and where ("SSML line 2, column 7: ...").
class SONTRA_API SsmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The prosody in force for a piece of text, as ratios to the speaker's own
/// settings (1 is unchanged). Nested prosody elements multiply.
struct SsmlProsody {
  float rate = 1.0f;    // speaking rate: 2 is twice as fast
  float pitch = 1.0f;   // pitch ratio
  float volume = 1.0f;  // volume ratio (0 is silent)
  bool operator==(const SsmlProsody&) const = default;
};

struct SsmlPiece {
  enum class Kind {
    kText,       // text to say, with its prosody
    kBreak,      // a pause of break_ms
    kMark,       // a named place: text holds the name
    kSentence,   // a sentence ends here (s)
    kParagraph,  // a paragraph ends here (p)
  };
  Kind kind = Kind::kText;
  std::string text;     // kText: UTF-8 text; kMark: the name
  bool spell = false;   // kText: say every character by its name
  SsmlProsody prosody;  // kText
  int break_ms = 0;     // kBreak
  bool operator==(const SsmlPiece&) const = default;
};

struct SsmlDocument {
  std::vector<SsmlPiece> pieces;
  /// What was read but not acted on (an unknown element, a value out of
  /// range that was clamped, an attribute that could not be read).
  std::vector<std::string> warnings;
};

/// Limits of what a document may ask for; values beyond them are clamped
/// with a warning.
inline constexpr int kSsmlMaxBreakMs = 10000;
inline constexpr float kSsmlMinRate = 0.2f, kSsmlMaxRate = 5.0f;
inline constexpr float kSsmlMinPitch = 0.25f, kSsmlMaxPitch = 4.0f;
inline constexpr float kSsmlMaxVolume = 4.0f;
/// Elements nested deeper than this are refused (SsmlError).
inline constexpr int kSsmlMaxDepth = 200;

/// Reads an SSML document whose outermost element is speak. base_pitch_hz
/// is the speaker's middle pitch, which absolute pitches ("200Hz") are
/// taken relative to. Throws SsmlError for malformed markup.
SONTRA_API SsmlDocument parse_ssml(std::string_view text, float base_pitch_hz = 105.0f);

/// True when the text, after white space, a byte order mark, an XML
/// declaration and comments, starts with a speak element.
SONTRA_API bool looks_like_ssml(std::string_view text);

/// The text spelled out: every letter, digit and sign as a word that says
/// its name ("Ab1" is "A, B, one"), for say-as characters and spelling.
SONTRA_API std::string spell_out(std::string_view text);

/// The name of a punctuation or other sign ('?' is "question mark"), or ""
/// for a letter, a digit, white space or a byte that is not ASCII.
SONTRA_API std::string_view sign_name(char c);

}  // namespace sontra
