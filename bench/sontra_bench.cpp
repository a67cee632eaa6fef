// The benchmark: builds its own voice and pho streams, runs the program as a
// whole process and prints speed, instructions, memory, start-up and flush
// latency figures. It judges nothing; bench/README.md lists the targets.
//
//   sontra_bench [--program PATH] [--voice DB] [--minutes M] [--work DIR]
//                [--no-callgrind] [--startup-runs N] [--latency-utterances N]
//                [--rounds N] [--baseline PROGRAM] [--no-peers] [--peer-minutes M]
//   sontra_bench --make-inputs DIR [--minutes M] [--seed S] [--db-version V]
//
// The second form only writes DIR/synthetic.db and DIR/speech.pho (M minutes
// of speech, flush lines between sentences), for scripts/soak.sh.
// --voice adds a second set of figures over that database (the real voice),
// with pho streams made from its own phone names. The speed figures come
// from N interleaved rounds (11 by default) of whole runs: this build, this
// build overwriting its last output, the --baseline build when given, and,
// beside the real voice, the other synthesizers found on PATH (flite with
// its kal16 voice, espeak-ng, festival's text2wave), which read M minutes
// of English text (2 by default); each gets its own x real time and its
// ratio to this build, round by round.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bench/inputs.h"
#include "database/database.h"

extern char** environ;

namespace sontra::bench {
namespace {

double now_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double cpu_seconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

struct Child {
  int status = -1;
  double wall = 0.0;  // seconds
  rusage usage{};
};

// Runs argv with stdin, stdout and stderr from/to the given paths.
Child run_child(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
                const std::string& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Child child;
  pid_t pid = 0;
  const double start = now_seconds();
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(2);
  }
  int status = 0;
  while (wait4(pid, &status, 0, &child.usage) < 0 && errno == EINTR) {
  }
  child.wall = now_seconds() - start;
  child.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

// Peak resident memory of a whole run (VmHWM), in kB. The child's rusage
// cannot be used: its ru_maxrss
// keeps the parent's peak when the child is started by vfork or fork. So the
// run is traced, stopped just before it exits, and its own figures read from
// /proc; -1 when that fails.
struct PeakMemory {
  long hwm_kb = -1;
};

PeakMemory traced_peak_memory(const std::vector<std::string>& argv, const std::string& out) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  PeakMemory peak;
  const pid_t pid = fork();
  if (pid < 0) return peak;
  if (pid == 0) {
    const int in_fd = open("/dev/null", O_RDONLY);
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open("/dev/null", O_WRONLY);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return peak;  // stopped at exec
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
  ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  while (waitpid(pid, &status, 0) == pid) {
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if ((status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      const std::string path = "/proc/" + std::to_string(pid) + "/status";
      if (std::FILE* f = std::fopen(path.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
          if (std::strncmp(line, "VmHWM:", 6) == 0) peak.hwm_kb = std::strtol(line + 6, nullptr, 10);
        }
        std::fclose(f);
      }
      ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    } else {
      ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(WSTOPSIG(status))));
    }
  }
  return peak;
}

// The full path of a program on PATH, or "".
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

long file_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

std::string read_text(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  if (!file) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(2);
  }
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

struct Options {
  std::string program;
  std::string voice;  // a real voice, optional
  std::string work = "bench-work";
  double minutes = 10.0;
  bool callgrind = true;
  int startup_runs = 200;
  int latency_utterances = 60;
  std::string make_inputs;  // only write the inputs into this folder
  uint32_t seed = 1;        // of the pho stream --make-inputs writes
  std::string db_version = "3.01d";  // of the voice --make-inputs writes
  int rounds = 11;                   // interleaved rounds of the speed figures
  std::string baseline;              // another build of sontra, measured beside this one
  bool peers = true;                 // other synthesizers, when installed (real voice only)
  double peer_minutes = 2.0;         // of English text for the peers
};

struct VoiceUnderTest {
  std::string label;
  std::string path;
  PhoneSet phones;
};

// The phones and diphones of a database, read through the library.
VoiceUnderTest voice_from_database(const std::string& label, const std::string& path) {
  VoiceUnderTest voice{label, path, {}};
  DatabasePtr db = open_Database(path, nullptr, nullptr);
  voice.phones.silence = db->silence_phone;
  std::set<std::string> names;
  for (const IndexSlot& slot : db->diphone_index.slots) {
    if (slot.entry) {
      names.insert(slot.entry->left);
      names.insert(slot.entry->right);
      voice.phones.pairs.insert({slot.entry->left, slot.entry->right});
    }
  }
  voice.phones.names.assign(names.begin(), names.end());
  db->close_Database();
  return voice;
}

void print_row(const char* what, const std::string& value, const char* unit) {
  std::printf("  %-40s %14s %s\n", what, value.c_str(), unit);
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Audio seconds in a WAV file: the "fmt " chunk's rate, channels and sample
// size and the "data" chunk's size (the file's rest when that size is not
// the true one, as in a header written for a stream). 0 when unreadable.
double wav_seconds(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto u32 = [&bytes](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
  };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return 0.0;
  double bytes_per_second = 0.0;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const uint32_t size = u32(at + 4);
    if (id == "fmt " && at + 24 <= bytes.size()) {
      const uint32_t rate = u32(at + 12);
      const uint32_t per_second = u32(at + 16);  // rate × channels × bytes per sample
      bytes_per_second = per_second > 0 ? per_second : 2.0 * rate;
    } else if (id == "data") {
      const size_t rest = bytes.size() - at - 8;
      const size_t data = size <= rest ? size : rest;
      return bytes_per_second > 0 ? static_cast<double>(data) / bytes_per_second : 0.0;
    }
    at += 8 + size + (size & 1);
  }
  return 0.0;
}

std::string load_average() {
  std::string text = read_text("/proc/loadavg");
  const std::size_t cut = text.find(' ', text.find(' ', text.find(' ') + 1) + 1);
  return cut == std::string::npos ? text : text.substr(0, cut);
}

// One command of the speed rounds: it writes a WAV file, removed before
// each run unless the point is to overwrite it.
struct Contender {
  Contender(std::string n, std::vector<std::string> command, std::string output, bool over = false)
      : name(std::move(n)), argv(std::move(command)), wav(std::move(output)), overwrite(over) {}
  std::string name;
  std::vector<std::string> argv;
  std::string wav;
  bool overwrite = false;
  std::vector<double> walls;
  std::vector<double> cpus;
  double audio_seconds = 0.0;
  int status = 0;
  std::string err;

