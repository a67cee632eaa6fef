// The voices installed on the machine, found by name.
//
// Voices are database files (*.db) in the voice folders: those named by the
// SONTRA_VOICES environment variable (folders separated by ':'), then
// voices/ beside the running program (a build tree), build/dev/voices under
// the working directory, ../share/sontra/voices from the program's folder,
// /usr/local/share/sontra/voices and /usr/share/sontra/voices. A voice's
// name, language and sex come from its profile (kal.profile beside kal.db,
// see profile.hpp), else from the information string that opens its
// database ("kal: American English, male, ..."), its name otherwise from the
// file name. The first voice of a name wins.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sontra/sontra.hpp>

namespace sontra {

struct InstalledVoice {
  std::string name;      // "kal"
  std::string language;  // as the voice gives it: "American English"; "" when unknown
  std::string language_code;  // "en-US", "it"; "" when unknown
  std::string sex;       // "male", "female" or "" when unknown
  int sample_rate = 0;   // Hz
  std::string path;      // the database file
};

/// The folders searched, in order (also those that do not exist).
SONTRA_API std::vector<std::string> voice_folders();

/// Every voice in the folders, in folder order and by file name within a
/// folder; files that cannot be opened as a database are left out.
SONTRA_API std::vector<InstalledVoice> installed_voices(const std::vector<std::string>& folders = voice_folders());

/// The voice of that name (as installed_voices lists it, or its file name
/// without ".db"), matched without regard to case.
SONTRA_API std::optional<InstalledVoice> find_installed_voice(const std::string& name,
                                                              const std::vector<std::string>& folders = voice_folders());

}  // namespace sontra
