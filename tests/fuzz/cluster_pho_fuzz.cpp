// Pho text, and the words it says, through the onset-cluster rewrite; its
// result may differ from the input in phone names only.
#include <sontra/clusters.hpp>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_targets.h"
#include "tools/dbwriter/dbwriter.h"

namespace sontra::fuzz {

namespace {

// A voice with a few plain and marked names, every pair of them present.
const Voice& cluster_voice() {
  // Built on the first call and kept for the life of the process, so later inputs don't pay for it
  // again.
  static const std::shared_ptr<const Voice> voice = [] {
    // 19 names give 19 × 19 = 361 pairs, so the rewrite finds a diphone for whatever neighbours
    // these names get.
    const std::vector<std::string> names = {"pau", "s",   "t",   "r",  "ey", "p",  "l",  "k",  "w",
                                            "ax",  "iy",  "s_",  "_t_", "_t", "_r", "p_", "_l", "k_", "_w"};
    dbwriter::DatabaseSpec spec;
    spec.freq = 8000;
    spec.period_length = 80;
    // Adds one row with its two period types and 160 samples, two periods of 80. Rows, types and
    // samples must grow together, or a row would no longer match its data.
    auto add = [&spec](const std::string& left, const std::string& right) {
      spec.main_rows.push_back({left, right, 80, 2, 2});
      spec.period_types.insert(spec.period_types.end(), {2, 2});
      for (int i = 0; i < 160; ++i) spec.samples.push_back(static_cast<int16_t>(1000.0 * std::sin(i * 0.3)));
    };
    for (const auto& left : names)
      for (const auto& right : names)
        if (left != "pau" || right != "pau") add(left, right);
    // The loops pass over this pair, so it is in the voice once, as the last row.
    add("pau", "pau");
    // The process number keeps fuzzers running side by side from writing to the same file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("sontra_fuzz_clusters_" + std::to_string(::getpid()) + ".db")).string();
    if (!dbwriter::write_database_file(path, spec)) std::abort();
    auto opened = Voice::open(path);
    // On POSIX systems an open file can still be read after its name is gone, so the temporary
    // folder stays empty.
    std::filesystem::remove(path);
    return opened;
  }();
  return *voice;
}

// The text with every phone line's first word taken out.
std::string without_names(std::string_view pho) {
  // "s 80 50 110" becomes " 80 50 110"; blank lines and those starting with ; or # stay whole.
  // Every line gets a newline, the last one too, so a lost or added line also shows up in the
  // comparison.
  std::string out;
  for (size_t start = 0; start <= pho.size();) {
    size_t end = pho.find('\n', start);
    if (end == std::string_view::npos) end = pho.size();
    const std::string_view line = pho.substr(start, end - start);
    const size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string_view::npos && line[first] != ';' && line[first] != '#') {
      const size_t last = line.find_first_of(" \t\r", first);
      out.append(line.substr(0, first));
      if (last != std::string_view::npos) out.append(line.substr(last));
    } else {
      out.append(line);
    }
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace

// What stands before the first separator is the text, what follows is the pho; without a separator
// all of it is pho and the text is empty. The rewrite must keep spacing, numbers, comments and
// line count, and abort() makes a breach a crash the fuzzer records.
int fuzz_cluster_pho(Input input) {
  const std::string_view all(reinterpret_cast<const char*>(input.data()), std::min(input.size(), kMaxInput));
  const size_t split = all.find(kPhoSeparator);
  const std::string_view text = split == std::string_view::npos ? std::string_view() : all.substr(0, split);
  const std::string_view pho = split == std::string_view::npos ? all : all.substr(split + kPhoSeparator.size());
  const std::string result = use_cluster_names_in_pho(pho, cluster_voice(), text);
  if (without_names(result) != without_names(pho)) std::abort();
  return 0;
}

}  // namespace sontra::fuzz
