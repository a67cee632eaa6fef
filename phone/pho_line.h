// The line level of pho input: the conversions a pho line is read with, the
// comment and flush patterns, the commands and the phone line grammar.
//
// Pho lines are read with the C library's formatted-input rules ("%s", "%f",
// a blank skipping any white space). The scanners below reproduce those rules
// character for character (the "C" locale's white space and decimal point),
// and leave the conversion of the characters a "%f" consumed to strtof, as the
// library does; they neither allocate nor re-measure the line at every call.
// A line is a zero-terminated text: anything after a zero byte is not seen.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sontra {

/// The settings that pho commands change while a file is read. A reader
/// normally owns its own; an edition whose settings last for the whole run
/// hands the same record to every reader it creates.
struct PhoSettings {
  std::string comment_pattern = ";";  // matched at the start of a line
  std::string flush_pattern = "#";    // matched at the start of a line
  float time_ratio = 1.0f;            // multiplies every duration read
  float frequency_ratio = 1.0f;       // multiplies every pitch frequency read
  std::string silence_name;           // the phone that opens and closes utterances
};

/// The comment pattern becomes a copy of text; null means ";".
void set_comment_string(PhoSettings& settings, const char* text);
/// The flush pattern becomes a copy of text; null means "#".
void set_flush_string(PhoSettings& settings, const char* text);

/// Longest phone name a phone line may carry; a longer one is a line error.
inline constexpr std::size_t kMaxPhoneName = 255;
/// Longest token the FLUSH command takes; a longer one leaves the command
/// unread (ignored like any other unknown command text).
inline constexpr std::size_t kMaxFlushToken = 99;

/// White space of the "C" locale: blank, \t, \n, \v, \f, \r.
constexpr bool is_scan_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
const char* skip_scan_space(const char* p);

/// Characters of the line at text matched by pattern, where a white-space
/// character of the pattern matches any run of white space (none included) and
/// every other character itself. 0 when it does not match; a match of no
/// characters (an empty pattern, say) does not count either.
/// Example: match_pattern(";  ;T=2", "; ;") is 4.
std::size_t match_pattern(const char* text, std::string_view pattern);

/// One "%f" conversion at p: leading white space skipped, then the longest
/// run the library would take (sign, digits, point, exponent, "inf",
/// "infinity", "nan", hexadecimal). Returns the position after every
/// character taken, or null when the conversion fails. The run taken may be
/// longer than the number: "1e+x" gives 1 and takes "1e+".
const char* scan_float(const char* p, float& value);
/// One "%s" conversion: white space skipped, then a token of other
/// characters. Returns the position after it, or null at the end of the text.
const char* scan_token(const char* p, std::string_view& token);
/// The literal part of a format: a blank skips any white space, any other
/// character must stand next in the text. Returns the position after the
/// match, or null.
const char* scan_literal(const char* p, std::string_view literal);

/// " ( %f , %f ) %n": the pair counts only when the closing parenthesis and
/// the white space after it were read too. Returns the position after it.
const char* scan_bracketed_pair(const char* p, float& first, float& second);
/// " %f %f%n". Returns the position after the second number.
const char* scan_plain_pair(const char* p, float& first, float& second);

/// A pitch pair as written on a phone line: position in percent of the
/// phone's duration, frequency in Hz.
struct PitchPair {
  float percent = 0.0f;
  float frequency = 0.0f;
};

/// A phone line read as written, before any ratio is applied. The reader keeps
/// one and reuses its storage from line to line.
struct PhoneLine {
  std::string name;
  float duration = 0.0f;
  std::vector<PitchPair> pairs;
};

/// Reads the name, the duration and the pitch pairs of a phone line ("%s
/// %f%n", then pairs in either form until none is found; only white space may
/// be left). A line without name and duration, or with a name longer than
/// kMaxPhoneName, is fatal -3; other text after the duration is fatal -2.
/// Example: "a 80 0 120 (50, 130)" gives a, 80 and the pairs (0, 120), (50, 130).
void parse_phone_line(const char* line, PhoneLine& phone);

/// What a line of a pho file is.
enum PhoLineKind : int {
  PHO_LINE_PHONE = 0,    // a phone line
  PHO_LINE_FLUSH = 1,    // begins with the flush pattern
  PHO_LINE_COMMENT = 2,  // begins with the comment pattern once
  PHO_LINE_COMMAND = 3,  // begins with the comment pattern twice
  PHO_LINE_BLANK = 4,    // white space only
};

/// Classifies a line after its leading white space; the flush pattern is
/// tried before the comment pattern. For a command line, command receives the
/// command text: it begins twice the first match's length after the line
/// start (at the end of the line if that lies beyond it).
PhoLineKind classify_pho_line(const char* line, const PhoSettings& settings, const char** command);

/// " T = %f" and the like: letter is the command's name ("T", "F").
/// True when the number was read.
bool read_ratio_command(const char* text, std::string_view letter, float& value);
/// " FLUSH %s": true when a token of at most kMaxFlushToken characters was read.
bool read_flush_command(const char* text, std::string_view& token);

/// The commands of the current edition, tried in order: T, F, FLUSH. Text that
/// fits none of them is ignored.
void run_pho_command(const char* text, PhoSettings& settings);

}  // namespace sontra
