// Onset-cluster names for plain pho text (include/sontra/clusters.hpp): the
// consonants that open a syllable together are found from the text's
// analysis or by the onset rule, then named as the text path names them
// (use_cluster_names).
#include "frontend/cluster_pho.h"

#include <sontra/clusters.hpp>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "frontend/english.h"
#include "frontend/text.h"

namespace sontra {

namespace {

// Onsets of two and three consonants that English allows, in the front end's
// phone names.
constexpr std::array<std::string_view, 44> kOnsets = {
    "p l",  "p r",  "p y",  "b l",  "b r",  "b y",  "t r",   "t w",   "d r",   "d w",   "k l",
    "k r",  "k w",  "k y",  "g l",  "g r",  "g w",  "f l",   "f r",   "f y",   "v y",   "th r",
    "th w", "sh r", "hh y", "m y",  "s p",  "s t",  "s k",   "s m",   "s n",   "s l",   "s w",
    "s f",  "s y",  "n y",  "s p l", "s p r", "s p y", "s t r", "s k l", "s k r", "s k w", "s k y"};

bool is_onset(const std::vector<std::string_view>& run) {
  if (run.size() < 2) return true;
  std::string joined;
  for (const std::string_view phone : run) joined += std::string(joined.empty() ? "" : " ") + std::string(phone);
  return std::find(kOnsets.begin(), kOnsets.end(), joined) != kOnsets.end();
}

bool is_nucleus(std::string_view name) {
  return is_vowel_phone(name) || name == "ai" || name == "aor" || name == "el" || name == "em" ||
         name == "en";
}

bool is_silence(std::string_view name, std::string_view silence) {
  return name == silence || name == "pau" || name == "_" || name == "h#";
}

// Already a cluster or syllable name ("s_", "_t", "_t_", "$k").
bool is_marked(std::string_view name) {
  return name.size() > 1 && (name.front() == '_' || name.back() == '_' || name.front() == '$');
}

bool is_plain_consonant(std::string_view name, std::string_view silence) {
  return !is_nucleus(name) && !is_silence(name, silence) && !is_marked(name);
}

}  // namespace

void mark_onsets_by_rule(SpokenSentence& sentence, std::string_view silence) {
  auto& phones = sentence.phones;
  for (SpokenPhone& p : phones) p.onset_pair = false;
  size_t i = 0;
  while (i < phones.size()) {
    if (!is_plain_consonant(phones[i].name, silence)) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < phones.size() && is_plain_consonant(phones[end].name, silence)) ++end;
    // The run [i, end) opens a syllable only before a vowel.
    if (end < phones.size() && is_nucleus(phones[end].name)) {
      for (size_t start = i; start + 1 < end; ++start) {
        std::vector<std::string_view> tail;
        for (size_t k = start; k < end; ++k) tail.push_back(phones[k].name);
        if (is_onset(tail)) {
          for (size_t k = start; k + 1 < end; ++k) phones[k].onset_pair = true;
          break;
        }
      }
    }
    i = end;
  }
}

