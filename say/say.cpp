#include "say/say.h"

#include <fcntl.h>
#include <getopt.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

#include <sontra/sontra.hpp>

#include "audio/audio.h"
#include "say/batch.h"
#include "say/labels.h"
#include "say/output_file.h"
#include "say/pipeline.h"
#include "say/speak.h"
#include "say/text_input.h"
#include "say/writer_thread.h"
#include "support/errors.h"
#include "support/file_identity.h"
#include "support/stop_signal.h"

#include <sontra/ssml_speech.hpp>
#include <sontra/voices.hpp>

namespace sontra {

namespace {

constexpr int kRunFailed = 1;
constexpr int kBadCommandLine = 2;

// Set while say_main's run goes on: an exit() then comes from a library that
// gave up (the English front end's libraries end the process when they run
// out of memory); and a run that succeeded may end the process itself.
std::atomic<bool> running{false};

constexpr const char* kUsage =
    "Usage: %s [options] [TEXT...]\n"
    "Speaks English text with a diphone voice.\n"
    "\n"
    "  -o FILE          output: .wav .au .aiff .raw by extension; - or -.wav for\n"
    "                   standard output (the default when it is not a terminal)\n"
    "  -f FILE          text from a file; - for standard input, which is also\n"
    "                   read when there is neither TEXT nor -f (line by line:\n"
    "                   each line is spoken as soon as it ends)\n"
    "  --voice VOICE    the voice: an installed voice's name (see --list-voices)\n"
    "                   or a database file (default: build/dev/voices/kal.db as\n"
    "                   the demo builds it, then an installed one)\n"
    "  --list-voices    list the installed voices and end\n"
    "  --ssml           read the text as SSML (the default for text that starts\n"
    "                   with <speak)\n"
    "  --plain          read the text as plain text, even when it starts with <speak\n"
    "  --pho            write the pho text instead of audio\n"
    "  --labels FILE    phone and word timings of the audio: .TextGrid, .txt\n"
    "                   (Audacity labels) or .json\n"
    "  --rate R         speaking rate, 1 normal, 2 twice as fast; 0.2 to 5\n"
    "  --pitch P        pitch ratio, 1 normal; 0.25 to 4\n"
    "  --volume V       volume ratio, 1 normal; above 0, at most 100\n"
    "  --batch MANIFEST lines id<TAB>text; writes DIR/id.wav for each\n"
    "  --outdir DIR     where --batch writes (made when missing)\n"
    "  --jobs N         threads (default: the number of cores, half of them\n"
    "                   into a file)\n"
    "  --                the arguments after it are text, even those that start\n"
    "                   with '-'\n"
    "  -h, --help       this text\n"
    "  --version        the version\n";

[[noreturn]] void fail(int code, const std::string& text) { throw FatalError(code, text); }
[[noreturn]] void fail_run(const std::string& what) { fail(kRunFailed, "sontra-say: " + what + "\n"); }
[[noreturn]] void fail_usage(const std::string& what) {
  fail(kBadCommandLine, "sontra-say: " + what + "\nTry 'sontra-say --help'.\n");
}

void warn(const std::string& text) {
  std::fputs(("sontra-say: " + text + "\n").c_str(), error_sink());
}

struct SayOptions {
  std::string output;
  bool output_given = false;
  std::string text_file;
  bool text_file_given = false;
  std::string voice;
  bool pho = false;
  std::string labels;
  float rate = 1.0f, pitch = 1.0f, volume = 1.0f;
  std::string batch, outdir;
  int jobs = 0;
  std::vector<std::string> words;
  bool list_voices = false;
  bool ssml = false, plain = false;
};

// The ratios the voice can still speak: a slower rate or a lower pitch
// stretches periods and phones past what the engine can join, a faster or
// higher one leaves phones too short to hear.
struct RatioLimits {
  float low, high;
};
constexpr RatioLimits kRateLimits{kMinRate, kMaxRate};
constexpr RatioLimits kPitchLimits{kMinPitch, kMaxPitch};
constexpr RatioLimits kVolumeLimits{0.0f, kMaxVolume};  // above 0

float ratio_value(const char* option, const char* text, const RatioLimits& limits) {
  char* end = nullptr;
  errno = 0;
  const float value = std::strtof(text, &end);
  const bool in_range = limits.low == 0.0f ? value > 0.0f : value >= limits.low;
  if (end == text || *end != '\0' || errno == ERANGE || !in_range || !(value <= limits.high)) {
    const std::string range = limits.low == 0.0f
                                  ? format_message("above 0 and at most %g", static_cast<double>(limits.high))
                                  : format_message("from %g to %g", static_cast<double>(limits.low),
                                                   static_cast<double>(limits.high));
    fail_usage(std::string("the value of ") + option + " must be a number " + range + " (1 is normal), not '" +
               text + "'");
  }
  return value;
}

enum LongOption : int { OPT_VOICE = 256, OPT_PHO, OPT_LABELS, OPT_RATE, OPT_PITCH, OPT_VOLUME,
                        OPT_BATCH, OPT_OUTDIR, OPT_JOBS, OPT_VERSION, OPT_LIST_VOICES, OPT_SSML, OPT_PLAIN };

// The output formats by extension; a name with another extension is refused.
constexpr const char* kOutputExtensions[] = {".wav", ".au", ".aif", ".aiff", ".raw"};

void check_output_extension(const std::string& output) {
  const std::string name = std::filesystem::path(output).filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return;  // no extension: raw samples
  std::string extension = name.substr(dot);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* known : kOutputExtensions) {
    if (extension == known) return;
  }
  fail_usage("cannot write " + output + ": " + name.substr(dot) +
             " is not an output format; the formats are .wav .au .aiff .raw (and - for standard output)");
}

// An argument that starts with '-' but reads as text ("-5 degrees", "-3").
bool looks_like_text(const std::string& argument) {
  return argument.size() > 1 && (argument.find_first_of(" \t") != std::string::npos ||
                                 std::isdigit(static_cast<unsigned char>(argument[1])));
}

// Returns the status to end with at once (help, version), or -1 to go on.
int read_say_options(int argc, char* const* argv, SayOptions& options, std::FILE* out) {
  static const option long_options[] = {
      {"voice", required_argument, nullptr, OPT_VOICE},
      {"pho", no_argument, nullptr, OPT_PHO},
      {"labels", required_argument, nullptr, OPT_LABELS},
      {"rate", required_argument, nullptr, OPT_RATE},
      {"pitch", required_argument, nullptr, OPT_PITCH},
      {"volume", required_argument, nullptr, OPT_VOLUME},
      {"batch", required_argument, nullptr, OPT_BATCH},
      {"outdir", required_argument, nullptr, OPT_OUTDIR},
      {"jobs", required_argument, nullptr, OPT_JOBS},
      {"version", no_argument, nullptr, OPT_VERSION},
      {"list-voices", no_argument, nullptr, OPT_LIST_VOICES},
      {"ssml", no_argument, nullptr, OPT_SSML},
      {"plain", no_argument, nullptr, OPT_PLAIN},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  optind = 0;  // a fresh scan, also when called twice in one process
  opterr = 0;
  int c;
  int at = 1;  // the argument getopt looks at
  while ((at = std::max(optind, 1)),
         (c = getopt_long(argc, const_cast<char**>(argv), "+o:f:h", long_options, nullptr)) != -1) {
    switch (c) {
      case 'o': options.output = optarg; options.output_given = true; break;
      case 'f': options.text_file = optarg; options.text_file_given = true; break;
      case OPT_VOICE: options.voice = optarg; break;
      case OPT_PHO: options.pho = true; break;
      case OPT_LABELS: options.labels = optarg; break;
      case OPT_RATE: options.rate = ratio_value("--rate", optarg, kRateLimits); break;
      case OPT_PITCH: options.pitch = ratio_value("--pitch", optarg, kPitchLimits); break;
      case OPT_VOLUME: options.volume = ratio_value("--volume", optarg, kVolumeLimits); break;
      case OPT_BATCH: options.batch = optarg; break;
      case OPT_OUTDIR: options.outdir = optarg; break;
      case OPT_JOBS: {
        char* end = nullptr;
        const long n = std::strtol(optarg, &end, 10);
        if (end == optarg || *end != '\0' || n < 1 || n > 256)
          fail_usage(std::string("the value of --jobs must be a whole number from 1 to 256, not '") +
                     optarg + "'");
        options.jobs = static_cast<int>(n);
        break;
      }
      case 'h': std::fprintf(out, kUsage, "sontra-say"); return 0;
      case OPT_VERSION: std::fprintf(out, "sontra-say %s\n", version()); return 0;
      case OPT_LIST_VOICES: options.list_voices = true; break;
      case OPT_SSML: options.ssml = true; break;
      case OPT_PLAIN: options.plain = true; break;
      default: {
        const std::string name = at < argc ? argv[at] : argv[optind - 1];
        if (looks_like_text(name))
          fail_usage("'" + name + "' is not an option; to speak text that starts with '-', put -- before it: sontra-say -- '" +
                     name + "'");
        if (optopt && optopt < 256 && std::strchr("of", optopt))
          fail_usage(std::string("option -") + static_cast<char>(optopt) + " needs a value");
        if (name.rfind("--", 0) == 0 && name.find('=') == std::string::npos &&
            std::any_of(std::begin(long_options), std::end(long_options) - 1, [&](const option& o) {
              return o.has_arg == required_argument && name == std::string("--") + o.name;
            }))
          fail_usage("option " + name + " needs a value");
        fail_usage("unknown option " + name + " (text that starts with '-' goes after --)");
      }
    }
  }
  for (int i = optind; i < argc; ++i) options.words.emplace_back(argv[i]);
  if (options.text_file_given && !options.words.empty())
    fail_usage("give the text either as arguments or with -f, not both");
  if (!options.batch.empty()) {
    if (options.outdir.empty()) fail_usage("--batch needs --outdir DIR");
    if (options.output_given || options.text_file_given || !options.words.empty() || options.pho)
      fail_usage("--batch takes no -o, -f, --pho or TEXT: each line of the manifest is one output");
  } else if (!options.outdir.empty()) {
    fail_usage("--outdir goes with --batch");
  }
  if (options.pho && !options.labels.empty())
    fail_usage("--labels needs audio: it cannot go with --pho");
  if (options.output_given && !options.pho) check_output_extension(options.output);
  if (options.ssml && options.plain) fail_usage("--ssml and --plain cannot go together");
  if (options.ssml && (options.pho || !options.batch.empty()))
    fail_usage("--ssml goes with audio from TEXT, -f or standard input: not with --pho or --batch");
  return -1;
}

std::string program_directory() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.parent_path().string();
}

// The voice: --voice, else the one the demo builds (beside the program in
// the build tree, or under the working directory), else an installed one.
std::string find_voice(const SayOptions& options) {
  if (!options.voice.empty()) {
    // A path, or the name of an installed voice.
    const std::string& v = options.voice;
    if (v.find('/') != std::string::npos || v.ends_with(".db") || ::access(v.c_str(), F_OK) == 0) return v;
    if (auto found = find_installed_voice(v)) return found->path;
    std::string names;
    for (const InstalledVoice& installed : installed_voices()) names += (names.empty() ? "" : ", ") + installed.name;
    fail_run("no voice named '" + v + "'" +
             (names.empty() ? std::string("; no voice is installed") : "; the installed voices: " + names) +
             " (sontra-say --list-voices)");
  }
  std::vector<std::string> places;
  const std::string here = program_directory();
  if (!here.empty()) places.push_back(here + "/voices/kal.db");
  places.push_back("build/dev/voices/kal.db");
  if (!here.empty()) places.push_back(here + "/../share/sontra/voices/kal.db");
  places.push_back("/usr/local/share/sontra/voices/kal.db");
  places.push_back("/usr/share/sontra/voices/kal.db");
  for (const std::string& place : places) {
    if (::access(place.c_str(), R_OK) == 0) return place;
  }
  std::string text = "no voice found; looked for:\n";
  for (const std::string& place : places) text += "  " + place + "\n";
  text += "build the English voice with 'bash .ci/run demo' in the source tree, or give --voice DB";
  fail_run(text);
}

int default_jobs(const SayOptions& options) {
  if (options.jobs > 0) return options.jobs;
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 2 : static_cast<int>(std::min(n, 16u));
}

// Reads the text and hands its sentences to the pipeline. Standard input
// goes line by line, every line complete at its end; a named file or the
// arguments are running text, where a blank line also ends a sentence.
void read_text(const SayOptions& options, std::FILE* standard_input, AnalysisPipeline& pipeline) {
  TextReader splitter;
  std::vector<std::string> skipped;
  auto submit = [&](std::vector<SourceSentence> sentences) {
    for (SourceSentence& s : sentences) pipeline.submit(std::move(s));
  };
  auto report_skipped = [&] {
    if (skipped.empty()) return;
    std::string list;
    for (const std::string& s : skipped) list += (list.empty() ? "" : " ") + s;
    warn("skipped characters it cannot say: " + list);
    skipped.clear();
  };
  if (!options.words.empty()) {
    std::string text;
    for (const std::string& w : options.words) text += (text.empty() ? "" : " ") + w;
    submit(splitter.add(text, &skipped));
    report_skipped();
    submit(splitter.end_paragraph());
    return;
  }
  const bool by_line = !options.text_file_given || options.text_file == "-";
  ReadFile file;
  std::FILE* input = standard_input;
  if (!by_line) {
    file.reset(std::fopen(options.text_file.c_str(), "r"));
    if (!file) fail_run("cannot read " + options.text_file + ": " + std::strerror(errno));
    input = file.get();
  }
  // Pieces of at most 64 KB that cut no word; zero bytes are skipped like
  // any other character that cannot be said.
  TextPieces pieces(input);
  std::string piece;
  bool line_start = true;
  while (pieces.next(piece)) {
    const bool line_end = !piece.empty() && piece.back() == '\n';
    const bool blank = line_start && line_end && piece.find_first_not_of(" \t\r\n") == std::string_view::npos;
    submit(splitter.add(piece, &skipped));
    report_skipped();
    if (line_end && (by_line || blank)) submit(splitter.end_paragraph());
    line_start = line_end;
  }
  if (std::ferror(input)) {
    check_stop();  // a stop signal broke the read off
    fail_run("cannot read " + (by_line ? std::string("standard input") : options.text_file));
  }
  submit(splitter.end_paragraph());
}

bool to_standard_output(const SayOptions& options) {
  return !options.output_given || options.output.empty() || options.output[0] == '-';
}

// Refuses, before anything is opened for writing, an output that is one of
// the run's inputs (the voice, the text file, standard input when the text
// comes from it) or the other output: writing it would destroy the input, or
// one output would replace the other. Files are told apart as sontra tells
// them, by device and inode; names that do not exist yet by their full paths.
void refuse_outputs_over_inputs(const SayOptions& options, const std::string& voice_path,
                                const StandardStreams& streams) {
  struct Named {
    std::string name;
    std::optional<FileIdentity> file;
  };
  std::vector<Named> inputs = {{"the voice " + voice_path, identify_file(voice_path)}};
  if (options.text_file_given && options.text_file != "-") {
    inputs.push_back({"the text file " + options.text_file, identify_file(options.text_file)});
  } else if (options.words.empty()) {
    inputs.push_back({"standard input, where the text comes from", identify_file(streams.in)});
  }
  const bool standard = to_standard_output(options);
  std::vector<Named> outputs = {{standard ? "standard output" : options.output,
                                 standard ? identify_file(streams.out) : identify_file(options.output)}};
  if (!options.labels.empty()) outputs.push_back({options.labels, identify_file(options.labels)});
  for (const Named& output : outputs) {
    for (const Named& input : inputs) {
      if (would_overwrite(output.file, input.file))
        fail_run("will not write " + output.name + ": it is " + input.name + " (nothing was written)");
    }
  }
  if (outputs.size() == 2) {
    const Named& audio = outputs[0];
    const Named& labels = outputs[1];
    std::error_code error;
    const bool same = audio.file && labels.file
                          ? *audio.file == *labels.file
                          : !standard && std::filesystem::weakly_canonical(output_target(options.output), error) ==
                                             std::filesystem::weakly_canonical(output_target(options.labels), error);
    if (same && (!audio.file || audio.file->regular))
      fail_usage("the audio and the labels cannot go to one file: " + options.labels);
  }
}

struct Output {
  std::optional<OutputFile> file;  // a named output
  std::FILE* stream = nullptr;
  AudioType type = AUDIO_RAW;
  long header_at = -1;  // where the header is rewritten at the end; -1: a stream's header
  bool flush_each = true;  // flushed after each utterance: not a regular file
};

// Standard output ("-", or no -o) is a WAV stream; "-.au" and the like, or a
// named file, take the type of their extension.
AudioType output_type(const SayOptions& options) {
  if (!options.output_given || options.output == "-") return AUDIO_WAV;
  return audio_type_from_name(options.output);
}

// The first header: one that is rewritten with the count at the end in a file
// (a named one, or standard output sent to one), as sontra does; a stream's,
// whose sizes say "read to the end", on a pipe or a terminal.
void start_audio(Output& out, AudioType type, uint16_t rate) {
  out.type = type;
  out.header_at = can_rewind(out.stream) ? std::ftell(out.stream) : -1;
  if (out.header_at >= 0) {
    write_audio_header(type, 0, rate, out.stream);
  } else {
    write_stream_header(type, rate, out.stream);
  }
}

// A run that ends early (a failure, a stop signal) still leaves standard
// output sent to a file with a header that counts the samples in it, as
// sontra does; a named output is removed instead.
class HeaderOnEarlyEnd {
 public:
  HeaderOnEarlyEnd(Output& out, const std::optional<AudioWriter>& writer, uint16_t rate)
      : out_(out), writer_(writer), rate_(rate), exceptions_(std::uncaught_exceptions()) {}
  ~HeaderOnEarlyEnd() {
    if (std::uncaught_exceptions() > exceptions_ && !out_.file && out_.header_at >= 0 && writer_) {
      rewrite_audio_header(out_.type, static_cast<int32_t>(writer_->written()), rate_, out_.stream,
                           out_.header_at);
    }
  }
  HeaderOnEarlyEnd(const HeaderOnEarlyEnd&) = delete;
  HeaderOnEarlyEnd& operator=(const HeaderOnEarlyEnd&) = delete;

