// The public Voice: an opened database behind the interface.
#include <set>

#include "api/voice_impl.h"
#include "support/edition.h"

namespace sontra {

Voice::Voice(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Voice::~Voice() {
  if (impl_ && impl_->database) impl_->database->close_Database();
}

std::shared_ptr<const Voice> Voice::open(const std::string& path, const WarningHandler& warnings) {
  // Set before anything is read, so warnings raised while the database or profile loads reach the
  // caller's handler. The previous listener comes back on leaving, by an exception too.
  api::WarningScope scope(&warnings);
  return api::translating_errors([&] {
    // A zero byte would end the name early and open another file.
    if (path.find('\0') != std::string::npos) {
      fatal_error(ERR_INPUT_FILE, "FATAL ERROR : cannot find file %s !\n", path.c_str());
    }
    auto impl = std::make_unique<Impl>();
    impl->database = open_Database(path, nullptr, nullptr, kEdition301);
    // A bad profile does not stop the voice from opening. Only Error is held back here; a
    // FatalError or exhausted memory goes on to translating_errors and makes the open fail.
    try {
      impl->profile = load_voice_profile(path);
    } catch (const Error& e) {
      impl->profile_error = e;
    }
    return std::make_shared<const Voice>(std::move(impl));
  });
}

int Voice::sample_rate() const { return impl_->database->freq; }

std::vector<std::string> Voice::info() const {
  const Database& db = *impl_->database;
  std::vector<std::string> result;
  // Entries are asked for by index until one has no length. The null buffer asks for the length
  // alone; the second call fills a string of that size.
  for (int i = 0;; ++i) {
    const int length = getDatabaseInfo(db, nullptr, 0, i);
    if (length <= 0) break;
    std::string text(static_cast<size_t>(length), '\0');
    const int copied = getDatabaseInfo(db, text.data(), length, i);
    text.resize(static_cast<size_t>(copied));
    // A leading byte blanked to 0 ends the text there, as the program prints it.
    text.resize(std::char_traits<char>::length(text.c_str()));
    result.push_back(std::move(text));
  }
  return result;
}

std::vector<std::string> Voice::phone_names() const {
  // A phone can take part in many diphones, on either side; the set keeps one of each name and
  // gives them back sorted.
  std::set<std::string> names;
  for (const IndexSlot& slot : impl_->database->diphone_index.slots) {
    if (slot.state != IndexSlot::kOccupied || !slot.entry) continue;
    names.insert(slot.entry->left);
    names.insert(slot.entry->right);
  }
  return {names.begin(), names.end()};
}

bool Voice::has_diphone(std::string_view left, std::string_view right) const {
  return find_DiphoneRow(impl_->database->diphone_index, left, right) != nullptr;
}

std::string Voice::silence_phone() const { return impl_->database->silence_phone; }

const VoiceProfile* Voice::profile() const {
  // Thrown as a copy, so every later call throws it again. A pointer returned below stays good
  // only while this Voice lives.
  if (impl_->profile_error) throw *impl_->profile_error;
  return impl_->profile ? &*impl_->profile : nullptr;
}

const char* version() { return kEdition301.name; }

}  // namespace sontra
