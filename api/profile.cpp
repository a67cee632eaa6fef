// Voice profiles: reading, checking and writing the text file kept beside a
// database (see include/sontra/profile.hpp for the format).
#include <sontra/profile.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <unistd.h>

namespace sontra {

namespace {

// Every check in this file fails through here, as an Error of kind kVoiceProfileError. The line
// end added here is why write_voice_profile cuts the last character off before it nests such a
// message in its own.
[[noreturn]] void fail(const std::string& text) { throw Error(kVoiceProfileError, text + "\n"); }

// With '\r' counted as a blank, trim takes it off the lines of a file with CRLF line ends.
constexpr std::string_view kBlanks = " \t\r";

// The result points into the caller's characters, so it lives no longer than they do. All blanks
// give an empty view.
std::string_view trim(std::string_view s) {
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// A phone name as a pho line can carry it.
bool usable_phone(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == ';' || name.front() == '#') return false;
  for (const char c : name) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // control characters; with it, UTF-8 names pass.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  }
  return true;
}

// True for a non-empty string of ASCII letters, digits and the characters of extra, whatever the
// locale.
bool all_of_chars(std::string_view s, std::string_view extra) {
  for (const char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    extra.find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return !s.empty();
}

// Reports a bad value of the field on the line being read.
class LineReader {
 public:
  LineReader(const std::string& origin) : origin_(origin) {}
  // To be called before any check of a line, since bad() names the line and key set here.
  void at(int line, std::string_view key) {
    line_ = line;
    key_ = key;
  }
  [[noreturn]] void bad(const std::string& what) const {
    fail("voice profile " + origin_ + ", line " + std::to_string(line_) + ": " + key_ + ": " + what);
  }

  float number(std::string_view value, float low, float high, const char* unit) const {
    // strtof needs a terminating NUL, which a string_view does not promise, hence the copy.
    const std::string text(value);
    char* end = nullptr;
    // strtof sets errno only on failure, so a stale ERANGE would refuse a good value.
    errno = 0;
    const float x = std::strtof(text.c_str(), &end);
    // The end test refuses trailing text: "1.5x" stops at the x. isfinite is needed for "nan",
    // which passes both range comparisons because each is false for it. Both bounds are themselves
    // allowed.
    if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(x) ||
        x < low || x > high) {
      char range[96];
      std::snprintf(range, sizeof range, "a number from %g to %g%s", static_cast<double>(low),
                    static_cast<double>(high), unit);
      bad("'" + text + "' is not " + range);
    }
    return x;
  }

  // Goes through number(), so "250.0" is taken as 250 while "2.5" is refused. The float holds
  // whole numbers exactly up to 2^24, far above the limits used here.
  int whole(std::string_view value, int low, int high, const char* unit) const {
    const float x = number(value, static_cast<float>(low), static_cast<float>(high), unit);
    if (x != std::floor(x)) bad("'" + std::string(value) + "' is not a whole number" + unit);
    return static_cast<int>(x);
  }

  bool yes_no(std::string_view value) const {
    if (value == "yes") return true;
    if (value == "no") return false;
    bad("'" + std::string(value) + "' is neither yes nor no");
  }

  std::string phone(std::string_view value) const {
    if (!usable_phone(value))
      bad("'" + std::string(value) +
          "' is not a phone name (no blanks, at most 255 bytes, not starting with ';' or '#')");
    return std::string(value);
  }

 private:
  // A reference: the string given to the constructor must outlive the reader.
  const std::string& origin_;
  int line_ = 0;
  std::string key_;
};

// The shortest plain decimal that reads back as the same float ("1.1", not
// "1.10000002"; "100", not "1e+02").
std::string number_text(float x) {
  char text[64];
  for (int digits = 1; digits <= 9; ++digits) {
    // For 1.1f one digit gives "1", which reads back as another float, and two give "1.1", which
    // is returned. For 100 one and two digits give "1e+02", refused for its exponent, and three
    // give "100".
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(x));
    if (std::strchr(text, 'e') == nullptr && std::strtof(text, nullptr) == x) return text;
  }
  // Reached when every form has an exponent, as for 0.00001 ("1e-05"). Nine significant digits are
  // enough to read any finite float back exactly.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(x));
  return text;
}

}  // namespace