 private:
  Output& out_;
  const std::optional<AudioWriter>& writer_;
  uint16_t rate_;
  int exceptions_;
};

// The header with the count of the samples written; false when that failed.
bool finish_audio(Output& out, int32_t samples, uint16_t rate) {
  return out.header_at < 0 || rewrite_audio_header(out.type, samples, rate, out.stream, out.header_at);
}

void open_output(const SayOptions& options, const std::string& voice_path, const StandardStreams& streams,
                 Output& out) {
  refuse_outputs_over_inputs(options, voice_path, streams);
  if (to_standard_output(options)) {
    if (!options.output_given && !options.pho && streams.out == stdout && isatty(fileno(streams.out)))
      fail_usage("no output given, and speech is not written to a terminal: give -o FILE (or -o - for standard output)");
    out.stream = streams.out;
    return;
  }
  out.file.emplace(options.output);
  out.stream = out.file->stream();
}

// Joins a thread that may be waiting in a read, breaking the read off until
// the thread has seen that it is to end.
void wake_until_done(std::thread& thread, const std::atomic<bool>& done) {
  while (!done) {
    pthread_kill(thread.native_handle(), kWakeSignal);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  thread.join();
}

// Someone may be waiting for each utterance on a pipe, a terminal or a
// device; a regular file is read when the run is over.
bool is_regular_file(std::FILE* stream) {
  struct stat info {};
  return ::fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode);
}

// With --labels: a track for the voice's rate, and its file opened at the
// start (its format checked first), so that nothing is spoken for labels
// that cannot be written.
void open_labels(const SayOptions& options, int sample_rate, std::optional<LabelTrack>& labels,
                 std::optional<OutputFile>& label_file) {
  if (options.labels.empty()) return;
  label_format_of(options.labels);
  labels.emplace();
  labels->sample_rate = sample_rate;
  label_file.emplace(options.labels);
}

// What a single or SSML run writes to: its voice, its audio output and its
// labels.
struct RunTargets {
  std::shared_ptr<const Voice> voice;
  Output output;
  std::optional<LabelTrack> labels;
  std::optional<OutputFile> label_file;
};

void open_run(const SayOptions& options, const StandardStreams& streams, RunTargets& run) {
  const std::string voice_path = find_voice(options);
  run.voice = open_shared_voice(voice_path);
  open_output(options, voice_path, streams, run.output);
  run.output.flush_each = !is_regular_file(run.output.stream);
  open_labels(options, run.voice->sample_rate(), run.labels, run.label_file);
}

// The end of a run's audio: its labels written, its header given the count.
void finish_run_audio(const SayOptions& options, RunTargets& run, int64_t written, uint16_t rate) {
  if (run.labels) {
    run.labels->samples = written;
    write_labels(*run.labels, *run.label_file, options.labels);
  }
  if (!finish_audio(run.output, static_cast<int32_t>(written), rate)) fail_output_write();
}

// Everything written: the output and the labels take their names.
void commit_run(RunTargets& run) {
  flush_output(run.output.stream);
  if (run.output.file) run.output.file->commit();
  if (run.label_file) run.label_file->commit();
}

// The output is complete and has its name: the program ends here, with
// status 0, when it is the program's own run and no stop signal came. The
// threads of the run are left to the system, as is the memory it holds, which
// the system takes back at once (joining the threads and freeing the memory
// piece by piece took a few milliseconds more). Elsewhere (a run inside
// another program) it returns, and the run ends as usual.
void end_after_success() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return;  // the sanitizers look at the run's end (leaks), as at any exit
#endif
  if (!running || stop_signal != 0) return;
  std::fflush(nullptr);
  ::_exit(0);
}

