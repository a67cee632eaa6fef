// sontra-clusters: rewrites pho text with plain phone names into a voice's
// onset-cluster names (see include/sontra/clusters.hpp).
//
//   sontra-clusters --voice DB [--text TEXT | --text-file FILE] [PHO [OUT]]
//
// PHO and OUT default to standard input and output ("-" names them too).
// With --text or --text-file (the words the pho says) the syllables of the
// text's analysis choose the clusters; without, the onset rule does. Only
// phone names change; everything else of the pho text is copied as it is.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sontra/clusters.hpp>
#include <sontra/sontra.hpp>

namespace {

constexpr const char* kUsage =
    "Usage: sontra-clusters --voice DB [--text TEXT | --text-file FILE] [PHO [OUT]]\n"
    "Gives plain pho text the voice's onset-cluster names (s_ _t_ _r for s t r\n"
    "opening a syllable), where the voice has them. With the text the pho says,\n"
    "its syllables choose the clusters; without, a rule on the phones does.\n"
    "PHO and OUT: files, or - (the default) for standard input and output.\n";

int usage_error(const std::string& what) {
  std::fprintf(stderr, "sontra-clusters: %s\nTry 'sontra-clusters --help'.\n", what.c_str());
  return 2;
}

bool read_all(const std::string& path, std::string& text) {
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return !std::cin.bad();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  std::string voice_path, text, text_file;
  bool text_given = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--voice" || arg == "--text" || arg == "--text-file") {
      if (!has_value) return usage_error("option " + arg + " needs a value");
      const std::string value = argv[++i];
      if (arg == "--voice") voice_path = value;
      if (arg == "--text") text = value, text_given = true;
      if (arg == "--text-file") text_file = value;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage_error("unknown option " + arg);
    } else {
      files.push_back(arg);
    }
  }
  if (voice_path.empty()) return usage_error("give the voice with --voice DB");
  if (text_given && !text_file.empty()) return usage_error("give the text either with --text or with --text-file");
  if (files.size() > 2) return usage_error("at most two files: PHO and OUT");
  const std::string in_path = files.empty() ? "-" : files[0];
  const std::string out_path = files.size() < 2 ? "-" : files[1];
  if (!text_file.empty() && !read_all(text_file, text)) {
    std::fprintf(stderr, "sontra-clusters: cannot read %s\n", text_file.c_str());
    return 1;
  }
  std::string pho;
  if (!read_all(in_path, pho)) {
    std::fprintf(stderr, "sontra-clusters: cannot read %s\n", in_path.c_str());
    return 1;
  }
  std::string result;
  try {
    const auto voice = sontra::Voice::open(voice_path);
    result = sontra::use_cluster_names_in_pho(pho, *voice, text);
  } catch (const sontra::Error& e) {
    std::fprintf(stderr, "sontra-clusters: %s", e.what());
    return 1;
  }
  if (out_path == "-") {
    if (std::fwrite(result.data(), 1, result.size(), stdout) != result.size() || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "sontra-clusters: cannot write the standard output\n");
      return 1;
    }
    return 0;
  }
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  out << result;
  out.flush();
  if (!out) {
    std::fprintf(stderr, "sontra-clusters: cannot write %s\n", out_path.c_str());
    return 1;
  }
  return 0;
}
