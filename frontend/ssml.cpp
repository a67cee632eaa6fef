// SSML through expat: a stack of open elements with the prosody and say-as
// in force, turned into a flat list of pieces as the parser goes.
#include <sontra/ssml.hpp>

#include <expat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sontra {

namespace {

struct ParserDeleter {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
using ParserPtr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

// kSkip text is dropped; kSub text is dropped because the alias was said in its place. Children
// start with their parent's value, so a whole subtree stays silent.
enum class Content { kSpeak, kSkip, kSub };

// The settings in force inside one open element. start copies the parent's entry and changes the
// copy, so popping it brings the parent's settings back.
struct Open {
  std::string name;
  SsmlProsody prosody;
  bool spell = false;
  Content content = Content::kSpeak;
};

// Cuts a namespace prefix at the last colon, so "ssml:speak" matches "speak".
std::string local_name(const char* name) {
  std::string n(name);
  const size_t colon = n.rfind(':');
  return colon == std::string::npos ? n : n.substr(colon + 1);
}

// The cast to unsigned char is needed because tolower is undefined for the negative values a char
// above 0x7F can have.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  const size_t b = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(a, b - a + 1));
}

// A number with an optional sign, then the rest of the text as its unit.
// Only digits and one point: no exponents, no "inf" or "nan".
bool split_number(std::string_view text, double& value, std::string& unit, bool& has_sign) {
  const std::string s = trim(text);
  size_t i = 0;
  has_sign = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) { has_sign = true; ++i; }
  const size_t start = i;
  bool digits = false, point = false;
  while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || (s[i] == '.' && !point))) {
    if (s[i] == '.') point = true; else digits = true;
    ++i;
  }
  // At least one digit is needed, so "+" and "." fail. Digits and point together may take 12
  // characters, the sign not counted.
  if (!digits || i - start > 12) return false;
  // The sign stays in the value as well as in has_sign: "-2st" gives -2, "st" and true. Callers
  // use the flag to tell a change from an absolute amount.
  value = std::strtod(s.substr(0, i).c_str(), nullptr);
  unit = lower(trim(s.substr(i)));
  return std::isfinite(value);
}

struct Named {
  const char* name;
  float value;
};

// The key is trimmed and lower-cased, so table names must be in lower case to match. On nullopt
// the value functions go on to try a number.
std::optional<float> named(std::string_view text, const Named* table, size_t n) {
  const std::string key = lower(trim(text));
  for (size_t i = 0; i < n; ++i) {
    if (key == table[i].name) return table[i].value;
  }
  return std::nullopt;
}

constexpr Named kRates[] = {{"x-slow", 0.5f}, {"slow", 0.75f}, {"medium", 1.0f},
                            {"fast", 1.4f},   {"x-fast", 2.0f}, {"default", 1.0f}};
constexpr Named kPitches[] = {{"x-low", 0.7f}, {"low", 0.85f},   {"medium", 1.0f},
                              {"high", 1.15f}, {"x-high", 1.3f}, {"default", 1.0f}};
constexpr Named kVolumes[] = {{"silent", 0.0f}, {"x-soft", 0.25f}, {"soft", 0.5f}, {"medium", 1.0f},
                              {"loud", 1.5f},   {"x-loud", 2.0f},  {"default", 1.0f}};
constexpr Named kStrengths[] = {{"none", 0},     {"x-weak", 100}, {"weak", 200},
                                {"medium", 400}, {"strong", 700}, {"x-strong", 1200}};

// rate: a name, a percentage ("150%", or "+20%" as a change), or a multiplier.
std::optional<float> rate_value(std::string_view text) {
  if (auto v = named(text, kRates, std::size(kRates))) return v;
  double n; std::string unit; bool sign;
  if (!split_number(text, n, unit, sign)) return std::nullopt;
  // Unsigned, "150%" is 1.5; signed, "+20%" is 1.2 and "-20%" is 0.8. No range is checked here:
  // start clamps the product.
  if (unit == "%") return static_cast<float>(sign ? 1.0 + n / 100.0 : n / 100.0);
  if (unit.empty() && !sign) return static_cast<float>(n);
  return std::nullopt;
}