// At most so many sentences' pho text given to the session in one call.
constexpr int kSentencesAtOnce = 16;

// The single run: text (arguments, a file or standard input) to one output.
int say_text(const SayOptions& options, const StandardStreams& streams) {
  RunTargets run;
  open_run(options, streams, run);
  const std::shared_ptr<const Voice>& voice = run.voice;
  Output& output = run.output;
  std::optional<LabelTrack>& labels = run.labels;

  const SpeechSettings settings{options.rate, options.pitch, options.volume, {}};
  std::optional<SpeechSession> session;
  std::optional<AudioWriter> writer;
  AudioType type = AUDIO_RAW;
  const auto rate = static_cast<uint16_t>(voice->sample_rate());
  if (options.pho) {
    std::fputs(pho_opening(1.0f / options.rate, options.pitch).c_str(), output.stream);
    if (options.volume != 1.0f)
      std::fprintf(output.stream, "; spoken with volume %.9g: sontra -v %.9g\n",
                   static_cast<double>(options.volume), static_cast<double>(options.volume));
  } else {
    type = output_type(options);
    start_audio(output, type, rate);
    writer.emplace(output.stream, samples_little_endian(type));
    session.emplace(voice, settings);
    session->set_warning_handler(print_warning);
    session->set_keep_timings(labels.has_value());
  }
  const HeaderOnEarlyEnd header_on_early_end(output, writer, rate);
  // Into a regular file the samples are written on a thread of their own
  // (ended before the header is written, on every way out of the run).
  std::optional<WriterThread> writing;
  int analysis_jobs = default_jobs(options);
  if (writer) {
    if (!output.flush_each) {
      try {
        writing.emplace(*writer);
        // Nobody waits for each utterance: they are made on threads too
        // (half as many as the analysis has: making the samples takes about
        // half its time), and reach the file in order, the same bytes. By
        // default the cores are shared out: half of them analyse, a quarter
        // make samples, and the ordered and writing threads have the rest
        // (with a thread a core for the analysis as well, the threads took
        // turns on the cores and the ordered one waited: a quarter slower).
        if (options.jobs == 0) analysis_jobs = std::max(1, analysis_jobs / 2);
        if (analysis_jobs > 1) session->set_synthesis_threads(std::max(2, analysis_jobs / 2));
      } catch (const std::system_error&) {  // no thread to spare: written here
      }
    }
    // The samples made on threads reach the writing thread where they lie.
    session->set_kept_sample_callback([&](std::span<const int16_t> block, const std::shared_ptr<const void>& keeper) {
      if (writing) {
        writing->write_kept(block, keeper);
      } else {
        writer->write(block);
      }
    });
  }

  // Without labels only the pho text of each sentence is used.
  AnalysisPipeline pipeline(analysis_jobs, 64, voice, {}, !labels.has_value());
  std::exception_ptr reading_failure;
  std::atomic<bool> reader_done{false};
  std::optional<StopSignalsHeldOff> held_off(std::in_place);
  std::thread reader([&] {
    pthread_setname_np(pthread_self(), "sontra-read");
    try {
      read_text(options, streams.in, pipeline);
    } catch (...) {
      reading_failure = std::current_exception();
    }
    pipeline.close();
    reader_done = true;
  });
  held_off.reset();
  try {
    AnalysedSentence sentence;
    while (pipeline.next(sentence)) {
      if (sentence.pho.empty()) continue;
      if (options.pho) {
        std::fputs(sentence.pho.c_str(), output.stream);
      } else {
        // Without labels, the pho text the worker made is spoken as it is:
        // the same lines the session would make of the sentence again here.
        if (labels) {
          session->add_sentence(sentence.sentence);
        } else if (writing) {
          // The sentences analysed by now go in one call, so that the marks
          // of the next utterances are placed while those before are handed on.
          AnalysedSentence more;
          for (int n = 1; n < kSentencesAtOnce && pipeline.next_ready(more); ++n) sentence.pho += more.pho;
          session->add_pho(sentence.pho);
        } else {
          session->add_pho(sentence.pho);
        }
        if (labels) add_timings(*labels, session->take_timings());
      }
      if (!writing && (output.flush_each || std::ferror(output.stream))) flush_output(output.stream);
    }
    if (session) {
      session->finish();
      if (labels) add_timings(*labels, session->take_timings());
    }
    if (writing) writing->finish();
  } catch (...) {
    pipeline.stop();  // the reader may be waiting to submit, or to read
    wake_until_done(reader, reader_done);
    throw;
  }
  reader.join();
  if (reading_failure) std::rethrow_exception(reading_failure);

  if (writer) finish_run_audio(options, run, writer->written(), rate);
  commit_run(run);
  end_after_success();
  return 0;
}

}  // namespace

