// What the public interface keeps behind a Voice, and the translation of the
// library's reports into the interface's errors and warnings.
#pragma once

#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sontra/profile.hpp>
#include <sontra/sontra.hpp>

#include "database/database.h"
#include "support/errors.h"

namespace sontra {

// The database is only read after opening (diphones are loaded with
// positioned reads into each engine's own frames), so any number of runs may
// use one voice at once.
struct Voice::Impl {
  DatabasePtr database;
  // The profile beside the database, read at opening; a bad one's report is
  // kept for profile() to throw.
  std::optional<VoiceProfile> profile;
  std::optional<Error> profile_error;
  // The front end's phones the voice lacks (english_phones_missing), worked
  // out the first time a text path asks: every session and analyser checks.
  std::once_flag english_checked;
  std::vector<std::string> english_missing;
};

namespace api {

/// The calling thread's warnings go to the handler while it lives (an empty
/// handler drops them); the previous handler comes back afterwards.
class WarningScope final : public WarningListener {
 public:
  explicit WarningScope(const WarningHandler* handler)
      : handler_(handler), previous_(set_warning_listener(this)) {}
  ~WarningScope() override { set_warning_listener(previous_); }
  WarningScope(const WarningScope&) = delete;
  WarningScope& operator=(const WarningScope&) = delete;

  void warning(int, std::string_view text) override {
    if (handler_ && *handler_) (*handler_)(text);
  }

 private:
  const WarningHandler* handler_;
  WarningListener* previous_;
};

/// Runs f; the library's fatal reports leave it as sontra::Error with the
/// same code and text, exhausted memory as code -1 with the program's text.
template <class F>
decltype(auto) translating_errors(F&& f) {
  try {
    return f();
  } catch (const FatalError& e) {
    throw Error(e.code, e.text);
  } catch (const std::bad_alloc&) {
    throw Error(ERR_OUT_OF_MEMORY, "FATAL: out of memory\n");
  }
}

}  // namespace api
}  // namespace sontra
