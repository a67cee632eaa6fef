// Index and pitch-mark files.
#include <charconv>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "tools/voicebuild/voicebuild.h"

namespace sontra::voicebuild {
namespace {

namespace fs = std::filesystem;

/// The text's lines, without their line ends ('\n', "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must stay alive while they are used. Empty lines
  // are kept, so element i is line i + 1 in error messages; a final line end does not add an empty
  // line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The two modes treat gaps differently. With tabs_only each tab separates fields and empty ones
// are kept, so "a\t\tb" gives three; otherwise a run of spaces and tabs is one separator and no
// word is empty, which lets callers read words[0][0] once they know the list is not empty.
std::vector<std::string> split(std::string_view line, bool tabs_only) {
  std::vector<std::string> words;
  if (tabs_only) {
    size_t from = 0;
    for (;;) {
      const size_t tab = line.find('\t', from);
      words.emplace_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    // Spaces around a field are not part of it.
    for (auto& w : words) {
      const size_t a = w.find_first_not_of(' ');
      const size_t b = w.find_last_not_of(' ');
      // A field of nothing but spaces becomes empty, so the callers' checks for empty names and
      // files catch it too.
      w = a == std::string::npos ? "" : w.substr(a, b - a + 1);
    }
    return words;
  }
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) words.emplace_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

std::string where(const std::string& path, size_t line) {
  return path + ":" + std::to_string(line);
}

// Parses with from_chars, which ignores the locale and accepts neither leading blanks nor a plus
// sign. The whole text must be used up, so "0.5s" is refused; "inf" and "nan" would parse, which
// is why isfinite is tested as well.
double seconds(const std::string& text, const std::string& at, const char* what) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || p != end || !std::isfinite(value))
    throw BuildError(at + ": " + what + " '" + text + "' is not a number of seconds");
  if (value < 0.0) throw BuildError(at + ": " + what + " " + text + " is negative");
  return value;
}

void check_name(const std::string& name, const std::string& at) {
  if (name.empty()) throw BuildError(at + ": a phone name is empty");
  if (name.size() > 255) throw BuildError(at + ": a phone name is longer than 255 bytes");
  // The loop variable is unsigned so that the bytes of non-ASCII UTF-8 names count as 128 and
  // above. As signed chars they would be negative and be refused as control characters.
  for (unsigned char c : name)
    if (c <= ' ' || c == 0x7f) throw BuildError(at + ": phone name '" + name + "' has a blank or a control character");
}

// Both comparisons are strict, so neither half of a diphone can have zero length. Whether the end
// lies inside the recording is checked later, in read_corpus.
void check_times(IndexEntry& e) {
  if (!(e.start < e.middle && e.middle < e.end))
    throw BuildError(e.where + ": the times must increase: start < middle < end");
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BuildError(path + ": cannot be opened");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw BuildError(path + ": cannot be read");
  return text;
}

}  // namespace

// Checks the first line, skips the header up to EST_Header_End and then reads five words per line.
// File names in the index have no folder or extension, so "x" becomes x.wav in wav_dir and x.pm in
// pm_dir. An empty pm_dir leaves the marks path empty, which makes read_corpus estimate them.
std::vector<IndexEntry> parse_festvox_index(std::string_view text, const std::string& index_path,
                                            const std::string& wav_dir, const std::string& pm_dir) {
  const auto lines = lines_of(text);
  size_t i = 0;
  if (lines.empty() || split(lines[0], false) != std::vector<std::string>{"EST_File", "index"})
    throw BuildError(where(index_path, 1) + ": not a diphone index (no 'EST_File index' line)");
  for (++i; i < lines.size() && split(lines[i], false) != std::vector<std::string>{"EST_Header_End"}; ++i) {
  }
  if (i == lines.size()) throw BuildError(index_path + ": the header has no EST_Header_End line");
  std::vector<IndexEntry> entries;
  for (++i; i < lines.size(); ++i) {
    const auto words = split(lines[i], false);
    const std::string at = where(index_path, i + 1);
    if (words.empty() || words[0][0] == ';' || words[0][0] == '#') continue;
    if (words.size() != 5)
      throw BuildError(at + ": expected LEFT-RIGHT FILE START MIDDLE END, found " +
                       std::to_string(words.size()) + " fields");
    IndexEntry e;
    e.where = at;
    const std::string& name = words[0];
    const size_t dash = name.find('-');
    // With a second dash the split between the two phones would be ambiguous: "a-b-c" could be a
    // and b-c or a-b and c.
    if (dash == std::string::npos || name.find('-', dash + 1) != std::string::npos)
      throw BuildError(at + ": diphone name '" + name + "' is not LEFT-RIGHT with one '-'");
    e.left = name.substr(0, dash);
    e.right = name.substr(dash + 1);
    check_name(e.left, at);
    check_name(e.right, at);
    e.wav = (fs::path(wav_dir) / (words[1] + ".wav")).string();
    if (!pm_dir.empty()) e.marks = (fs::path(pm_dir) / (words[1] + ".pm")).string();
    e.start = seconds(words[2], at, "start");
    e.middle = seconds(words[3], at, "middle");
    e.end = seconds(words[4], at, "end");
    check_times(e);
    entries.push_back(std::move(e));
  }
  return entries;
}