// The whole of a stream.
std::string read_all(std::FILE* input, const std::string& name) {
  std::string text;
  std::vector<char> buffer(64 * 1024);
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), input)) > 0) text.append(buffer.data(), n);
  if (std::ferror(input)) fail_run("cannot read " + name);
  return text;
}

// Whether the input is SSML, and then its whole text. Text that does not
// start with '<' is never read ahead: standard input stays line by line.
// Text read ahead that is not SSML is handed back in `rest` for the plain
// run to read instead of the stream.
bool read_ssml(const SayOptions& options, std::FILE* standard_input, std::string& text, std::string& rest) {
  if (options.plain) return false;
  if (!options.words.empty()) {
    for (const std::string& w : options.words) text += (text.empty() ? "" : " ") + w;
    return options.ssml || looks_like_ssml(text);
  }
  const bool from_stdin = !options.text_file_given || options.text_file == "-";
  if (!from_stdin) {
    ReadFile file(std::fopen(options.text_file.c_str(), "r"));
    if (!file) fail_run("cannot read " + options.text_file + ": " + std::strerror(errno));
    char head[8] = {};
    const size_t n = std::fread(head, 1, sizeof head, file.get());
    const std::string_view start(head, n);
    const size_t first = start.find_first_not_of(" \t\r\n");
    if (!options.ssml && (first == std::string_view::npos || (head[first] != '<' && head[first] != '\xEF')))
      return false;
    text.assign(head, n);
    text += read_all(file.get(), options.text_file);
    return options.ssml || looks_like_ssml(text);
  }
  if (options.ssml) {
    text = read_all(standard_input, "standard input");
    return true;
  }
  // Blanks before the first character say nothing either way.
  int c;
  while ((c = std::getc(standard_input)) == ' ' || c == '\t' || c == '\r' || c == '\n') {
  }
  if (c == EOF) return false;
  if (c != '<' && c != 0xEF) {
    std::ungetc(c, standard_input);
    return false;
  }
  text = static_cast<char>(c) + read_all(standard_input, "standard input");
  if (looks_like_ssml(text)) return true;
  rest = std::move(text);
  text.clear();
  return false;
}

