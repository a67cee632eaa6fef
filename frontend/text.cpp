#include "frontend/text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace sontra {

namespace {

// Length of the UTF-8 sequence that starts with this byte, or 0 when the
// byte cannot start one.
size_t utf8_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

void note(std::vector<std::string>& skipped, std::string what) {
  if (std::find(skipped.begin(), skipped.end(), what) == skipped.end())
    skipped.push_back(std::move(what));
}

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Words after which a full stop does not end the sentence.
bool is_abbreviation(std::string_view word) {
  static const std::string_view known[] = {
      "mr",  "mrs", "ms",   "dr",  "prof", "st",  "jr",   "sr",  "vs",  "etc", "e.g",
      "i.e", "no",  "fig",  "gen", "gov",  "sgt", "capt", "col", "lt",  "mt",  "ave",
      "inc", "ltd", "co",   "corp", "jan", "feb", "mar",  "apr", "jun", "jul", "aug",
      "sep", "sept", "oct", "nov", "dec", "approx", "dept", "est", "rev", "hon", "u.s"};
  std::string lower;
  for (char c : word) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.size() == 1 && std::isalpha(static_cast<unsigned char>(lower[0]))) return true;
  return std::find(std::begin(known), std::end(known), lower) != std::end(known);
}

// Letters and marks that have a plain ASCII form the front end can say.
std::string_view plain_form(std::string_view c) {
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"\u2018", "'"}, {"\u2019", "'"}, {"\u201C", "\""}, {"\u201D", "\""}, {"\u2013", "-"},
      {"\u2014", " - "}, {"\u2026", "..."}, {"\u00A0", " "}, {"\u00E0", "a"}, {"\u00E1", "a"},
      {"\u00E2", "a"}, {"\u00E4", "a"}, {"\u00E7", "c"}, {"\u00E8", "e"}, {"\u00E9", "e"},
      {"\u00EA", "e"}, {"\u00EB", "e"}, {"\u00EE", "i"}, {"\u00EF", "i"}, {"\u00F1", "n"},
      {"\u00F4", "o"}, {"\u00F6", "o"}, {"\u00F9", "u"}, {"\u00FA", "u"}, {"\u00FB", "u"},
      {"\u00FC", "u"}, {"\u00C9", "E"}, {"\u00C0", "A"}, {"\u00C7", "C"}, {"\u00D6", "O"},
      {"\u00DC", "U"}, {"\u00C4", "A"}};
  for (const auto& [from, to] : table)
    if (from == c) return to;
  return {};
}

}  // namespace

std::string clean_text(std::string_view text, std::vector<std::string>& skipped) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t' || c == '\n' || c == '\r') {
      out += ' ';
      ++i;
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
    } else {
      size_t n = c >= 0x80 ? utf8_length(c) : 0;
      bool whole = n > 0 && i + n <= text.size();
      for (size_t k = 1; whole && k < n; ++k)
        whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      if (whole && !plain_form(text.substr(i, n)).empty()) {
        out += plain_form(text.substr(i, n));
        i += n;
        continue;
      }
      if (whole) {
        note(skipped, std::string(text.substr(i, n)));
        i += n;
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        note(skipped, hex);
        ++i;
      }
      // A skipped character between two words still parts them.
      if (!out.empty() && out.back() != ' ') out += ' ';
    }
  }
  return out;
}

namespace {

bool ends_with_illion(std::string_view word) {
  while (!word.empty() && std::string_view("\"'`.,:;!?(){}[]").find(word.back()) != std::string_view::npos)
    word.remove_suffix(1);
  if (word.size() < 6) return false;
  std::string end(word.substr(word.size() - 6));
  for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == "illion";
}

// The library reads a sum of money with commas and decimals it does not take
// as cents ("$1,234.567", "$1,234.5") or before "million", "billion"
// ("$1,234 billion") by handing its digits with their commas to a step that
// takes digits only, which then reads outside its tables. Such sums lose
// their commas, and are read as the library reads them without; any other
// sum keeps them ("$490,858,765" is read in millions, without them digit by
// digit).
std::string plain_sums(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find(' ', i);
    if (end == std::string_view::npos) end = text.size();
    const size_t next = text.find_first_not_of(' ', end);
    const size_t next_end = next == std::string_view::npos ? text.size() : std::min(text.find(' ', next), text.size());
    const bool before_illion = next != std::string_view::npos && ends_with_illion(text.substr(next, next_end - next));
    // The library splits a word at its marks, so a sum may stand anywhere
    // in it (",$1,234.567").
    for (size_t k = i; k < end;) {
      out += text[k];
      if (text[k] != '$') {
        ++k;
        continue;
      }
      size_t a = k + 1;
      while (a < end && (std::isdigit(static_cast<unsigned char>(text[a])) || text[a] == ',')) ++a;
      size_t decimals = 0;
      if (a < end && text[a] == '.') {
        while (a + 1 + decimals < end && std::isdigit(static_cast<unsigned char>(text[a + 1 + decimals]))) ++decimals;
      }
      const bool plain = decimals == 1 || decimals > 2 || (before_illion && a == end);
      for (size_t d = k + 1; d < a; ++d) {
        if (!(plain && text[d] == ',')) out += text[d];
      }
      k = a;
    }
    if (end < text.size()) out += ' ';
    i = end + 1;
  }
  return out;
}

}  // namespace