// pitch: a name, a change in percent or semitones ("+10%", "-2st"), or a
// frequency ("200Hz", or "+20Hz" as a change) relative to the base.
std::optional<float> pitch_value(std::string_view text, float base_hz) {
  if (auto v = named(text, kPitches, std::size(kPitches))) return v;
  double n; std::string unit; bool sign;
  if (!split_number(text, n, unit, sign)) return std::nullopt;
  if (unit == "%") return static_cast<float>(sign ? 1.0 + n / 100.0 : n / 100.0);
  // Twelve semitones double the frequency: "+12st" gives 2.0 and "-12st" gives 0.5. A missing sign
  // counts as plus.
  if (unit == "st") return static_cast<float>(std::pow(2.0, n / 12.0));
  // With a base of 100 Hz, "200Hz" gives 2.0 and "+20Hz" gives 1.2. parse_ssml makes sure the base
  // is above zero before this division.
  if (unit == "hz") return static_cast<float>(sign ? (static_cast<double>(base_hz) + n) / static_cast<double>(base_hz)
                                   : n / static_cast<double>(base_hz));
  return std::nullopt;
}

// volume: a name, a change in dB or percent, or a number 0..100 where 100 is
// the speaker's own volume.
std::optional<float> volume_value(std::string_view text) {
  if (auto v = named(text, kVolumes, std::size(kVolumes))) return v;
  double n; std::string unit; bool sign;
  if (!split_number(text, n, unit, sign)) return std::nullopt;
  if (unit == "db") return static_cast<float>(std::pow(10.0, n / 20.0));
  if (unit == "%") return static_cast<float>(sign ? 1.0 + n / 100.0 : n / 100.0);
  if (unit.empty()) return static_cast<float>(sign ? 1.0 + n / 100.0 : n / 100.0);
  return std::nullopt;
}

// break time: "500ms", "1.5s".
std::optional<double> time_ms(std::string_view text) {
  double n; std::string unit; bool sign;
  // A negative time is refused, while "+500ms" and "-0s" pass. The trimmed text has a first
  // character because split_number has found a digit in it.
  if (!split_number(text, n, unit, sign) || (sign && n != 0.0 && trim(text)[0] == '-')) return std::nullopt;
  if (unit == "ms") return n;
  if (unit == "s") return n * 1000.0;
  return std::nullopt;
}

// Drives one parse. Expat calls the static handlers with this object as user data, and they pass
// events to start, end and text, which keep stack_ and add to doc_. A handler that rejects the
// input records why and stops the parser; fail_here throws once XML_Parse has returned. read moves
// doc_ out, so a Reader serves for one document.
class Reader {
 public:
  Reader(float base_pitch_hz) : base_hz_(base_pitch_hz) {}

  SsmlDocument read(std::string_view text) {
    parser_.reset(XML_ParserCreate(nullptr));
    if (!parser_) throw SsmlError("SSML: out of memory");
    XML_Parser p = parser_.get();
    XML_SetUserData(p, this);
    XML_SetElementHandler(p, &Reader::on_start, &Reader::on_end);
    XML_SetCharacterDataHandler(p, &Reader::on_text);
    XML_SetStartDoctypeDeclHandler(p, &Reader::on_doctype);
    XML_SetEntityDeclHandler(p, &Reader::on_entity_decl);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    // No handler for external entities: expat never opens one.
    // Large inputs go in slices so that a length never overflows an int.
    constexpr size_t kSlice = 1 << 20;
    size_t at = 0;
    do {
      const size_t n = std::min(kSlice, text.size() - at);
      // Expat holds back a tag or character cut by a slice's end until the next call. last tells
      // it that no more will come, so elements still open become an error.
      const bool last = at + n == text.size();
      if (XML_Parse(p, text.data() + at, static_cast<int>(n), last) != XML_STATUS_OK) fail_here();
      at += n;
    } while (at < text.size());
    if (!seen_root_) throw SsmlError("SSML: no speak element");
    return std::move(doc_);
  }

 private:
  float base_hz_;
  ParserPtr parser_;
  SsmlDocument doc_;
  std::vector<Open> stack_;
  bool seen_root_ = false;
  std::string refusal_;  // why the parser was stopped by a handler
  XML_Size refusal_line_ = 0, refusal_column_ = 0;

  [[noreturn]] void fail_here() {
    XML_Parser p = parser_.get();
    // A stopped parser reports merely that it was aborted, so a recorded refusal goes before
    // expat's own error text. Expat counts columns from 0, hence the + 1 below.
    const bool refused = !refusal_.empty();
    const std::string what = refused ? refusal_ : XML_ErrorString(XML_GetErrorCode(p));
    const XML_Size line = refused ? refusal_line_ : XML_GetCurrentLineNumber(p);
    const XML_Size column = refused ? refusal_column_ : XML_GetCurrentColumnNumber(p);
    throw SsmlError("SSML line " + std::to_string(line) + ", column " + std::to_string(column + 1) + ": " +
                    what);
  }

