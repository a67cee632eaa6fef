// Converts a grouped residual-LPC diphone voice into a raw (kind 1) database.
//
// The source file holds one LPC track and one µ-law residual per diphone:
// frames sit on the recording's pitch marks, which are irregular. A database
// for the synthesizer needs every period exactly P samples long, so each
// diphone is re-synthesized at a constant period (tools/voicekit/lpc.h):
//   - a voiced period becomes the periodic steady state of its own LPC filter
//     driven by its residual grain folded into P samples: the stored frame
//     repeats seamlessly and carries that frame's envelope only;
//   - unvoiced periods come from one continuous signal, built by moving the
//     residual grains to spacing P and filtering them frame by frame, and are
//     stored the way the loader maps unvoiced periods (two frames read as 2P).
// Everything here works on memory; the program (lpcvoice_main.cpp) reads and
// writes the files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <sontra/profile.hpp>

#include "tools/dbwriter/dbwriter.h"
#include "tools/voicekit/lpc.h"
#include "tools/voicekit/phone_names.h"

namespace sontra::lpcvoice {

/// A source file that does not have the expected layout.
struct VoiceFormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// One diphone of the grouped file, decoded: the index name split at its
/// '-', the track's marks and coefficients, the excitation.
using GroupedDiphone = voicekit::LpcDiphone;

struct GroupedVoice {
  int sample_rate = 0;
  int order = 0;  // LPC order, the same for every track
  std::vector<GroupedDiphone> diphones;  // in index order
};

/// G.711 µ-law byte to linear value (range ±32124).
int16_t decode_mulaw(uint8_t byte);

/// Parses a whole grouped file (ASCII index, then per diphone an est_binary
/// track and a .snd residual, offsets relative to the byte after the index).
/// Throws VoiceFormatError naming what is wrong.
GroupedVoice read_grouped_voice(std::span<const uint8_t> bytes);

// The LPC synthesis and the constant-period frames are shared with the
// builder of voices from recordings.
using voicekit::ConvertedDiphone;
using voicekit::constant_period_signal;
using voicekit::convert_diphone;
using voicekit::drop_centre_mark;
using voicekit::expected_frame_count;
using voicekit::limit_join_span;
using voicekit::mark_samples;
using voicekit::periodic_response;
using voicekit::resynthesize;
// And so are the phone names of clusters.
using voicekit::cluster_names;
using voicekit::cluster_pairs;
using voicekit::Fallback;
using voicekit::plain_phone;

/// A name that pho files may use for a phone the voice has under another name.
struct Alias {
  std::string name, phone;
};

/// What the converter knows about one source voice.
struct VoiceProfile {
  std::string name;            // the database's short name: "kal"
  std::string description;     // "American English, male"
  std::string source_name;     // the source voice and its package, for the change list
  std::string package;         // the distribution package holding the grouped file
  std::string group_path;      // the grouped file inside the package, from its root
  std::string source_silence;  // the silence phone as the source names it
  std::string silence_phone;   // and as the database names it (a pho line cannot start with '#')
  int period_length = 160;     // near the speaker's own pitch period
  float gain = 1.0f;
  // Whether marks on whole samples were measured (voiced) and the others
  // filled in; when every mark lies between samples only periodicity counts.
  bool measured_marks = true;
  std::vector<std::string> voiceless;  // phones voiced only with measured marks and periodicity
  std::vector<Alias> aliases;
  // Stand-ins for a missing pair: phones whose transition into (right_like)
  // or out of (left_like) a phone sounds most like it, best first.
  std::map<std::string, std::vector<std::string>> right_like, left_like;
  // Give cluster recordings ("s_-_t") phone names of their own, completed by
  // copy rows (see cluster_names).
  bool cluster_names = false;
  // How text is spoken with the converted voice: the profile written beside
  // the database (its name, silence and cluster choice follow the fields
  // above).
  sontra::VoiceProfile speaking;
};

/// The speaking profile of a converted voice: the profile's own with the
/// name, description and silence phone of the conversion.
sontra::VoiceProfile speaking_profile(const VoiceProfile& profile);

/// The profiles of the voices this converter knows: kal, ked, lp, pc.
const std::vector<VoiceProfile>& known_profiles();
/// The profile called `name`, or nullptr.
const VoiceProfile* find_profile(const std::string& name);

/// Phone classes that steer the voicing decision.
enum class PhoneClass { kSilence, kVoiceless, kVoiced };
/// Class of a phone name; cluster variants ("p_", "_r") class as their phone.
PhoneClass classify_phone(const std::string& name, const VoiceProfile& profile);

/// Per-frame voicing: frame j belongs to the left phone when j <= middle_frame.
/// Cues: marks on whole samples (measured, not filled in), the correlation of a
/// period with the next one and its level in the resynthesis y.
std::vector<bool> decide_voicing(const GroupedDiphone& d, std::span<const float> y,
                                 int sample_rate, const VoiceProfile& profile);

struct ConversionOptions {
  VoiceProfile profile;        // kal's unless chosen otherwise
  int period_length = 0;       // 0: the profile's period length
  float gain = 0.0f;           // 0: the profile's gain
  bool clean_silence = true;   // cut the noisy tail of the silence-silence diphone
  bool fallbacks = true;       // copy rows for missing pairs, cluster names and phone aliases
  // Join smoothing stops after this many voiced periods from each end of a
  // diphone (type 3 on the last of them); 0 leaves the engine's own limit.
  int join_span = 0;
  std::string licence;         // the source voice's licence notice, kept verbatim
  ConversionOptions();
};

struct ConversionSummary {
  int main_rows = 0, copy_rows = 0, periods = 0, voiced_periods = 0, stored_frames = 0;
  int clipped_samples = 0;
  float peak = 0.0f;          // largest magnitude after gain, before clipping
  int silence_cut_sample = -1;  // where the silence diphone's tail was cut, -1 if not
  std::vector<std::string> missing;    // pairs of plain phones that nothing plays
  std::vector<std::string> shortened;  // "name (dropped periods)" for diphones too long to load
  std::vector<std::string> modifications;  // one line per change, also in the info strings
};

/// Progress callback: (diphones done, diphones in all).
using Progress = std::function<void(int, int)>;

/// Converts the whole voice into a database description for the writer.
/// Main rows follow the source order except that the silence-silence diphone
/// comes last (the reader takes the silence phone from the last main row).
dbwriter::DatabaseSpec build_voice(const GroupedVoice& voice, const ConversionOptions& options,
                                   ConversionSummary& summary, const Progress& progress = {});

/// Missing pairs and what stands in for them (the voice's profile says
/// which phones are alike), chosen from existing pairs only.
std::vector<Fallback> choose_fallbacks(const std::vector<std::pair<std::string, std::string>>& pairs,
                                       const VoiceProfile& profile);

/// The COPYING text: the licence notice followed by the list of changes.
std::string copying_text(const ConversionOptions& options, const ConversionSummary& summary);

}  // namespace sontra::lpcvoice
