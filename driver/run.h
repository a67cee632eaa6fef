// The program's run: command line, set-up of database and engine, the output
// and its header, the loop over the pho files, and the exit status.
//
// The run never ends the process itself: it returns the exit status of a
// normal end (0, or 1 for the banner and a bad option value) and lets a
// FatalError propagate, which main turns into the message and the status.
// Everything the run opens is owned by locals declared in order of creation,
// so an early end closes them in reverse order; closing the output then
// flushes the samples written so far, but the header is rewritten only on
// the success path.
#pragma once

#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "database/database.h"
#include "engine/engine.h"
#include "support/edition.h"
#include "support/streams.h"

namespace sontra {

class LineReader;
struct RunState;

/// Where the pho files' phone sources come from in an edition whose reading
/// state lasts for the whole run.
class PhoSources {
 public:
  virtual ~PhoSources() = default;
  /// The phone source of one pho file; standard_input tells that it is "-".
  virtual std::unique_ptr<PhoneSource> new_pho_source(LineReader& reader,
                                                      bool standard_input) = 0;
  /// Called before every reset_Engine, that is before the utterance's first
  /// search of the diphone index.
  virtual void before_utterance() {}
};

/// What tells one edition's command line from the other's; the algorithms
/// are shared.
struct DriverPolicy {
  const Edition* edition;
  /// The option scanner's string; its leading "+" stops at the first operand.
  const char* option_string;
  /// printf format of the -h text, with one %s for the invocation name.
  const char* usage_format;
  /// false: an unknown option or a missing option argument is left to the
  /// scanner's own diagnostic and the run goes on. true: the run also prints
  /// "Error, option %c not recognized, try -h for help\n" on standard output
  /// and ends with status 1.
  bool reject_unknown_options;
  /// Opens the database named on the command line, for an edition without
  /// renaming and cloning lists; null: open_Database with the lists.
  DatabasePtr (*open_database)(const std::string& path) = nullptr;
  /// The reading state of a whole run, made once the output is open; null:
  /// every pho file gets a reader of its own with the command line's settings.
  std::unique_ptr<PhoSources> (*run_pho_sources)(const RunState& run) = nullptr;
};

/// The current edition's command line, the default of a run.
extern const DriverPolicy kDriver301;

/// The banner printed when the command has no argument at all.
std::string banner_text(const Edition& edition);

/// What the pho-file step needs of the run. Nothing here is owned.
struct RunState {
  Database* database = nullptr;
  Engine* engine = nullptr;
  std::FILE* output = nullptr;          // the audio output (a file or standard output)
  std::FILE* standard_input = nullptr;  // what the pho file "-" reads
  float default_pitch = 0.0f;           // Hz: freq / period_length of the database
  float time_ratio = 1.0f;              // starting ratios of every pho file
  float frequency_ratio = 1.0f;
  const char* comment = nullptr;        // comment string of the pho files, or null (";")
  PhoSources* sources = nullptr;        // the run-wide reading, when the edition has one
  bool flush_utterances = true;         // flush after every pass (not for a regular file)
};

/// Synthesizes one pho file (standard input for "-") into the run's output,
/// flushing the output after every pass of the engine when the run says so.
void synthesize_pho_file(const RunState& run, const std::string& path);

/// Flushes the output and ends the run with the write-error report when the
/// stream has failed (a full disk, a closed pipe).
void check_output(std::FILE* output);

/// The whole program: argv as main receives it (argv[0] is the invocation
/// name). Returns the exit status of a normal end; fatal reports propagate.
int run_sontra(std::span<char* const> argv, const StandardStreams& streams,
               const DriverPolicy& policy = kDriver301);

/// What a program's main does: runs the edition on the standard streams and
/// turns a fatal report into its message on standard error (exactly as
/// written) and its code as the exit status; exhausted memory is code -1.
int program_main(int argc, char** argv, const DriverPolicy& policy);

}  // namespace sontra