// Has no header and gives each phone its own column, so a name may contain a dash here. Relative
// paths are taken from base_dir. A seventh field names the marks file; when it is absent or empty,
// the marks are estimated.
std::vector<IndexEntry> parse_tsv_index(std::string_view text, const std::string& index_path,
                                        const std::string& base_dir) {
  const auto lines = lines_of(text);
  std::vector<IndexEntry> entries;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string at = where(index_path, i + 1);
    const std::string_view line = lines[i];
    // The test for blank lines comes first and guards line[0], which an empty line does not have.
    if (line.find_first_not_of(" \t") == std::string_view::npos || line[0] == '#') continue;
    const auto fields = split(line, true);
    if (fields.size() != 6 && fields.size() != 7)
      throw BuildError(at + ": expected LEFT, RIGHT, FILE, START, MIDDLE, END and maybe MARKS "
                            "separated by tabs, found " + std::to_string(fields.size()) + " fields");
    IndexEntry e;
    e.where = at;
    e.left = fields[0];
    e.right = fields[1];
    check_name(e.left, at);
    check_name(e.right, at);
    if (fields[2].empty()) throw BuildError(at + ": the file name is empty");
    e.wav = (fs::path(base_dir) / fields[2]).string();
    if (fields.size() == 7 && !fields[6].empty()) e.marks = (fs::path(base_dir) / fields[6]).string();
    e.start = seconds(fields[3], at, "start");
    e.middle = seconds(fields[4], at, "middle");
    e.end = seconds(fields[5], at, "end");
    check_times(e);
    entries.push_back(std::move(e));
  }
  return entries;
}

// Accepts a plain list of times as well as an EST track with a header. The first word of a line is
// the time and further words are ignored, so the second column written by pitch_mark_text is not
// read back.
std::vector<double> parse_pitch_marks(std::string_view text, const std::string& path) {
  const auto lines = lines_of(text);
  size_t i = 0;
  if (!lines.empty() && split(lines[0], false) == std::vector<std::string>{"EST_File", "Track"}) {
    // Stops on the EST_Header_End line, and the increment after the loop steps past it. Reaching
    // the end of the text instead means the header was never closed.
    for (; i < lines.size(); ++i) {
      const auto words = split(lines[i], false);
      if (words.size() == 2 && words[0] == "DataType" && words[1] != "ascii")
        throw BuildError(where(path, i + 1) + ": only ascii pitch-mark tracks can be read");
      if (words.size() == 1 && words[0] == "EST_Header_End") break;
    }
    if (i == lines.size()) throw BuildError(path + ": the header has no EST_Header_End line");
    ++i;
  }
  std::vector<double> marks;
  for (; i < lines.size(); ++i) {
    const auto words = split(lines[i], false);
    if (words.empty() || words[0][0] == '#' || words[0][0] == ';') continue;
    const std::string at = where(path, i + 1);
    const double t = seconds(words[0], at, "mark");
    // Equal times are refused too. read_corpus depends on this order when it stops at the first
    // mark beyond the recording.
    if (!marks.empty() && t <= marks.back())
      throw BuildError(at + ": pitch marks must increase");
    marks.push_back(t);
  }
  return marks;
}

// Accepts a voice folder or an index file, and picks the parser by whether the text begins with
// "EST_File". With ignore_marks no entry keeps a marks path, so read_corpus estimates them all.
std::vector<IndexEntry> read_index(const std::string& path, bool ignore_marks) {
  fs::path index = path;
  std::error_code ec;
  if (fs::is_directory(index, ec)) {
    // A festvox voice folder: its one diphone index in dic/.
    std::vector<fs::path> found;
    // With the error code a missing dic folder gives an empty loop instead of an exception, and is
    // then reported as zero indexes found.
    for (const auto& f : fs::directory_iterator(index / "dic", ec))
      if (f.path().extension() == ".est") found.push_back(f.path());
    if (found.size() != 1)
      throw BuildError(path + ": a voice folder needs exactly one dic/*.est index (found " +
                       std::to_string(found.size()) + ")");
    index = found[0];
  }
  const std::string text = read_text(index.string());
  if (text.rfind("EST_File", 0) == 0) {
    // The index sits one folder below the root: voice/dic/x.est gives voice, next to wav and pm.
    // The path is made absolute first because a bare "x.est" has no parent folders to strip.
    const fs::path root = fs::absolute(index).parent_path().parent_path();
    std::string pm_dir;
    if (!ignore_marks && fs::is_directory(root / "pm", ec)) pm_dir = (root / "pm").string();
    auto entries = parse_festvox_index(text, index.string(), (root / "wav").string(), pm_dir);
    // Marks only for the recordings that have them.
    for (auto& e : entries)
      if (!e.marks.empty() && !fs::exists(e.marks, ec)) e.marks.clear();
    return entries;
  }
  auto entries = parse_tsv_index(text, index.string(), fs::absolute(index).parent_path().string());
  if (ignore_marks)
    for (auto& e : entries) e.marks.clear();
  return entries;
}

// Writes a track that parse_pitch_marks can read. The measured list must be as long as the marks,
// since both are read with the same index.
std::string pitch_mark_text(const Recording& recording) {
  std::string text = "EST_File Track\nDataType ascii\nNumFrames " +
                     std::to_string(recording.marks.size()) +
                     "\nNumChannels 0\nEqualSpace 0\nBreaksPresent true\nEST_Header_End\n";
  char line[64];
  for (size_t i = 0; i < recording.marks.size(); ++i) {
    // Six decimals are fine enough to restore the sample: mark 1234 at 16000 Hz is written as
    // 0.077125, and multiplying by the rate and rounding gives 1234 again.
    std::snprintf(line, sizeof line, "%.6f %d\n",
                  static_cast<double>(recording.marks[i]) / recording.sample_rate,
                  recording.measured[i] ? 1 : 0);
    text += line;
  }
  return text;
}

}  // namespace sontra::voicebuild