// An SSML run: the document to one output, its marks in the labels.
int say_ssml(const SayOptions& options, const StandardStreams& streams, const std::string& text) {
  SsmlDocument document;
  try {
    document = parse_ssml(text);
  } catch (const SsmlError& e) {
    fail_run(e.what());
  }
  for (const std::string& w : document.warnings) warn(w);
  RunTargets run;
  open_run(options, streams, run);
  const std::shared_ptr<const Voice>& voice = run.voice;
  Output& output = run.output;
  std::optional<LabelTrack>& labels = run.labels;
  const AudioType type = output_type(options);
  const auto rate = static_cast<uint16_t>(voice->sample_rate());
  start_audio(output, type, rate);
  std::optional<AudioWriter> writer(std::in_place, output.stream, samples_little_endian(type));
  const HeaderOnEarlyEnd header_on_early_end(output, writer, rate);
  SsmlSpeaker speaker(voice, SpeechSettings{options.rate, options.pitch, options.volume, {}});
  speaker.session().set_warning_handler(print_warning);
  speaker.session().set_sample_callback([&](std::span<const int16_t> block) {
    writer->write(block);
    if (output.flush_each) flush_output(output.stream);
  });
  const MarkCallback on_mark = [&](const MarkTiming& mark) {
    if (labels) labels->marks.push_back(LabelMark{mark.name, mark.sample});
  };
  speaker.speak(document, on_mark);
  speaker.finish(on_mark);
  if (labels) add_timings(*labels, speaker.take_timings());
  finish_run_audio(options, run, writer->written(), rate);
  commit_run(run);
  return 0;
}