  void run_once(const std::string& err_path, bool counted) {
    if (!overwrite) std::remove(wav.c_str());
    const Child child = run_child(argv, "/dev/null", "/dev/null", err_path);
    if (child.status != 0) {
      status = child.status;
      err = read_text(err_path).substr(0, 300);
    }
    if (!counted) return;
    walls.push_back(child.wall);
    cpus.push_back(cpu_seconds(child.usage));
  }
};

std::string range_text(std::vector<double> values, double scale, int decimals) {
  if (values.empty()) return "n/a";
  std::sort(values.begin(), values.end());
  return fixed(values.front() * scale, decimals) + " / " + fixed(median(values) * scale, decimals) +
         " / " + fixed(values.back() * scale, decimals);
}

// Speed of whole runs, interleaved: after a warm-up run of each command,
// every round runs each once (starting with a different one each round), so
// that a change in the machine's load falls on all of them alike. Figures are
// minimum / median / maximum over the rounds; ratios are taken round by
// round against this build's run of the same round.
void measure_speed(const Options& options, const VoiceUnderTest& voice,
                   const std::string& pho) {
  const std::string work = options.work + "/" + voice.label;
  std::vector<Contender> contenders;
  contenders.emplace_back(Contender{"sontra (this build)", {options.program, voice.path, pho, work + "_long.wav"},
                        work + "_long.wav"});
  contenders.emplace_back(Contender{"sontra, overwriting its last output",
                        {options.program, voice.path, pho, work + "_over.wav"},
                        work + "_over.wav", true});
  if (!options.baseline.empty())
    contenders.emplace_back(Contender{"sontra (baseline: " + options.baseline + ")",
                          {options.baseline, voice.path, pho, work + "_base.wav"},
                          work + "_base.wav"});
  if (options.peers && voice.label == "real") {
    // The peers read text; each figure is its own audio over its own time.
    const std::string text = options.work + "/peer_text.txt";
    write_text(text, make_english_text(static_cast<int>(options.peer_minutes * 160.0)));
    const std::string flite = find_program("flite");
    if (!flite.empty())
      contenders.emplace_back(Contender{"flite, kal16 voice (text in)",
                            {flite, "-voice", "kal16", "-f", text, "-o", work + "_flite.wav"},
                            work + "_flite.wav"});
    const std::string espeak = find_program("espeak-ng");
    if (!espeak.empty())
      contenders.emplace_back(Contender{"espeak-ng (text in)", {espeak, "-f", text, "-w", work + "_espeak.wav"},
                            work + "_espeak.wav"});
    const std::string festival = find_program("text2wave");
    if (!festival.empty())
      contenders.emplace_back(Contender{"festival text2wave, kal voice (text in)",
                            {festival, text, "-o", work + "_festival.wav"},
                            work + "_festival.wav"});
  }

  const std::string err = work + "_speed.err";
  const std::string load_before = load_average();
  for (Contender& c : contenders) c.run_once(err, false);  // warm-up
  const std::size_t n = contenders.size();
  for (int round = 0; round < options.rounds; ++round)
    for (std::size_t k = 0; k < n; ++k)
      contenders[(k + static_cast<std::size_t>(round)) % n].run_once(err, true);
  const std::string load_after = load_average();
  for (Contender& c : contenders) c.audio_seconds = wav_seconds(c.wav);

  std::printf("\n%s voice: speed, %d interleaved rounds after a warm-up run (min / median / max)\n",
              voice.label.c_str(), options.rounds);
  std::printf("  machine: %ld cores, load average %s before, %s after\n",
              sysconf(_SC_NPROCESSORS_ONLN), load_before.c_str(), load_after.c_str());
  const Contender& self = contenders.front();
  for (const Contender& c : contenders) {
    std::printf("  %s\n", c.name.c_str());
    if (c.status != 0) {
      std::printf("    failed (status %d): %s\n", c.status, c.err.c_str());
      continue;
    }
    std::vector<double> speeds;
    for (double wall : c.walls) speeds.push_back(c.audio_seconds / wall);
    print_row("  audio written", fixed(c.audio_seconds, 1), "s");
    print_row("  wall time", range_text(c.walls, 1000.0, 1), "ms");
    print_row("  CPU time (user + system)", range_text(c.cpus, 1000.0, 1), "ms");
    print_row("  speed", range_text(speeds, 1.0, 0), "x real time");
    if (&c == &self) continue;
    // Time per second of audio, this contender over this build, round by round.
    std::vector<double> ratios;
    for (std::size_t r = 0; r < c.walls.size() && r < self.walls.size(); ++r) {
      ratios.push_back((c.walls[r] / c.audio_seconds) / (self.walls[r] / self.audio_seconds));
    }
    print_row("  this build's speed over this one's", range_text(ratios, 1.0, 2), "x");
  }
}

// Whole-process figures on one long pho stream written to a WAV file.
void measure_throughput(const Options& options, const VoiceUnderTest& voice) {
  const std::string pho = options.work + "/" + voice.label + "_long.pho";
  const std::string wav = options.work + "/" + voice.label + "_long.wav";
  const std::string err = options.work + "/" + voice.label + "_long.err";
  write_text(pho, make_pho_stream(voice.phones, options.minutes * 60.0));

  measure_speed(options, voice, pho);

  const Child check = run_child({options.program, voice.path, pho, wav}, "/dev/null", "/dev/null", err);
  const long bytes = file_size(wav);
  const double samples = bytes > 44 ? static_cast<double>(bytes - 44) / 2.0 : 0.0;
  std::printf("\n%s voice, %.1f minutes of pho (exit status %d, %s)\n", voice.label.c_str(),
              options.minutes, check.status,
              check.status == 0 ? "ok" : read_text(err).substr(0, 200).c_str());
  print_row("output samples", fixed(samples, 0), "");
  const PeakMemory peak = traced_peak_memory({options.program, voice.path, pho, wav}, "/dev/null");
  print_row("peak RSS", fixed(static_cast<double>(peak.hwm_kb) / 1024.0, 2), "MB");
  // The voice is read through a memory map: its pages count in the RSS once
  // touched (they are the page cache's, shared, not the program's own).
  print_row("  of which the mapped voice, at most",
            fixed(static_cast<double>(file_size(voice.path)) / (1024.0 * 1024.0), 2), "MB");

  // The same voice on a stream a tenth as long: the peak must not grow with it.
  const std::string short_pho = options.work + "/" + voice.label + "_short.pho";
  write_text(short_pho, make_pho_stream(voice.phones, options.minutes * 6.0));
  const PeakMemory short_peak =
      traced_peak_memory({options.program, voice.path, short_pho, wav}, "/dev/null");
  print_row("peak RSS, a tenth of the input", fixed(static_cast<double>(short_peak.hwm_kb) / 1024.0, 2),
            "MB");

  if (options.callgrind) {
    const std::string log = options.work + "/" + voice.label + "_callgrind.log";
    const Child counted =
        run_child({"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", options.program,
                   voice.path, pho, wav},
                  "/dev/null", "/dev/null", log);
    const std::string text = read_text(log);
    const std::size_t at = text.find("Collected : ");
    if (counted.status == 0 && at != std::string::npos) {
      const double instructions = std::strtod(text.c_str() + at + 12, nullptr);
      print_row("instructions (whole process, callgrind)", fixed(instructions, 0), "");
      print_row("instructions per output sample", fixed(instructions / samples, 1), "");
    } else {
      print_row("instructions per output sample", "n/a", "(valgrind missing or failed)");
    }
  }
}

// CPU time of whole runs on a one-line pho file.
void measure_startup(const Options& options, const VoiceUnderTest& voice) {
  const std::string pho = options.work + "/" + voice.label + "_one_line.pho";
  const std::string out = options.work + "/" + voice.label + "_one_line.wav";
  const std::string err = options.work + "/" + voice.label + "_one_line.err";
  // One phone the voice can start and end an utterance with.
  std::string one_line;
  for (const std::string& name : voice.phones.names) {
    if (name != voice.phones.silence && voice.phones.has(voice.phones.silence, name) &&
        voice.phones.has(name, voice.phones.silence)) {
      one_line = name + " 100 50 120\n";
      break;
    }
  }
  write_text(pho, one_line);
  std::vector<double> cpus;
  std::vector<double> walls;
  for (int run = 0; run < options.startup_runs; ++run) {
    const Child child = run_child({options.program, voice.path, pho, out}, "/dev/null", "/dev/null", err);
    if (run == 0 && child.status != 0) {
      std::printf("  start-up run failed (status %d): %s\n", child.status, read_text(err).c_str());
      return;
    }
    cpus.push_back(cpu_seconds(child.usage));
    walls.push_back(child.wall);
  }
  double mean = 0.0;
  for (double c : cpus) mean += c;
  mean /= static_cast<double>(cpus.size());
  print_row("start-up, one-line pho: CPU mean", fixed(mean * 1000.0, 3), "ms");
  print_row("start-up, one-line pho: CPU median", fixed(median(cpus) * 1000.0, 3), "ms");
  print_row("start-up, one-line pho: wall median", fixed(median(walls) * 1000.0, 3), "ms");
}

// A pipeline: sentences are written to the program's standard input one at a
// time; the time from writing a sentence's flush line to the arrival of all
// of its audio on standard output is the flush latency. The audio each flush
// releases is learnt first with one sentence at a time and a pause after it.
void measure_latency(const Options& options, const VoiceUnderTest& voice) {
  const std::vector<std::string> all =
      make_pho_sentences(voice.phones, 600.0, 3);
  const std::size_t count = std::min<std::size_t>(all.size(), static_cast<std::size_t>(options.latency_utterances));
  const std::vector<std::string> sentences(all.begin(), all.begin() + static_cast<long>(count));

  auto run_pipeline = [&](bool learn, const std::vector<long>& expected, std::vector<long>& released,
                          std::vector<double>& latencies) -> bool {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv = {options.program, voice.path, "-", "-"};
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) return false;
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    std::vector<char> buffer(1 << 16);
    auto drain = [&](int timeout_ms) -> long {  // bytes read until quiet for timeout_ms
      long total = 0;
      pollfd p{from_child[0], POLLIN, 0};
      while (poll(&p, 1, timeout_ms) > 0) {
        const ssize_t n = read(from_child[0], buffer.data(), buffer.size());
        if (n <= 0) break;
        total += n;
      }
      return total;
    };
    for (std::size_t s = 0; s < sentences.size(); ++s) {
      const std::string& text = sentences[s];
      const std::size_t flush_at = text.rfind("#\n");
      const std::string body = text.substr(0, flush_at);
      if (write(to_child[1], body.data(), body.size()) != static_cast<ssize_t>(body.size())) return false;
      long before = drain(learn ? 50 : 5);  // audio released before the flush line
      const double start = now_seconds();
      if (write(to_child[1], "#\n", 2) != 2) return false;
      if (learn) {
        released.push_back(before + drain(200));
      } else {
        long wanted = expected[s] - before;
        while (wanted > 0) {
          const ssize_t n = read(from_child[0], buffer.data(), buffer.size());
          if (n <= 0) return false;
          wanted -= n;
        }
        latencies.push_back(now_seconds() - start);
      }
    }
    close(to_child[1]);
    drain(1000);
    close(from_child[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return true;
  };

  signal(SIGPIPE, SIG_IGN);
  std::vector<long> released;
  std::vector<double> unused;
  if (!run_pipeline(true, {}, released, unused)) {
    std::printf("  flush latency: pipeline failed\n");
    return;
  }
  std::vector<double> latencies;
  std::vector<long> unused_released;
  if (!run_pipeline(false, released, unused_released, latencies)) {
    std::printf("  flush latency: pipeline failed\n");
    return;
  }
  std::vector<double> sorted = latencies;
  std::sort(sorted.begin(), sorted.end());
  print_row("flush latency: median", fixed(median(latencies) * 1000.0, 3), "ms");
  print_row("flush latency: 90th percentile",
            fixed(sorted[sorted.size() * 9 / 10] * 1000.0, 3), "ms");
  print_row("flush latency: max", fixed(sorted.back() * 1000.0, 3), "ms");
}

std::string program_beside(const char* argv0, const char* name) {
  std::filesystem::path self = std::filesystem::weakly_canonical(std::filesystem::path(argv0));
  return (self.parent_path().parent_path() / name).string();
}

}  // namespace
}  // namespace sontra::bench

