// Builds a diphone database from recordings: an index naming every
// diphone's recording and its start, phone boundary and end, the WAV files,
// and pitch marks read from files or found in the waveform.
//
// Each diphone is analysed pitch-synchronously (LPC per mark, residual by
// inverse filtering) and turned into constant-period frames exactly as the
// converter of residual-LPC voices does (tools/voicekit). Everything here
// works on memory except read_corpus, which reads the recordings; the
// program (voicebuild_main.cpp) writes the database.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tools/dbwriter/dbwriter.h"

namespace sontra::voicebuild {

/// Bad input: what() names the file and line it comes from.
struct BuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// One line of an index.
struct IndexEntry {
  std::string left, right;
  std::string wav;        // path of the recording
  std::string marks;      // path of its pitch-mark file, or empty
  double start = 0.0, middle = 0.0, end = 0.0;  // seconds
  std::string where;      // "index-file:line"
};

/// The festvox diphone index (an EST index: header lines up to
/// EST_Header_End, then "LEFT-RIGHT FILE START MIDDLE END" per line, times in
/// seconds). Recordings are wav_dir/FILE.wav; pitch marks pm_dir/FILE.pm when
/// pm_dir is not empty (the caller checks they exist).
std::vector<IndexEntry> parse_festvox_index(std::string_view text, const std::string& index_path,
                                            const std::string& wav_dir, const std::string& pm_dir);

/// The tab-separated index: "LEFT RIGHT FILE START MIDDLE END [MARKS]" per
/// line, tab-separated, times in seconds, paths relative to base_dir; empty
/// lines and lines starting with '#' are skipped.
std::vector<IndexEntry> parse_tsv_index(std::string_view text, const std::string& index_path,
                                        const std::string& base_dir);

/// Pitch marks in seconds from an EST track (ascii: header up to
/// EST_Header_End, then one mark per line, its time first) or from a plain
/// list of times, one per line. Throws BuildError naming path and line.
std::vector<double> parse_pitch_marks(std::string_view text, const std::string& path);

/// Reads an index file: a festvox voice folder (with dic/*.est, wav/, pm/), a
/// .est file inside such a folder, or a tab-separated index. With
/// ignore_marks, pitch-mark files are not looked for.
std::vector<IndexEntry> read_index(const std::string& path, bool ignore_marks);

struct BuildOptions {
  std::string name = "voice";
  std::string description;         // "Basque, female"
  std::string licence;             // the recordings' licence, kept verbatim
  std::string source;              // where the recordings come from
  std::string silence = "_";       // the silence phone
  std::string silence_diphone;     // "L-R"; default silence-silence
  int period_length = 0;           // 0: rate / speaking_f0, else the median voiced period
  // The pitch the voice will mostly be asked to speak at (a profile's
  // f0-mean), Hz; 0 when unknown. Frames at that period need the least
  // change of pitch.
  double speaking_f0 = 0.0;
  int order = 0;                   // LPC order; 0: rate/1000 + 2
  float gain = 1.0f;
  bool normalise_level = false;    // per diphone, bring each phone's level to its median
  std::vector<std::string> voiceless;   // phones whose voiced stretches are reported
  std::vector<std::string> phone_list;  // for the coverage report; empty: the recorded phones
                                        // without cluster marks
  std::map<std::string, std::vector<std::string>> stand_ins;  // phone -> phones that may replace it
  // Recordings with cluster marks ("s_-_t") give their marked names a pair
  // with every phone, by copy rows (tools/voicekit/phone_names.h).
  bool cluster_names = false;
  double min_f0 = 50.0, max_f0 = 400.0;
  double voicing = 0.4;            // estimated marks: autocorrelation that counts as voiced
};

struct BuildReport {
  int diphones = 0, copies = 0, periods = 0, voiced_periods = 0, frames = 0, clipped = 0;
  int period_length = 0, sample_rate = 0, recordings = 0;
  int estimated_files = 0, marked_files = 0;
  float peak = 0.0f;
  double median_f0 = 0.0;  // Hz: the recordings' median voiced pitch (0: nothing voiced)
  std::vector<std::string> missing;    // "a-b" pairs of the phone list nothing plays
  std::vector<std::string> stand_ins;  // "a-b=c-d" copies made for missing pairs
  std::vector<std::string> suspects;   // "a-b (index:line): why"
  std::vector<std::string> shortened;  // "a-b (n)": periods dropped to fit
  std::vector<std::string> notes;      // what the build did, also in the information strings
  std::string summary() const;         // one line
};

/// One recording, read once for every diphone in it.
struct Recording {
  int sample_rate = 0;
  std::vector<float> samples;
  std::vector<int> marks;          // sample positions
  std::vector<bool> measured;      // per mark: on a pulse (or given) rather than filled in
  bool marks_given = false;
};

/// Reads every recording the index names (and its marks, or estimates them),
/// checking each entry against it. Throws BuildError naming the index line.
std::map<std::string, Recording> read_corpus(const std::vector<IndexEntry>& entries,
                                             const BuildOptions& options, BuildReport& report);

/// The recording's marks as an ascii EST track (time in seconds, then 1 for
/// a mark on a pulse or given, 0 for one filled in), as parse_pitch_marks
/// reads it.
std::string pitch_mark_text(const Recording& recording);

/// The database description. Throws BuildError for an entry that cannot be
/// used (too short, a diphone given twice, no silence diphone).
dbwriter::DatabaseSpec build_database(const std::vector<IndexEntry>& entries,
                                      const std::map<std::string, Recording>& recordings,
                                      const BuildOptions& options, BuildReport& report);

}  // namespace sontra::voicebuild