// An explicit mapping comes before the silence field, so a "phone pau x" line wins over it. A
// phone with neither passes unchanged.
std::string VoiceProfile::voice_phone(std::string_view front_end_phone) const {
  for (const auto& [from, to] : phones) {
    if (from == front_end_phone) return to;
  }
  if (front_end_phone == "pau" && !silence.empty()) return silence;
  return std::string(front_end_phone);
}

std::string voice_profile_path(const std::string& database_path) {
  const size_t slash = database_path.rfind('/');
  const size_t dot = database_path.rfind('.');
  // A dot counts only inside the last path component and not as its first character: "/v/en1.db"
  // gives "/v/en1.profile", while "/v.1/en1" and "/v/.db" just get ".profile" appended.
  const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (has_extension ? database_path.substr(0, dot) : database_path) + ".profile";
}

// Reads the text line by line, with fields in any order; a field not given keeps its VoiceProfile
// default. The first bad line throws, so no half-read profile is returned.
VoiceProfile parse_voice_profile(std::string_view text, const std::string& origin) {
  VoiceProfile profile;
  LineReader reader(origin);
  std::set<std::string> seen;
  int number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Blank and comment lines are counted too, so that messages give the line's true place in the
    // file.
    ++number;
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    const size_t gap = line.find_first_of(kBlanks);
    const std::string key(line.substr(0, gap));
    const std::string_view value = gap == std::string_view::npos ? std::string_view() : trim(line.substr(gap));
    reader.at(number, key);
    if (line.find('\0') != std::string_view::npos) reader.bad("the line holds a NUL byte");
    // insert() reports false for a key already seen. "phone" is exempt because each mapping has
    // its own line; its branch looks for duplicates itself.
    if (key != "phone" && !seen.insert(key).second) reader.bad("given twice");
    if (value.empty() && key != "description") reader.bad("no value");

    if (key == "name") {
      if (!all_of_chars(value, "._-") || value.size() > 64)
        reader.bad("'" + std::string(value) + "' is not a name (letters, digits, '.', '_', '-'; at most 64)");
      profile.name = value;
    } else if (key == "description") {
      profile.description = value;
    } else if (key == "language") {
      if (!all_of_chars(value, "-") || value.size() > 35 || value.front() == '-')
        reader.bad("'" + std::string(value) + "' is not a language tag (such as en-US)");
      profile.language = value;
    } else if (key == "sex") {
      if (value != "male" && value != "female" && value != "unknown")
        reader.bad("'" + std::string(value) + "' is not male, female or unknown");
      profile.sex = value;
    } else if (key == "front-end") {
      if (value != "english" && value != "none")
        reader.bad("'" + std::string(value) + "' is not a front end this library has (english, none)");
      profile.front_end = value;
    } else if (key == "silence") {
      profile.silence = reader.phone(value);
    } else if (key == "phone") {
      const size_t split = value.find_first_of(kBlanks);
      if (split == std::string_view::npos)
        reader.bad("'" + std::string(value) + "' is not two names (the front end's, the voice's)");
      const std::string from = reader.phone(value.substr(0, split));
      // For "ax @" the split is at 2, giving "ax" and "@". A third word would stay in this second
      // part, where reader.phone refuses it for the blank inside.
      const std::string to = reader.phone(trim(value.substr(split)));
      for (const auto& given : profile.phones) {
        // Only the front end's name must be unique; several may map to the same voice phone.
        if (given.first == from) reader.bad("the phone '" + from + "' is mapped twice");
      }
      profile.phones.emplace_back(from, to);
    } else if (key == "cluster-names") {
      profile.cluster_names = reader.yes_no(value);
    } else if (key == "duration-stretch") {
      profile.duration_stretch = reader.number(value, 0.25f, 4.0f, "");
    } else if (key == "f0-mean") {
      profile.f0_mean = reader.number(value, 40.0f, 400.0f, " Hz");
    } else if (key == "f0-spread") {
      profile.f0_spread = reader.number(value, 0.0f, 200.0f, " Hz");
    } else if (key == "pause-phrase") {
      profile.pause_phrase_ms = reader.whole(value, 0, 5000, " ms");
    } else if (key == "pause-edge") {
      profile.pause_edge_ms = reader.whole(value, 0, 5000, " ms");
    } else if (key == "final-lengthening") {
      profile.final_lengthening = reader.number(value, 0.5f, 3.0f, "");
    } else {
      // A field that format_voice_profile writes needs a branch above, or write_voice_profile ends
      // here and refuses the profile.
      reader.bad("unknown field (see the profile format: name, description, language, sex, front-end, "
                 "silence, phone, cluster-names, duration-stretch, f0-mean, f0-spread, pause-phrase, "
                 "pause-edge, final-lengthening)");
    }
  }
  if (profile.name.empty()) fail("voice profile " + origin + ": name: missing (every profile names its voice)");
  return profile;
}