// --list-voices: one line per voice.
int list_voices(std::FILE* out) {
  const std::vector<InstalledVoice> voices = installed_voices();
  if (voices.empty()) {
    std::fputs("no voice is installed; looked in:\n", out);
    for (const std::string& folder : voice_folders()) std::fprintf(out, "  %s\n", folder.c_str());
    return 0;
  }
  std::fprintf(out, "%-10s %-8s %-18s %-7s %-9s %s\n", "NAME", "CODE", "LANGUAGE", "SEX", "RATE", "FILE");
  for (const InstalledVoice& v : voices) {
    std::fprintf(out, "%-10s %-8s %-18s %-7s %-9s %s\n", v.name.c_str(),
                 v.language_code.empty() ? "-" : v.language_code.c_str(),
                 v.language.empty() ? "-" : v.language.c_str(), v.sex.empty() ? "-" : v.sex.c_str(),
                 (std::to_string(v.sample_rate) + " Hz").c_str(), v.path.c_str());
  }
  flush_output(out);
  return 0;
}

int run_say(std::span<char* const> argv, const StandardStreams& streams) {
  SayOptions options;
  const int status = read_say_options(static_cast<int>(argv.size()), argv.data(), options, streams.out);
  if (status >= 0) return status;
  if (options.list_voices) return list_voices(streams.out);
  if (options.pho && !options.plain && !options.words.empty()) {
    std::string text;
    for (const std::string& w : options.words) text += (text.empty() ? "" : " ") + w;
    if (looks_like_ssml(text))
      fail_usage("SSML is spoken, not written as pho text: leave out --pho, or give --plain to read the tags as text");
  }
  if (options.batch.empty() && !options.pho) {
    std::string ssml, rest;
    const bool is_ssml = read_ssml(options, streams.in, ssml, rest);
    check_stop();  // a stop signal that broke off the look at the text's start
    if (is_ssml) return say_ssml(options, streams, ssml);
    if (!rest.empty()) {
      // Standard input read ahead that was not SSML: the plain run reads it
      // from memory.
      ReadFile memory(fmemopen(rest.data(), rest.size(), "r"));
      if (!memory) fail_run("out of memory");
      return say_text(options, StandardStreams{memory.get(), streams.out});
    }
  }
  if (options.batch.empty()) return say_text(options, streams);

  BatchSettings batch;
  batch.manifest = options.batch;
  batch.outdir = options.outdir;
  if (!options.labels.empty()) {
    // The labels' format, given as a name or an extension: "TextGrid",
    // ".json". Nothing else: the files go beside the audio, DIR/id.EXT, and a
    // path here could lead them out of the folder.
    std::string format = options.labels;
    if (format.front() != '.') format = "." + format;
    if (format.find_first_of("./\\", 1) != std::string::npos)
      fail_usage("with --batch, --labels takes the labels' format: TextGrid, txt or json, not '" +
                 options.labels + "'");
    label_format_of("x" + format);
    batch.label_format = format;
  }
  batch.speech = SpeechSettings{options.rate, options.pitch, options.volume, {}};
  batch.jobs = default_jobs(options);
  batch.voice_path = find_voice(options);
  return run_batch(batch, open_shared_voice(batch.voice_path), streams.in, stderr);
}

