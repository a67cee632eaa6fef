#include "driver/run.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "audio/audio.h"
#include "database/phoneme_list.h"
#include "phone/line_reader.h"
#include "phone/pho_reader.h"
#include "support/errors.h"
#include "support/file_identity.h"
#include "support/stop_signal.h"

namespace sontra {

static_assert(std::numeric_limits<float>::is_iec559);

namespace {

constexpr const char* kUsage301 =
    "\n USAGE: %s [-i] [-e] [-c CC] [-v VR] [-f FR] [-t TR] [-l VF] [-R RL] [-C CL] database "
    "pho_file* output_file\n\n"
    "A - instead of pho_file or output_file means stdin or stdout\n"
    "Extension of output_file ( raw, au, wav, aiff ) tells the wanted audio format\n\n"
    "i = Print the database information if any\n"
    "e = No fatal error on unkown diphone\n"
    "CC= Comment Char, escape sequence for a comment\n"
    "VR= Volume Ratio, float ratio applied to ouput samples\n"
    "FR= Frequency Ratio, float ratio applied to pitch points\n"
    "TR= Time Ratio, float ratio applied to phone durations\n"
    "VF= Voice Freq, target freq for voice quality\n"
    "RL= Phoneme renaming list of the form a A b B ...\n"
    "CL= Phoneme cloning list of the form a A b B ...\n\n";

// Where release news is sent; the banner invites users to subscribe.
constexpr const char* kAnnounceAddress = "sontra-announce@sontra.example.org";

// Run settings, filled from the options before anything is opened.
struct Settings {
  float volume_ratio = 1.0f;
  float time_ratio = 1.0f;
  float frequency_ratio = 1.0f;
  const char* comment = nullptr;
  int smoothing = 1;
  int no_error = 0;
  bool voice_freq_given = false;
  uint16_t voice_freq = 0;
  bool print_info = false;
  std::unique_ptr<PhonemeList> renaming;
  std::unique_ptr<PhonemeList> cloning;
};

// A ratio option: strtod (leading blanks and a sign allowed, trailing text
// ignored), then narrowed to float. Refused: anything that is 0 as a float
// (which includes text holding no number), anything that is not finite as a
// float (nan, inf, and doubles beyond the float range, which narrowing makes
// infinite), and, unless negative values make sense (the volume: they invert
// the polarity), a value below 0.
bool read_ratio(const char* text, float& ratio, bool negative_allowed) {
  ratio = static_cast<float>(std::strtod(text, nullptr));
  return ratio != 0.0f && std::isfinite(ratio) && (negative_allowed || ratio > 0.0f);
}

// The voice frequency: strtol in base 10 (trailing text ignored); a header
// holds it in 16 bits, so only 1 to 65535 is taken.
bool read_voice_freq(const char* text, uint16_t& hz) {
  const long value = std::strtol(text, nullptr, 10);
  if (value < 1 || value > 65535) return false;
  hz = static_cast<uint16_t>(value);
  return true;
}

// Reads the options in order, each at the moment it is met. Returns -1 to go
// on with the run, or the exit status when the run ends here.
int read_options(int argc, char* const* argv, const StandardStreams& streams,
                 const DriverPolicy& policy, Settings& settings) {
  // 0 makes the GNU scanner start afresh, "+" prefix included, so a run can
  // follow another in the same process.
  optind = 0;
  opterr = 1;
  int option;
  while ((option = getopt(argc, argv, policy.option_string)) != -1) {
    switch (option) {
      case 'v':
        if (!read_ratio(optarg, settings.volume_ratio, true)) {
          std::fprintf(streams.out, "Error in the format of the volume ratio : %s\n", optarg);
          return 1;
        }
        break;
      case 'f':
        if (!read_ratio(optarg, settings.frequency_ratio, false)) {
          std::fprintf(streams.out, "Error in the format of the frequency ratio : %s\n", optarg);
          return 1;
        }
        break;
      case 't':
        if (!read_ratio(optarg, settings.time_ratio, false)) {
          std::fprintf(streams.out, "Error in the format of the time ratio : %s\n", optarg);
          return 1;
        }
        break;
      case 'l':
        if (!read_voice_freq(optarg, settings.voice_freq)) {
          std::fprintf(streams.out, "Error in the format of the Voice ratio : %s\n", optarg);
          return 1;
        }
        settings.voice_freq_given = true;
        break;
      case 'c':
        settings.comment = optarg;
        break;
      case 'R':
        settings.renaming = parse_PhonemeList(optarg, false);
        break;
      case 'C':
        settings.cloning = parse_PhonemeList(optarg, true);
        break;
      case 's':
        settings.smoothing = 0;
        break;
      case 'h':
        std::fprintf(streams.out, policy.usage_format, argv[0]);
        return 0;
      case 'i':
        settings.print_info = true;
        break;
      case 'e':
        settings.no_error = 1;
        break;
      default:  // the scanner has printed its own diagnostic
        if (policy.reject_unknown_options) {
          std::fprintf(streams.out, "Error, option %c not recognized, try -h for help\n", option);
          return 1;
        }
        break;
    }
  }
  return -1;
}

void print_database_info(const Database& database, std::FILE* out) {
  for (int i = 0;; ++i) {
    const int length = getDatabaseInfo(database, nullptr, 0, i);
    if (length <= 0) return;
    std::unique_ptr<char[]> text = checked_alloc(length);
    text[0] = '\0';
    getDatabaseInfo(database, text.get(), length, i);
    std::fprintf(out, "\n%s\n", text.get());
  }
}

[[noreturn]] void not_enough_arguments() {
  fatal_error(ERR_ARGUMENTS, "Not enough arguments, try -h for help\n");
}

}  // namespace

const DriverPolicy kDriver301{&kEdition301, "+v:t:f:l:c:R:C:shie", kUsage301, false};

std::string banner_text(const Edition& edition) {
  return format_message(
      "\n SONTRA %s - speech synthesizer\n"
      " Sontra, a diphone speech synthesizer\n"
      " Copyright (C) the Sontra authors\n"
      "\n"
      " To hear of new releases, subscribe by e-mail: %s\n"
      "\n"
      " Sontra is free software: you may use, copy, modify and share it\n"
      " under the terms of the licence that comes with it.\n"
      " Home page: %s\n"
      "\n"
      " This program comes with NO WARRANTY, to the extent permitted by law.\n"
      "\n"
      "\n For help type : sontra -h\n",
      edition.name, kAnnounceAddress, kHomePage);
}

void check_output(std::FILE* output) {
  if (std::fflush(output) != 0 || std::ferror(output)) fail_output_write();
}

void synthesize_pho_file(const RunState& run, const std::string& path) {
  std::FILE* input = run.standard_input;
  FilePtr file;
  if (path != "-") {
    file.reset(std::fopen(path.c_str(), "r"));
    if (!file) fatal_error(ERR_INPUT_FILE, "Error with %s input file !\n", path.c_str());
    input = file.get();
  }
  std::unique_ptr<LineReader> reader = new_line_reader(input, path);
  std::unique_ptr<PhoneSource> source =
      run.sources ? run.sources->new_pho_source(*reader, path == "-")
                  : new_pho_source(*reader, run.database->silence_phone, run.default_pitch,
                                   run.comment, run.time_ratio, run.frequency_ratio);
  set_phone_source(*run.engine, source.get());
  for (;;) {
    check_stop();
    if (run.sources) run.sources->before_utterance();
    reset_Engine(*run.engine);
    const int status = step_Engine(*run.engine);
    if (run.flush_utterances) check_output(run.output);
    else if (std::ferror(run.output)) fail_output_write();
    if (status != PHONE_FLUSH) break;
  }
  // The engine keeps no pointer to a source that is about to go away.
  set_phone_source(*run.engine, nullptr);
  source->close();
  reader->close();
}

namespace {

// Audio leaves in large blocks: through stdio's default 4 KB buffer the
// system calls cost more than the synthesis. The stream is still flushed at
// every flush line and at the end, so nothing waits in the buffer longer
// than it did.
constexpr std::size_t kFileBufferSize = 256 * 1024;
constexpr std::size_t kPipeBufferSize = 64 * 1024;  // a pipe's usual capacity

// A pipe's or a terminal's reader waits for each utterance's audio; nobody
// waits on a regular file that way, and its audio leaves when the buffer is
// full (a flush per utterance cost a write of a few kilobytes each).
bool is_regular_file(std::FILE* stream) {
  struct stat st {};
  return fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode);
}

// Standard output gets a larger buffer before its first use, unless it is a
// terminal (where people read the banner and the usage text). The buffer is
// static: the stream is flushed at exit, after the run has returned or
// thrown.
void buffer_standard_output(std::FILE* out) {
  static bool done = false;
  static std::array<char, kPipeBufferSize> buffer;
  if (done || out != stdout || isatty(fileno(out))) return;
  done = true;
  std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
}

// Writes the header again at its place with the engine's count, then goes
// back to the end. False when the stream failed.
bool rewrite_header(std::FILE* output, long header_at, AudioType type, const Engine& engine) {
  return rewrite_audio_header(type, engine.samples_written, get_voice_freq(engine), output, header_at);
}

// Ends the run when the output is a regular file that is also the database or
// a pho file (standard input for "-"): writing it would destroy that input.
// Files are told apart by device and inode, so other names of the same file
// (links, "./a.pho") are caught too.
void refuse_output_over_inputs(const std::vector<std::string>& positional,
                               const StandardStreams& streams) {
  const std::string& output_name = positional.back();
  const auto output = output_name[0] == '-' ? identify_file(streams.out) : identify_file(output_name);
  for (size_t i = 0; i + 1 < positional.size(); ++i) {
    const std::string& input = positional[i];
    if (would_overwrite(output, i > 0 && input == "-" ? identify_file(streams.in) : identify_file(input))) {
      fatal_error(ERR_OUTPUT_FILE, "Error with %s output file : it is the same file as %s !\n",
                  output_name.c_str(), input.c_str());
    }
  }
}

}  // namespace

