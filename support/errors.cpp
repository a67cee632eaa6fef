/*
 * Formats reports and either throws them or delivers them at once, and holds the allocation and
 * string helpers. Fatal and warning reports both set last_error and build their text with vformat;
 * only the way out differs. The sink, the listener and last_error are thread-local, so each thread
 * has to install its own.
 */
#include "support/errors.h"

#include <cstdarg>
#include <cstdio>
#include <new>

namespace sontra {

thread_local int last_error = 0;

namespace {
thread_local std::FILE* g_error_sink = nullptr;
thread_local WarningListener* g_warning_listener = nullptr;

std::string vformat(const char* format, va_list args) {
  va_list copy;
  // The first pass uses up the list it is given, so it works on a copy and args stays fresh for a
  // second pass.
  va_copy(copy, args);
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // 255 characters still fit beside the terminating zero; 256 need the second pass.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(n));
  return text;
}
}  // namespace

std::FILE* set_error_sink(std::FILE* sink) {
  // Taken through error_sink(), so the caller gets stderr rather than null when none was set.
  // Passing null restores stderr.
  std::FILE* previous = error_sink();
  g_error_sink = sink;
  return previous;
}

std::FILE* error_sink() { return g_error_sink ? g_error_sink : stderr; }

WarningListener* set_warning_listener(WarningListener* listener) {
  WarningListener* previous = g_warning_listener;
  g_warning_listener = listener;
  return previous;
}

std::string format_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  return text;
}

void fatal_error(int code, const char* format, ...) {
  last_error = code;
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  throw FatalError(code, std::move(text));
}

int warning_message(int code, const char* format, ...) {
  last_error = code;
  va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  // A listener replaces the sink entirely: the text is not printed as well.
  if (g_warning_listener) {
    g_warning_listener->warning(code, text);
    return code;
  }
  std::FILE* sink = error_sink();
  std::fwrite(text.data(), 1, text.size(), sink);
  std::fflush(sink);
  return code;
}

void out_of_memory() { fatal_error(ERR_OUT_OF_MEMORY, "FATAL: out of memory\n"); }

std::unique_ptr<char[]> checked_alloc(int size) {
  // A negative size must be caught here, as the cast to size_t would turn it into a huge request.
  if (size < 0) out_of_memory();
  try {
    // At least one byte, so a zero-size request still yields a block.
    return std::make_unique_for_overwrite<char[]>(size > 0 ? static_cast<size_t>(size) : 1);
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
}

// The text must not be null.
std::string checked_strdup(const char* text) { return std::string(text); }

std::string ReadDatabaseZstring(std::FILE* stream) {
  // The stream is read by this thread alone while a database is opened:
  // no lock per byte.
  std::string result;
  for (;;) {
    const int c = getc_unlocked(stream);
    // The end of the stream and a zero byte look alike to the caller.
    if (c == EOF || c == 0) return result;
    result.push_back(static_cast<char>(c));
  }
}

}  // namespace sontra