  void refuse(std::string why) {
    // The first refusal is kept: expat may still call some handlers after a stop, and a later one
    // must not replace the reason.
    if (refusal_.empty()) {
      refusal_ = std::move(why);
      // The place of the event being handled, not where the parser stops.
      refusal_line_ = XML_GetCurrentLineNumber(parser_.get());
      refusal_column_ = XML_GetCurrentColumnNumber(parser_.get());
    }
    XML_StopParser(parser_.get(), XML_FALSE);
  }

  void warn(std::string text) {
    // Warnings after the hundredth are dropped, so a long document full of odd markup does not
    // grow the list without end.
    if (doc_.warnings.size() < 100) doc_.warnings.push_back(std::move(text));
  }

  static void on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Reader*>(self)->refuse("a document type declaration is not allowed in SSML");
  }
  static void on_entity_decl(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                             const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<Reader*>(self)->refuse("entity declarations are not allowed in SSML");
  }
  static void on_start(void* self, const XML_Char* name, const XML_Char** attributes) {
    static_cast<Reader*>(self)->start(name, attributes);
  }
  static void on_end(void* self, const XML_Char* name) { static_cast<Reader*>(self)->end(name); }
  static void on_text(void* self, const XML_Char* text, int length) {
    static_cast<Reader*>(self)->text(std::string_view(text, static_cast<size_t>(length)));
  }

  static const char* attribute(const XML_Char** attributes, const char* key) {
    // Expat passes names and values in alternate slots, ended by a null. The returned pointer
    // lasts for the callback, so callers must copy what they keep.
    for (int i = 0; attributes[i]; i += 2) {
      if (local_name(attributes[i]) == key) return attributes[i + 1];
    }
    return nullptr;
  }

  bool speaking() const { return !stack_.empty() && stack_.back().content == Content::kSpeak; }

  void add(SsmlPiece piece) { doc_.pieces.push_back(std::move(piece)); }

  void add_boundary(SsmlPiece::Kind kind) {
    // One boundary where several meet (</s></p>): the strongest.
    if (!doc_.pieces.empty()) {
      // A boundary that is already last is reused: a paragraph upgrades a sentence, and a sentence
      // leaves a paragraph as it is.
      SsmlPiece& last = doc_.pieces.back();
      if (last.kind == SsmlPiece::Kind::kSentence || last.kind == SsmlPiece::Kind::kParagraph) {
        if (kind == SsmlPiece::Kind::kParagraph) last.kind = kind;
        return;
      }
    }
    if (doc_.pieces.empty()) return;  // nothing before it to end
    SsmlPiece piece;
    piece.kind = kind;
    add(std::move(piece));
  }

  float clamp(float value, float lo, float hi, const char* what) {
    if (value < lo || value > hi) {
      warn(std::string("SSML: ") + what + " kept within its limits");
      return std::clamp(value, lo, hi);
    }
    return value;
  }

  void start(const char* raw_name, const XML_Char** attributes) {
    const std::string name = local_name(raw_name);
    if (!seen_root_) {
      if (name != "speak") return refuse("the outermost element must be speak, not " + name);
      seen_root_ = true;
      stack_.push_back(Open{name, {}, false, Content::kSpeak});
      return;
    }
    if (static_cast<int>(stack_.size()) >= kSsmlMaxDepth) return refuse("elements nested too deeply");
    Open open = stack_.back();
    open.name = name;
    // Taken before the branches below change open.content: it tells whether the surroundings are
    // spoken, and so whether this element may add pieces.
    const bool active = open.content == Content::kSpeak;
    if (name == "prosody") {
      if (const char* v = attribute(attributes, "rate")) {
        if (auto r = rate_value(v)) open.prosody.rate *= *r;
        else warn(std::string("SSML: prosody rate '") + v + "' not understood");
      }
      if (const char* v = attribute(attributes, "pitch")) {
        if (auto r = pitch_value(v, base_hz_)) open.prosody.pitch *= *r;
        else warn(std::string("SSML: prosody pitch '") + v + "' not understood");
      }
      if (const char* v = attribute(attributes, "volume")) {
        if (auto r = volume_value(v)) open.prosody.volume *= *r;
        else warn(std::string("SSML: prosody volume '") + v + "' not understood");
      }
      // Nested prosody multiplies: "slow" around "fast" gives 0.75 * 1.4 = 1.05 before the limits.
      // Clamping at each level means an inner element starts from the kept value, not the one
      // asked for.
      open.prosody.rate = clamp(open.prosody.rate, kSsmlMinRate, kSsmlMaxRate, "rate");
      open.prosody.pitch = clamp(open.prosody.pitch, kSsmlMinPitch, kSsmlMaxPitch, "pitch");
      open.prosody.volume = clamp(open.prosody.volume, 0.0f, kSsmlMaxVolume, "volume");
    } else if (name == "break") {
      if (active) add_break(attributes);
    } else if (name == "mark") {
      const char* mark = attribute(attributes, "name");
      if (!mark || !*mark) {
        warn("SSML: a mark without a name");
      } else if (active) {
        SsmlPiece piece;
        piece.kind = SsmlPiece::Kind::kMark;
        piece.text = mark;
        add(std::move(piece));
      }
    } else if (name == "say-as") {
      const char* how = attribute(attributes, "interpret-as");
      const std::string kind = how ? lower(how) : std::string();
      // Spelling is switched on here but not off, so a nested say-as of another kind still spells
      // until this element closes.
      if (kind == "characters" || kind == "spell-out" || kind == "letters" || kind == "verbatim")
        open.spell = true;
    } else if (name == "sub") {
      const char* alias = attribute(attributes, "alias");
      if (alias) {
        // The alias goes out with the settings of the surroundings, then the element's own text is
        // dropped. An empty alias still silences that text, as say ignores empty input.
        if (active) say(alias, open);
        open.content = Content::kSub;
      } else {
        warn("SSML: a sub without an alias: its text is read");
      }
    } else if (name == "s" || name == "p") {
      // The start tag makes a boundary too, so loose text standing before the element is ended.
      if (active) add_boundary(name == "p" ? SsmlPiece::Kind::kParagraph : SsmlPiece::Kind::kSentence);
    } else if (name == "desc" || name == "meta" || name == "metadata" || name == "lexicon") {
      open.content = Content::kSkip;
    } else if (name == "audio" || name == "emphasis" || name == "voice" || name == "lang" ||
               name == "phoneme" || name == "token" || name == "w") {
      // Their text is spoken as it is.
    } else if (name == "speak") {
      return refuse("speak inside speak");
    } else {
      warn("SSML: element " + name + " is read as plain text");
    }
    // Reached by break and mark as well, though they hold no text: end pops one entry per element,
    // so an accepted start must push one.
    stack_.push_back(std::move(open));
  }

  void end(const char* raw_name) {
    // Expat can still report the end of an empty element whose start was refused. For a refused
    // root nothing was pushed, and pop_back needs an entry.
    if (stack_.empty()) return;
    const std::string name = local_name(raw_name);
    if ((name == "s" || name == "p") && speaking())
      add_boundary(name == "p" ? SsmlPiece::Kind::kParagraph : SsmlPiece::Kind::kSentence);
    stack_.pop_back();
  }

  void add_break(const XML_Char** attributes) {
    // A time that is understood wins over strength. Otherwise strength is tried, and 400 stays if
    // that fails too: time "soon" with strength "strong" warns and gives 700.
    double ms = 400;  // medium
    bool given = false;
    if (const char* t = attribute(attributes, "time")) {
      if (auto v = time_ms(t)) { ms = *v; given = true; }
      else warn(std::string("SSML: break time '") + t + "' not understood");
    }
    if (!given) {
      if (const char* s = attribute(attributes, "strength")) {
        if (auto v = named(s, kStrengths, std::size(kStrengths))) ms = *v;
        else warn(std::string("SSML: break strength '") + s + "' not understood");
      }
    }
    // The limit must come before the rounding and cast: "999999999999s" is far beyond an int in
    // ms.
    if (ms > kSsmlMaxBreakMs) {
      warn("SSML: a break is kept to " + std::to_string(kSsmlMaxBreakMs) + " ms");
      ms = kSsmlMaxBreakMs;
    }
    SsmlPiece piece;
    piece.kind = SsmlPiece::Kind::kBreak;
    piece.break_ms = static_cast<int>(std::lround(ms));
    add(std::move(piece));
  }

  void say(std::string_view text, const Open& open) {
    if (text.empty()) return;
    if (!doc_.pieces.empty()) {
      SsmlPiece& last = doc_.pieces.back();
      // Expat may deliver one run of text in several calls, for instance around a line end or an
      // entity, so text with equal settings joins the last piece. A break, mark or boundary in
      // between is a piece itself and prevents the joining.
      if (last.kind == SsmlPiece::Kind::kText && last.spell == open.spell && last.prosody == open.prosody) {
        last.text.append(text);
        return;
      }
    }
    SsmlPiece piece;
    piece.text = std::string(text);
    piece.spell = open.spell;
    piece.prosody = open.prosody;
    add(std::move(piece));
  }

  void text(std::string_view text) {
    if (speaking()) say(text, stack_.back());
  }
};