int run_sontra(std::span<char* const> argv, const StandardStreams& streams,
               const DriverPolicy& policy) {
  buffer_standard_output(streams.out);
  if (argv.size() <= 1) {
    const std::string banner = banner_text(*policy.edition);
    std::fwrite(banner.data(), 1, banner.size(), streams.out);
    return 1;
  }
  const int argc = static_cast<int>(argv.size());
  Settings settings;
  if (const int status = read_options(argc, argv.data(), streams, policy, settings); status >= 0) {
    return status;
  }
  const std::vector<std::string> positional(argv.begin() + optind, argv.end());
  if (positional.empty()) not_enough_arguments();

  DatabasePtr database = policy.open_database
                             ? policy.open_database(positional.front())
                             : open_Database(positional.front(), settings.renaming.get(),
                                             settings.cloning.get(), *policy.edition);
  const float default_pitch =
      static_cast<float>(database->freq) / static_cast<float>(database->period_length);
  if (settings.renaming) close_PhonemeList(settings.renaming);
  if (settings.cloning) close_PhonemeList(settings.cloning);

  EnginePtr engine = init_Engine(*database, nullptr, *policy.edition);
  set_volume(*engine, settings.volume_ratio);
  set_smoothing(*engine, settings.smoothing);
  set_no_error(*engine, settings.no_error);
  if (settings.voice_freq_given) set_voice_freq(*engine, settings.voice_freq);

  if (settings.print_info) print_database_info(*database, streams.out);

  if (positional.size() < 3) {
    close_Engine(engine);
    database->close_Database();
    not_enough_arguments();
  }

  // Nothing is opened for writing before this: an output that is one of the
  // inputs would destroy it.
  refuse_output_over_inputs(positional, streams);

  // Any name that starts with a minus sign means standard output.
  const std::string& output_name = positional.back();
  // Declared before the file, so that it outlives it.
  std::vector<char> output_buffer;
  FilePtr output_file;
  std::FILE* output = streams.out;
  if (output_name[0] != '-') {
    output_file.reset(std::fopen(output_name.c_str(), "wb"));
    if (!output_file) fatal_error(ERR_OUTPUT_FILE, "Error with %s output file !\n", output_name.c_str());
    output = output_file.get();
    output_buffer.resize(kFileBufferSize);
    std::setvbuf(output, output_buffer.data(), _IOFBF, output_buffer.size());
  }
  // A file (named, or standard output sent to one) gets a provisional header
  // that is rewritten in place however the run ends; a pipe gets a header
  // that never needs rewriting.
  const AudioType type = audio_type_from_name(output_name);
  set_output(*engine, output, samples_little_endian(type));
  const long header_at = can_rewind(output) ? std::ftell(output) : -1;
  if (header_at >= 0) {
    write_audio_header(type, engine->samples_written, get_voice_freq(*engine), output);
  } else {
    write_stream_header(type, get_voice_freq(*engine), output);
  }

  RunState run{database.get(), engine.get(), output, streams.in, default_pitch,
               settings.time_ratio, settings.frequency_ratio, settings.comment};
  run.flush_utterances = !is_regular_file(output);
  try {
    const std::unique_ptr<PhoSources> sources =
        policy.run_pho_sources ? policy.run_pho_sources(run) : nullptr;
    run.sources = sources.get();
    for (size_t i = 1; i + 1 < positional.size(); ++i) synthesize_pho_file(run, positional[i]);
  } catch (...) {
    // A run that ends early (a fatal report, a stop signal) still leaves a
    // header that counts the samples in the file. A failure here is not
    // reported: the report that ended the run is the one that counts.
    if (header_at >= 0) rewrite_header(output, header_at, type, *engine);
    throw;
  }
  if (header_at >= 0 && !rewrite_header(output, header_at, type, *engine)) fail_output_write();
  check_output(output);
  if (output_file && std::fclose(output_file.release()) != 0) fail_output_write();

  close_Engine(engine);
  database->close_Database();
  return 0;
}

int program_main(int argc, char** argv, const DriverPolicy& policy) {
  install_stop_handlers();
  // A stop signal ends the program as the signal would have, once the run
  // has unwound: the output closed, its header counting what it holds.
  const auto end_stopped = [](int signal) {
    std::fflush(stdout);
    end_by_signal(signal);
    return 128 + signal;
  };
  try {
    const int status = run_sontra(std::span<char* const>(argv, static_cast<size_t>(argc)),
                                  standard_streams(), policy);
    if (stop_signal != 0) return end_stopped(stop_signal);
    return status;
  } catch (const StopRequested& stop) {
    return end_stopped(stop.signal);
  } catch (const FatalError& e) {
    std::fwrite(e.text.data(), 1, e.text.size(), stderr);  // no prefix, no line end added
    std::fflush(stderr);
    return e.code;  // a shell sees 256 + code
  } catch (const std::bad_alloc&) {
    std::fputs("FATAL: out of memory\n", stderr);
    std::fflush(stderr);
    return ERR_OUT_OF_MEMORY;
  }
}

}  // namespace sontra
