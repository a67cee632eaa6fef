// Fuzz targets over every input surface of the programs: pho text through the
// phone source, database bytes through opening and loading, and whole runs of
// both programs in-process.
//
// Each target returns the code of the FatalError that ended the input (an
// expected outcome) or 0 when the input was taken to its end; anything else
// (a crash, a sanitizer report, another exception, a hang) is a finding. The
// regression table calls the same functions and checks the codes.
//
// Work per input is bounded: inputs are cut to kMaxInput bytes, and the audio
// a run may write is capped (the capped stream then fails, which ends the run
// with the write-error report).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sontra::fuzz {

/// Longest input a target looks at; the rest is ignored.
inline constexpr std::size_t kMaxInput = 64 * 1024;
/// Most audio bytes a whole run may write before its output fails.
inline constexpr long kMaxOutputBytes = 2L * 1024 * 1024;

using Input = std::span<const uint8_t>;

/// Pho text through the current edition's phone source. The first byte picks
/// the comment string and the starting ratios; the rest is the text.
int fuzz_pho_source(Input input);

/// Database bytes opened as a file by the current edition (first byte even,
/// with renaming and cloning lists picked by its bits 1 to 4) or the earlier
/// one, then every information string read and every diphone of the index
/// loaded.
int fuzz_database(Input input);

/// A whole run of sontra (edition 0) or sontra206 (edition 1). The input is
/// "options line\n" + database bytes + kPhoSeparator + pho text; the options
/// line holds tab-separated words, of which those starting with '-' become
/// options (the database, the pho file or standard input, and the output
/// "-" + extension are always the run's own; the options line's length picks
/// the last two).
int fuzz_run(Input input, int edition);

/// SSML text through the parser (1 for malformed markup, which is refused).
int fuzz_ssml(Input input);

/// Lines from speech-dispatcher through the output module's protocol, with a
/// speaker that echoes its text as audio; every audio event is checked.
int fuzz_speechd_protocol(Input input);

/// Voice profile text through the profile reader; an accepted profile is
/// formatted and read again, and must come back the same.
int fuzz_voice_profile(Input input);

/// Text, in pieces, through a speech session and through a TextReader and
/// TextAnalyser with a small English voice: the same samples both ways,
/// phones that tile the output, words that point into the text in order. The
/// first byte picks the pieces' length and whether each is a line.
int fuzz_text_session(Input input);

/// Text + kPhoSeparator + pho text (or pho text alone) through the
/// onset-cluster rewrite with a small voice that has cluster names; the
/// result must differ from the pho text in phone names only.
int fuzz_cluster_pho(Input input);

/// A voice builder's index (first byte mod 3: 0 tab-separated, 1 festvox)
/// or pitch-mark file (2); the rest is the text.
int fuzz_voice_index(Input input);

/// A WAV recording, then pitch marks estimated on its first samples and one
/// diphone between them analysed and made into constant-period frames.
int fuzz_recording(Input input);

/// Text through cleaning, sentence cutting, the English front end and the
/// synthesis of every sentence with a small voice. The first byte picks how
/// the text is cut into pieces as a reader hands them on (bits 0 to 5), whether
/// a line end in a piece ends a paragraph (bit 6) and whether the sentences
/// are only analysed (bit 7); the rest, up to kMaxTextInput bytes, is the text.
int fuzz_text(Input input);
inline constexpr std::size_t kMaxTextInput = 4 * 1024;

inline constexpr std::string_view kPhoSeparator = "\n==pho==\n";

/// Parts of a run input (views into the input).
struct RunInput {
  std::string_view options;
  std::string_view database;
  std::string_view pho;
};
RunInput split_run_input(Input input);

/// Inverse of split_run_input, for seed and regression makers.
std::string join_run_input(std::string_view options, std::string_view database,
                           std::string_view pho);

}  // namespace sontra::fuzz
