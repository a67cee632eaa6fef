// Reports and the string helpers every reader shares.
//
// A fatal report is a FatalError exception carrying the code and the exact
// text; only the programs' main functions print it (no prefix, no added line
// end) and turn the code into the exit status, so the core can be embedded and
// tested in-process. Warnings are printed at once on the error sink (stderr
// unless a test installs another stream), or handed to the warning listener an
// embedder installs, and the run goes on. The sink, the listener and
// last_error belong to the calling thread, so runs on several threads never
// see each other's reports.
#pragma once

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace sontra {

/// Every code the system reports; several messages may share one code.
enum ErrorCode : int {
  ERR_OUT_OF_MEMORY = -1,      // also "Can't map %s to %s. Already mapped to %s\n"
  ERR_PITCH_PAIR = -2,         // also the earlier edition's unknown commands
  ERR_PHONE_LINE = -3,
  ERR_ARGUMENTS = -4,
  ERR_OUTPUT_FILE = -5,
  ERR_RENAMING_LIST = -6,
  ERR_TOO_MANY_POINTS = -20,   // earlier edition only
  ERR_TOO_MANY_UNPITCHED = -21,
  ERR_CONCAT = -22,
  ERR_DIPHONE_TOO_LONG = -30,
  ERR_READING_PHONE = -31,
  ERR_INPUT_FILE = -40,
  ERR_BINARY_FORMAT = -41,
  ERR_VERSION = -42,
  ERR_SILENCE_DIPHONE = -43,
  ERR_TOO_MANY_INFOS = -44,
  ERR_KIND = -60,
  ERR_PERIOD_TOO_LONG = -61,
  ERR_SMOOTH = -62,
  ERR_UNKNOWN_DIPHONE = -63,
  ERR_DIPHONE_TABLE = -64,
  ERR_POWER_OF_TWO = -70,
  ERR_DATABASE_FORMAT = -71,   // a database whose contents do not fit its own counts
  ERR_OUTPUT_WRITE = -72,      // the audio could not be written (full disk, closed pipe)
  ERR_OUTPUT_TOO_LONG = -73,   // more samples than a header can count
  WARN_UPGRADE = -80,
  WARN_SATURATION = -81,
};

/// The project's home page, printed after the -41, -42 and -60 messages.
inline constexpr const char* kHomePage = "https://sontra.example.org/";

/// A fatal report: the code (negative, becomes the exit status) and the exact
/// text to print on standard error.
struct FatalError : std::exception {
  int code;
  std::string text;
  FatalError(int c, std::string t) : code(c), text(std::move(t)) {}
  const char* what() const noexcept override { return text.c_str(); }
};

/// Code of the calling thread's most recent report, fatal or warning; 0
/// before the first.
extern thread_local int last_error;

/// Formats the message, records the code in last_error and throws FatalError.
[[noreturn]] void fatal_error(int code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

/// Formats the message, records the code and prints it on the error sink at
/// once (or hands it to the thread's warning listener); returns the code.
int warning_message(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

/// printf into a std::string (the exact bytes printf would produce).
std::string format_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Where the calling thread's warnings go; stderr by default. Returns the
/// previous sink.
std::FILE* set_error_sink(std::FILE* sink);
std::FILE* error_sink();

/// Takes the calling thread's warnings in place of the error sink.
class WarningListener {
 public:
  virtual ~WarningListener() = default;
  /// The code and the exact text of one warning.
  virtual void warning(int code, std::string_view text) = 0;
};

/// Installs the calling thread's listener (null: the error sink again);
/// returns the previous one.
WarningListener* set_warning_listener(WarningListener* listener);

/// Throws the out-of-memory report; containers throw std::bad_alloc instead,
/// which the programs map to the same code and text.
[[noreturn]] void out_of_memory();

/// An uninitialised block of size bytes owned by the caller. Never empty:
/// when memory runs out (or size is negative) it throws the out-of-memory
/// report. Containers are preferred; this is for the few C-style buffers,
/// such as the one getDatabaseInfo copies into.
std::unique_ptr<char[]> checked_alloc(int size);

/// A copy of a zero-terminated text.
std::string checked_strdup(const char* text);

/// Reads up to and including the next zero byte; the end of the stream ends
/// the string (an exhausted stream gives ""). The zero is not kept.
std::string ReadDatabaseZstring(std::FILE* stream);

}  // namespace sontra