void mark_onsets_from_text(SpokenSentence& sentence, std::string_view text, std::string_view silence) {
  mark_onsets_by_rule(sentence, silence);
  // The analysis' phones, silences left out, with their onset marks.
  std::vector<SpokenPhone> analysed;
  std::vector<size_t> place;  // the analysis' own index of each, to see which are neighbours
  EnglishFrontEnd front_end;
  SentenceSplitter splitter;
  std::vector<std::string> skipped;
  std::vector<std::string> pieces = splitter.add(clean_text(text, skipped));
  for (std::string& piece : splitter.finish()) pieces.push_back(std::move(piece));
  size_t counted = 0;
  for (const std::string& piece : pieces) {
    const SpokenSentence spoken = front_end.analyse(piece);
    for (size_t k = 0; k < spoken.phones.size(); ++k) {
      if (spoken.phones[k].name != "pau") {
        analysed.push_back(spoken.phones[k]);
        place.push_back(counted + k);
      }
    }
    counted += spoken.phones.size() + 1;  // sentences are never neighbours
  }
  std::vector<size_t> mine;  // the pho's phones, silences left out
  for (size_t k = 0; k < sentence.phones.size(); ++k) {
    if (!is_silence(sentence.phones[k].name, silence)) mine.push_back(k);
  }
  const size_t n = mine.size(), m = analysed.size();
  if (n == 0 || m == 0 || n * m > 4'000'000) return;  // too long to match: the rule stands

  // Edit distance over the names, then back through it for the matches.
  std::vector<std::vector<uint32_t>> cost(n + 1, std::vector<uint32_t>(m + 1));
  for (size_t a = 0; a <= n; ++a) cost[a][0] = static_cast<uint32_t>(a);
  for (size_t b = 0; b <= m; ++b) cost[0][b] = static_cast<uint32_t>(b);
  for (size_t a = 1; a <= n; ++a) {
    for (size_t b = 1; b <= m; ++b) {
      const bool same = sentence.phones[mine[a - 1]].name == analysed[b - 1].name;
      cost[a][b] = std::min({cost[a - 1][b] + 1, cost[a][b - 1] + 1, cost[a - 1][b - 1] + (same ? 0u : 1u)});
    }
  }
  std::vector<long> match(n, -1);  // pho phone -> analysed phone
  for (size_t a = n, b = m; a > 0 && b > 0;) {
    const bool same = sentence.phones[mine[a - 1]].name == analysed[b - 1].name;
    if (same && cost[a][b] == cost[a - 1][b - 1]) {
      match[a - 1] = static_cast<long>(b - 1);
      --a;
      --b;
    } else if (cost[a][b] == cost[a - 1][b - 1] + 1) {
      --a;
      --b;
    } else if (cost[a][b] == cost[a - 1][b] + 1) {
      --a;
    } else {
      --b;
    }
  }
  // Pairs of the pho that match neighbouring phones of the analysis take the
  // analysis' syllables; the others keep the rule's answer.
  for (size_t a = 0; a + 1 < n; ++a) {
    if (mine[a + 1] != mine[a] + 1 || match[a] < 0 || match[a + 1] != match[a] + 1) continue;
    const size_t b = static_cast<size_t>(match[a]);
    if (place[b + 1] != place[b] + 1) continue;
    SpokenPhone& phone = sentence.phones[mine[a]];
    if (is_plain_consonant(phone.name, silence)) phone.onset_pair = analysed[b].onset_pair;
  }
}

std::string use_cluster_names_in_pho(std::string_view pho, const Voice& voice, std::string_view text) {
  // Where each phone line's name lies in the text.
  struct Name {
    size_t offset, length;
  };
  std::vector<Name> names;
  SpokenSentence sentence;
  for (size_t start = 0; start < pho.size();) {
    size_t end = pho.find('\n', start);
    if (end == std::string_view::npos) end = pho.size();
    const std::string_view line = pho.substr(start, end - start);
    const size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string_view::npos && line[first] != ';' && line[first] != '#') {
      const size_t last = line.find_first_of(" \t\r", first);
      const size_t length = (last == std::string_view::npos ? line.size() : last) - first;
      names.push_back({start + first, length});
      SpokenPhone phone;
      phone.name = std::string(line.substr(first, length));
      sentence.phones.push_back(std::move(phone));
    }
    start = end + 1;
  }
  const std::string silence = voice.silence_phone();
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    mark_onsets_by_rule(sentence, silence);
  } else {
    mark_onsets_from_text(sentence, text, silence);
  }
  const std::vector<std::string> plain = [&] {
    std::vector<std::string> v;
    for (const SpokenPhone& p : sentence.phones) v.push_back(p.name);
    return v;
  }();
  use_cluster_names(sentence, [&voice](std::string_view l, std::string_view r) { return voice.has_diphone(l, r); });

  std::string out;
  size_t copied = 0;
  for (size_t k = 0; k < names.size(); ++k) {
    if (sentence.phones[k].name == plain[k]) continue;
    out.append(pho.substr(copied, names[k].offset - copied));
    out += sentence.phones[k].name;
    copied = names[k].offset + names[k].length;
  }
  out.append(pho.substr(copied));
  return out;
}

}  // namespace sontra