int main(int argc, char** argv) {
  using namespace sontra::bench;
  Options options;
  options.program = program_beside(argv[0], "sontra");
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    auto value = [&]() -> std::string {
      if (a + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++a];
    };
    if (arg == "--program") options.program = value();
    else if (arg == "--voice") options.voice = value();
    else if (arg == "--work") options.work = value();
    else if (arg == "--minutes") options.minutes = std::atof(value().c_str());
    else if (arg == "--no-callgrind") options.callgrind = false;
    else if (arg == "--make-inputs") options.make_inputs = value();
    else if (arg == "--db-version") options.db_version = value();
    else if (arg == "--seed") options.seed = static_cast<uint32_t>(std::atol(value().c_str()));
    else if (arg == "--startup-runs") options.startup_runs = std::atoi(value().c_str());
    else if (arg == "--latency-utterances") options.latency_utterances = std::atoi(value().c_str());
    else if (arg == "--rounds") options.rounds = std::max(1, std::atoi(value().c_str()));
    else if (arg == "--baseline") options.baseline = value();
    else if (arg == "--no-peers") options.peers = false;
    else if (arg == "--peer-minutes") options.peer_minutes = std::atof(value().c_str());
    else {
      std::fprintf(stderr,
                   "usage: sontra_bench [--program PATH] [--voice DB] [--minutes M] [--work DIR]\n"
                   "                    [--no-callgrind] [--startup-runs N] [--latency-utterances N]\n"
                   "                    [--rounds N] [--baseline PROGRAM] [--no-peers]\n"
                   "                    [--peer-minutes M]\n");
      return 2;
    }
  }
  if (!options.make_inputs.empty()) {
    std::filesystem::create_directories(options.make_inputs);
    const std::vector<VoicePhone> phones = synthetic_phones();
    PhoneSet set{{}, "_", {}};
    for (const VoicePhone& phone : phones) set.names.push_back(phone.name);
    if (!write_synthetic_voice(options.make_inputs + "/synthetic.db", phones, options.db_version))
      return 2;
    write_text(options.make_inputs + "/speech.pho",
               make_pho_stream(set, options.minutes * 60.0, options.seed));
    return 0;
  }
  std::filesystem::create_directories(options.work);
  std::printf("program: %s\n", options.program.c_str());

  std::vector<VoiceUnderTest> voices;
  const std::string synthetic = options.work + "/synthetic.db";
  const std::vector<VoicePhone> phones = synthetic_phones();
  if (!write_synthetic_voice(synthetic, phones)) {
    std::fprintf(stderr, "cannot write %s\n", synthetic.c_str());
    return 2;
  }
  VoiceUnderTest synthetic_voice{"synthetic", synthetic, {{}, "_", {}}};
  for (const VoicePhone& phone : phones) synthetic_voice.phones.names.push_back(phone.name);
  std::printf("synthetic voice: %s, %zu phones, %.2f MB\n", synthetic.c_str(), phones.size(),
              static_cast<double>(file_size(synthetic)) / (1024.0 * 1024.0));
  voices.push_back(synthetic_voice);
  if (!options.voice.empty()) {
    try {
      voices.push_back(voice_from_database("real", options.voice));
      std::printf("real voice: %s, %zu phones, %.2f MB\n", options.voice.c_str(),
                  voices.back().phones.names.size(),
                  static_cast<double>(file_size(options.voice)) / (1024.0 * 1024.0));
    } catch (const std::exception& e) {
      std::printf("real voice %s cannot be opened: %s\n", options.voice.c_str(), e.what());
    }
  }
  for (const VoiceUnderTest& voice : voices) {
    measure_throughput(options, voice);
    measure_startup(options, voice);
    measure_latency(options, voice);
  }
  return 0;
}