namespace {

// Ends the program as the stop signal would have, once the run has unwound
// (its temporary files removed, standard output flushed).
int end_stopped(int signal) {
  running = false;
  remove_temporary_files();
  std::fflush(stdout);
  end_by_signal(signal);
  return 128 + signal;
}

int report(const std::string& text, int code) {
  running = false;
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  return code;
}

}  // namespace

void say_library_exit() {
  if (!running) return;
  static std::atomic<bool> leaving{false};
  if (leaving.exchange(true)) {
    for (;;) ::pause();  // another thread is ending the program
  }
  remove_temporary_files();
  static const char text[] = "sontra-say: the English front end gave up (see its message above); nothing was kept\n";
  (void)!::write(2, text, sizeof text - 1);
  ::_exit(kRunFailed);
}

int say_main(int argc, char** argv) {
  install_stop_handlers(true);
  install_wake_handler();
  running = true;
  try {
    const int status = run_say(std::span<char* const>(argv, static_cast<size_t>(argc)), standard_streams());
    running = false;
    if (stop_signal != 0) return end_stopped(stop_signal);
    return status;
  } catch (const StopRequested& stop) {
    return end_stopped(stop.signal);
  } catch (const FatalError& e) {
    if (stop_signal != 0) return end_stopped(stop_signal);  // a failure the signal caused
    return report(e.text, e.code > 0 ? e.code : kRunFailed);
  } catch (const Error& e) {
    if (stop_signal != 0) return end_stopped(stop_signal);
    return report(e.what(), kRunFailed);
  } catch (const std::bad_alloc&) {
    return report("sontra-say: out of memory\n", kRunFailed);
  } catch (const std::system_error& e) {  // a thread the system would not start
    return report(std::string("sontra-say: cannot start a thread: ") + e.what() + "\n", kRunFailed);
  } catch (const std::exception& e) {
    return report(std::string("sontra-say: ") + e.what() + "\n", kRunFailed);
  }
}

}  // namespace sontra