std::string bound_for_front_end(std::string_view text) {
  std::string blanked;
  blanked.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    blanked += byte <= 0x20 || byte >= 0x7F ? ' ' : c;
  }
  const std::string sums = plain_sums(blanked);
  std::string out;
  out.reserve(sums.size() + sums.size() / kMaxFrontEndToken);
  size_t run = 0;  // characters since the last space
  for (const char c : sums) {
    if (c == ' ') {
      run = 0;
    } else if (run == kMaxFrontEndToken) {
      out += ' ';
      run = 0;
    }
    if (c != ' ') ++run;
    out += c;
  }
  return out;
}

void SentenceSplitter::take(size_t end, std::vector<std::string>& out) {
  std::string sentence = pending_.substr(0, end);
  size_t next = end;
  while (next < pending_.size() && is_space(pending_[next])) ++next;
  pending_.erase(0, next);
  const size_t first = sentence.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return;
  const size_t last = sentence.find_last_not_of(" \t\r\n");
  out.push_back(sentence.substr(first, last - first + 1));
}

std::vector<std::string> SentenceSplitter::add(std::string_view text) {
  std::vector<std::string> out;
  if (!pending_.empty() && !text.empty() && !is_space(pending_.back()) && !is_space(text.front()))
    pending_ += ' ';  // pieces are lines: their ends part words
  pending_.append(text);
  for (;;) {
    // Find the next sentence end after what has been scanned.
    size_t end = std::string::npos;
    const size_t reach = std::min(pending_.size(), max_length_ + 1);
    for (size_t i = 0; i < reach; ++i) {
      const char c = pending_[i];
      if (c != '.' && c != '!' && c != '?') continue;
      // The end is after the closing quotes and brackets, which belong to
      // the sentence; one that would end past max_length is cut below.
      size_t j = i + 1;
      while (j < reach && std::string_view("\"')]").find(pending_[j]) != std::string_view::npos) ++j;
      if (j >= reach) break;  // the next word has not arrived yet, or it is too far
      if (!is_space(pending_[j])) continue;
      size_t k = j;
      while (k < pending_.size() && is_space(pending_[k])) ++k;
      if (k >= pending_.size()) break;
      const auto next = static_cast<unsigned char>(pending_[k]);
      if (c != '.') {
        end = j;
        break;
      }
      if (!(std::isupper(next) || std::isdigit(next) || next == '"' || next == '\'' || next == '('))
        continue;
      size_t w = i;
      while (w > 0 && !is_space(pending_[w - 1])) --w;
      std::string_view word(pending_.data() + w, i - w);
      while (!word.empty() && std::string_view("\"'([").find(word.front()) != std::string_view::npos)
        word.remove_prefix(1);
      if (is_abbreviation(word)) continue;
      end = j;
      break;
    }
    if (end != std::string::npos) {
      take(end, out);
      continue;
    }
    if (pending_.size() > max_length_) {
      // A very long run without a sentence end: cut at its last comma, else
      // its last space, else where it stands.
      const std::string_view head(pending_.data(), max_length_);
      size_t cut = head.rfind(", ");
      if (cut == std::string_view::npos || cut < max_length_ / 2) {
        cut = head.rfind(' ');
        if (cut == std::string_view::npos || cut == 0) cut = max_length_;
      } else {
        cut += 1;
      }
      take(cut, out);
      continue;
    }
    return out;
  }
}

std::vector<std::string> SentenceSplitter::end_paragraph() {
  std::vector<std::string> out;
  take(pending_.size(), out);
  return out;
}

std::vector<std::string> SentenceSplitter::finish() { return end_paragraph(); }

}  // namespace sontra
