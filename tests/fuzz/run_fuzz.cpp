#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run.h"
#include "edition206/edition206.h"
#include "support/errors.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace sontra::fuzz {

namespace {

// Output names (always standard output) and so the audio format, picked by
// the options line's length; the next bit of that length makes the pho text
// standard input ("-") instead of a named file.
constexpr const char* kOutputs[] = {"-", "-.wav", "-.au", "-.aiff"};

// Options words: tab-separated, each starting with '-' and longer than "-";
// anything else would be taken as a file name. At most 12 words.
std::vector<std::string> option_words(std::string_view line) {
  std::vector<std::string> words;
  while (!line.empty() && words.size() < 12) {
    const std::size_t tab = line.find('\t');
    const std::string_view word = line.substr(0, tab);
    if (word.size() >= 2 && word[0] == '-' && word.find('\0') == std::string_view::npos) {
      words.emplace_back(word);
    }
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  return words;
}

}  // namespace

int fuzz_run(Input input, int edition) {
  const RunInput parts = split_run_input(input);
  const MemoryFile database(parts.database);
  const MemoryFile pho(parts.pho);

  std::vector<std::string> words = {edition == 0 ? "sontra" : "sontra206"};
  for (std::string& word : option_words(parts.options)) words.push_back(std::move(word));
  // "--" ends the options, so the run's own names are never taken as options.
  words.push_back("--");
  const bool pho_on_standard_input = (parts.options.size() / 4) % 2 == 1;
  words.push_back(database.path());
  words.push_back(pho_on_standard_input ? "-" : pho.path());
  words.push_back(kOutputs[parts.options.size() % 4]);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  FilePtr in = pho_on_standard_input ? read_stream(parts.pho) : FilePtr(std::fopen("/dev/null", "r"));
  FilePtr out = capped_output(kMaxOutputBytes);
  const StandardStreams streams{in.get(), out.get()};
  int code = 0;
  try {
    run_sontra(std::span<char* const>(argv.data(), argv.size() - 1), streams,
               edition == 0 ? kDriver301 : kDriver206);
  } catch (const FatalError& e) {
    code = e.code;
  }
  return code;
}

}  // namespace sontra::fuzz