VoiceProfile read_voice_profile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("voice profile " + path + ": cannot be read");
  std::string text;
  // A profile is a few lines; anything much larger is not one.
  constexpr size_t kLargest = 1 << 20;
  char block[4096];
  // The last, short block makes read() fail but still has bytes to append. For 5000 bytes the
  // reads give 4096, then 904 with a failure, then 0, which ends the loop.
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    text.append(block, static_cast<size_t>(in.gcount()));
    // Tested after each block, so that an endless input stops at most one block past the limit.
    if (text.size() > kLargest) fail("voice profile " + path + ": larger than 1 MB, not a profile");
  }
  if (in.bad()) fail("voice profile " + path + ": cannot be read");
  return parse_voice_profile(text, path);
}

std::optional<VoiceProfile> load_voice_profile(const std::string& database_path) {
  const std::string path = voice_profile_path(database_path);
  // No profile beside the database is a normal case and gives nullopt; one that exists but is
  // unreadable or wrong throws.
  if (::access(path.c_str(), F_OK) != 0) return std::nullopt;
  return read_voice_profile(path);
}

std::string format_voice_profile(const VoiceProfile& p) {
  std::string out =
      "# Sontra voice profile: who the voice is and how text is spoken with it.\n"
      "# One field a line, \"key value\"; lines starting with '#' are comments.\n";
  auto field = [&out](const std::string& key, const std::string& value) {
    out += key;
    if (!value.empty()) out += " " + value;
    out += "\n";
  };
  field("name", p.name);
  if (!p.description.empty()) field("description", p.description);
  // Empty fields are left out because the parser refuses a key without a value, description
  // excepted.
  if (!p.language.empty()) field("language", p.language);
  field("sex", p.sex);
  field("front-end", p.front_end);
  if (!p.silence.empty()) field("silence", p.silence);
  for (const auto& [from, to] : p.phones) field("phone", from + " " + to);
  field("cluster-names", p.cluster_names ? "yes" : "no");
  out += "# Prosody\n";
  field("duration-stretch", number_text(p.duration_stretch));
  field("f0-mean", number_text(p.f0_mean));
  field("f0-spread", number_text(p.f0_spread));
  // Tests whether a pause is set, not its value: a pause of 0 is written.
  if (p.pause_phrase_ms) field("pause-phrase", std::to_string(*p.pause_phrase_ms));
  if (p.pause_edge_ms) field("pause-edge", std::to_string(*p.pause_edge_ms));
  field("final-lengthening", number_text(p.final_lengthening));
  return out;
}

void write_voice_profile(const std::string& path, const VoiceProfile& profile) {
  const std::string text = format_voice_profile(profile);
  // What is written must read back as the same profile (a bad value, a
  // line end inside a field, blanks around a value would not).
  bool same = false;
  try {
    // Parsing the text again applies every range and name check to a profile built in code. A
    // description of " x" would come back as "x" and be refused.
    same = parse_voice_profile(text, path) == profile;
  } catch (const Error& e) {
    fail("voice profile " + path + ": not written, a field is bad: " +
         std::string(e.what()).substr(0, std::string(e.what()).size() - 1));
  }
  if (!same) fail("voice profile " + path + ": not written, a field would read back differently");
  // Written beside the target and then renamed over it, so a failed write leaves an existing
  // profile as it was.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Pushes buffered bytes out before the state is tested, so that a full disk shows up here. The
    // enclosing block then closes the file before the rename.
    out.flush();
    if (!out) {
      std::remove(temporary.c_str());
      fail("voice profile " + path + ": cannot be written");
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    fail("voice profile " + path + ": cannot be written");
  }
}

}  // namespace sontra