// Letter names as words the lexicon says as the letter.
constexpr std::array<const char*, 26> kLetters = {
    "ay", "bee", "see", "dee", "ee", "eff", "gee", "aitch", "eye", "jay", "kay", "el", "em",
    "en", "oh", "pee", "cue", "are", "ess", "tee", "you", "vee", "double you", "ex", "why", "zee"};
constexpr std::array<const char*, 10> kDigits = {"zero", "one", "two", "three", "four",
                                                 "five", "six", "seven", "eight", "nine"};

}  // namespace

SsmlDocument parse_ssml(std::string_view text, float base_pitch_hz) {
  // The negated test also catches NaN, for which a comparison is false. Zero, negative, NaN and
  // infinite bases become 105 Hz, so pitch_value can divide by the base.
  if (!(base_pitch_hz > 0.0f) || !std::isfinite(base_pitch_hz)) base_pitch_hz = 105.0f;
  return Reader(base_pitch_hz).read(text);
}

// Skips a UTF-8 byte order mark, then white space, XML declarations and comments, to reach the
// first element. An unclosed declaration or comment gives false. Nothing is parsed, so parse_ssml
// can still throw on text accepted here.
bool looks_like_ssml(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  for (;;) {
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return false;
    text.remove_prefix(start);
    if (text.substr(0, 5) == "<?xml") {
      const size_t end = text.find("?>");
      if (end == std::string_view::npos) return false;
      text.remove_prefix(end + 2);
    } else if (text.substr(0, 4) == "<!--") {
      const size_t end = text.find("-->");
      if (end == std::string_view::npos) return false;
      text.remove_prefix(end + 3);
    } else {
      break;
    }
  }
  if (text.substr(0, 6) != "<speak") return false;
  // The name must end after "speak", so "<speaker" is not taken; input that stops right there is
  // accepted.
  return text.size() == 6 || std::string_view(" \t\r\n>/").find(text[6]) != std::string_view::npos;
}

