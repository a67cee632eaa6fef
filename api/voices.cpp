/*
 * Finds voice databases on disk and describes them, for a listing or for a choice by name.
 * voice_folders gives the places to search, installed_voices opens the .db files there and fills a
 * record from the file name, the database's information and the profile in turn, and
 * find_installed_voice searches that list. Nothing is cached, so each lookup reads the folders and
 * opens the databases again. The order of the folders decides which of two voices with the same
 * name is kept.
 */
#include <sontra/voices.hpp>

#include <sontra/profile.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string_view>

namespace sontra {

namespace {

std::string program_folder() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.parent_path().string();
}

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, which bytes above 127 become where char is signed;
  // hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(" \t") - a + 1));
}

// "American English" -> "en-US": the language names a voice's information
// may give.
std::string language_code(const std::string& language) {
  static const std::pair<const char*, const char*> kCodes[] = {
      {"american english", "en-US"}, {"british english", "en-GB"}, {"english", "en"},
      {"italian", "it"}, {"german", "de"}, {"french", "fr"}, {"spanish", "es"},
      {"dutch", "nl"}, {"portuguese", "pt"}, {"czech", "cs"}, {"polish", "pl"}};
  const std::string key = lower(language);
  for (const auto& [name, code] : kCodes) {
    if (key == name) return code;
  }
  return {};
}

// "kal: American English, male, diphone voice, ..." gives the name, the
// language and the sex.
void read_description(const std::string& info, InstalledVoice& voice) {
  const size_t colon = info.find(':');
  // Text without a plausible name before a colon leaves the record untouched, so the name taken
  // from the file stands.
  if (colon == std::string::npos || colon == 0 || colon > 64) return;
  const std::string name = trim(std::string_view(info).substr(0, colon));
  if (name.find_first_of(" \t\n") != std::string::npos) return;
  voice.name = name;
  std::vector<std::string> parts;
  std::string_view rest = std::string_view(info).substr(colon + 1);
  rest = rest.substr(0, rest.find_first_of(".\n"));
  size_t at = 0;
  // The bound is inclusive so that the last part is taken too. For " American English, male" (23
  // characters) the comma is at 17, the next search starts at 18 and finds none, and at becomes
  // 24, which ends the loop.
  while (at <= rest.size()) {
    const size_t comma = std::min(rest.find(',', at), rest.size());
    parts.push_back(trim(rest.substr(at, comma - at)));
    at = comma + 1;
  }
  if (!parts.empty()) {
    voice.language = parts[0];
    voice.language_code = language_code(parts[0]);
  }
  for (const std::string& part : parts) {
    const std::string p = lower(part);
    // The whole part must match, so "female" is never taken for "male" and "male voice" sets
    // nothing.
    if (p == "male" || p == "female") voice.sex = p;
  }
}

}  // namespace

std::vector<std::string> voice_folders() {
  std::vector<std::string> folders;
  if (const char* list = std::getenv("SONTRA_VOICES"); list && *list) {
    std::string_view rest(list);
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      const std::string_view one = rest.substr(0, colon);
      // Empty pieces are skipped: "a::b" gives a and b.
      if (!one.empty()) folders.emplace_back(one);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  const std::string here = program_folder();
  if (!here.empty()) folders.push_back(here + "/voices");
  folders.push_back("build/dev/voices");
  if (!here.empty()) folders.push_back(here + "/../share/sontra/voices");
  folders.push_back("/usr/local/share/sontra/voices");
  folders.push_back("/usr/share/sontra/voices");
  return folders;
}

std::vector<InstalledVoice> installed_voices(const std::vector<std::string>& folders) {
  std::vector<InstalledVoice> voices;
  std::set<std::string> names;
  std::set<std::filesystem::path> seen;
  for (const std::string& folder : folders) {
    std::error_code error;
    std::vector<std::filesystem::path> files;
    // With the error code, a folder that cannot be opened gives an empty range instead of
    // throwing, so missing default folders cost nothing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      if (entry.path().extension() == ".db" && entry.is_regular_file(error)) files.push_back(entry.path());
    }
    // Directory order is unspecified; sorting makes the winner among equal names in a folder the
    // same on each run.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      const auto canonical = std::filesystem::weakly_canonical(file, error);
      // A database reached twice, through a link or a folder listed twice, is opened once. If the
      // path cannot be resolved, it is compared as found.
      if (!seen.insert(error ? file : canonical).second) continue;
      InstalledVoice voice;
      voice.path = file.string();
      voice.name = file.stem().string();
      try {
        const auto opened = Voice::open(voice.path);
        voice.sample_rate = opened->sample_rate();
        const std::vector<std::string> info = opened->info();
        if (!info.empty()) read_description(info.front(), voice);
      } catch (const Error&) {
        continue;
      }
      // The profile beside the database, when there is one, says best who
      // the voice is; a bad profile is passed over here (speaking with the
      // voice reports it).
      try {
        if (const auto profile = load_voice_profile(voice.path)) {
          if (!profile->name.empty()) voice.name = profile->name;
          if (!profile->language.empty()) voice.language_code = profile->language;
          if (profile->sex == "male" || profile->sex == "female") voice.sex = profile->sex;
          // The profile's description only fills in for a language the database did not give.
          if (voice.language.empty()) voice.language = profile->description;
        }
      } catch (const Error&) {
      }
      // Names are compared without case and the first found wins, so earlier folders hide later
      // ones.
      if (!names.insert(lower(voice.name)).second) continue;
      voices.push_back(std::move(voice));
    }
  }
  return voices;
}

std::optional<InstalledVoice> find_installed_voice(const std::string& name,
                                                   const std::vector<std::string>& folders) {
  const std::string key = lower(name);
  const std::vector<InstalledVoice> voices = installed_voices(folders);
  for (const InstalledVoice& v : voices) {
    if (lower(v.name) == key) return v;
  }
  // A second pass, so that a voice's own name beats a file name: with a.db named "kal" and kal.db
  // named "bob", "kal" finds a.db.
  for (const InstalledVoice& v : voices) {
    if (lower(std::filesystem::path(v.path).stem().string()) == key) return v;
  }
  return std::nullopt;
}

}  // namespace sontra