// The views point at string literals, so they outlive the call. An empty one makes spell_out leave
// the character out.
std::string_view sign_name(char c) {
  switch (c) {
    case '!': return "exclamation mark";
    case '"': return "quote";
    case '#': return "number sign";
    case '$': return "dollar";
    case '%': return "percent";
    case '&': return "and";
    case '\'': return "apostrophe";
    case '(': return "left paren";
    case ')': return "right paren";
    case '*': return "star";
    case '+': return "plus";
    case ',': return "comma";
    case '-': return "dash";
    case '.': return "dot";
    case '/': return "slash";
    case ':': return "colon";
    case ';': return "semicolon";
    case '<': return "less than";
    case '=': return "equals";
    case '>': return "greater than";
    case '?': return "question mark";
    case '@': return "at";
    case '[': return "left bracket";
    case '\\': return "backslash";
    case ']': return "right bracket";
    case '^': return "caret";
    case '_': return "underscore";
    case '`': return "backtick";
    case '{': return "left brace";
    case '|': return "bar";
    case '}': return "right brace";
    case '~': return "tilde";
    default: return "";
  }
}

// Turns each character into its name, joined by commas and closed by a full stop: "a1 $" becomes
// "ay, one, dollar.". Text with nothing to name, such as spaces, gives an empty string without the
// full stop.
std::string spell_out(std::string_view text) {
  std::string out;
  auto word = [&](std::string_view w) {
    if (!out.empty()) out += ", ";
    out += w;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isalpha(c)) {
      word(kLetters[static_cast<size_t>(std::tolower(c) - 'a')]);
    } else if (std::isdigit(c)) {
      word(kDigits[c - '0']);
    } else if (c >= 0x80) {
      // A character beyond ASCII goes on whole, for the text cleaner to
      // make of it what it can.
      size_t n = 1;
      while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
      word(text.substr(i, n));
      // n counts the first byte and the continuation bytes after it. The loop's own ++i makes the
      // last step, hence n - 1: a two-byte character moves i by 1 here and 1 there.
      i += n - 1;
    } else if (std::string_view name = sign_name(static_cast<char>(c)); !name.empty()) {
      word(name);
    }
    // White space and control characters: nothing.
  }
  if (!out.empty()) out += ".";
  return out;
}

}  // namespace sontra
