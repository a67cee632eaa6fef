#include "say/labels.h"

#include <algorithm>
#include <cstdio>

#include "support/errors.h"

namespace sontra {

namespace {

bool ends_with(const std::string& text, const std::string& tail) {
  if (text.size() <= tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = text[text.size() - tail.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

struct Interval {
  int64_t start, end;
  std::string text;
};

// Seconds of a sample count, with digits enough to tell every sample apart.
std::string seconds(int64_t samples, int rate) {
  char text[48];
  std::snprintf(text, sizeof text, "%.10g", static_cast<double>(samples) / rate);
  return text;
}

std::string quoted(const std::string& text, bool json) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') {
      out += json ? "\\\"" : "\"\"";
    } else if (json && c == '\\') {
      out += "\\\\";
    } else if (json && static_cast<unsigned char>(c) < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c);
      out += code;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The two tiers, each tiling [0, samples): a word spans its phones; pauses
// and gaps are intervals named "".
void tiers(const LabelTrack& track, std::vector<Interval>& phones, std::vector<Interval>& words) {
  std::vector<int> word_of;  // per phone interval: its word, or -1
  int64_t at = 0;
  for (const LabelPhone& p : track.phones) {
    const int64_t start = std::clamp<int64_t>(p.start, at, track.samples);
    const int64_t end = std::clamp<int64_t>(p.end, start, track.samples);
    if (start > at) {
      phones.push_back({at, start, ""});
      word_of.push_back(-1);
    }
    if (end > start) {
      phones.push_back({start, end, p.name});
      const bool known = p.word >= 0 && static_cast<size_t>(p.word) < track.words.size();
      word_of.push_back(known ? p.word : -1);
    }
    at = std::max(at, end);
  }
  if (at < track.samples) {
    phones.push_back({at, track.samples, ""});
    word_of.push_back(-1);
  }
  for (size_t i = 0; i < phones.size(); ++i) {
    if (i > 0 && word_of[i] == word_of[i - 1]) {
      words.back().end = phones[i].end;
    } else {
      words.push_back({phones[i].start, phones[i].end,
                       word_of[i] < 0 ? "" : track.words[static_cast<size_t>(word_of[i])]});
    }
  }
}

void text_grid_tier(std::string& out, const char* name, const std::vector<Interval>& tier,
                    const LabelTrack& track, int number) {
  const int rate = track.sample_rate;
  out += "    item [" + std::to_string(number) + "]:\n";
  out += "        class = \"IntervalTier\" \n";
  out += std::string("        name = \"") + name + "\" \n";
  out += "        xmin = 0 \n";
  out += "        xmax = " + seconds(track.samples, rate) + " \n";
  out += "        intervals: size = " + std::to_string(tier.size()) + " \n";
  for (size_t i = 0; i < tier.size(); ++i) {
    out += "        intervals [" + std::to_string(i + 1) + "]:\n";
    out += "            xmin = " + seconds(tier[i].start, rate) + " \n";
    out += "            xmax = " + seconds(tier[i].end, rate) + " \n";
    out += "            text = " + quoted(tier[i].text, false) + " \n";
  }
}

}  // namespace

void LabelBuilder::add_produced(const std::string& name, int64_t start, int64_t end) {
  pending_.push_back({name, start, end, -1});
  settle();
}

void LabelBuilder::add_sentence(const std::vector<std::string>& phones, const std::vector<int>& words,
                                const std::vector<std::string>& word_texts) {
  Expected e;
  e.phones = phones;
  const int offset = static_cast<int>(track_.words.size());
  for (int w : words) e.words.push_back(w < 0 ? -1 : w + offset);
  track_.words.insert(track_.words.end(), word_texts.begin(), word_texts.end());
  if (!e.phones.empty()) expected_.push_back(std::move(e));
  settle();
}

// Matches the first expected sentence against what has been produced, as
// soon as it can be found; what comes before a match is final.
void LabelBuilder::settle() {
  while (!expected_.empty()) {
    const Expected& e = expected_.front();
    const size_t n = e.phones.size();
    size_t found = SIZE_MAX;
    for (size_t k = 0; k + n <= pending_.size() && found == SIZE_MAX; ++k) {
      size_t i = 0;
      while (i < n && pending_[k + i].name == e.phones[i]) ++i;
      if (i == n) found = k;
    }
    if (found == SIZE_MAX) {
      // Never found (it should always be): give up on it rather than hold
      // everything produced after it.
      if (pending_.size() < n + 4096) return;
      expected_.erase(expected_.begin());
      continue;
    }
    for (size_t i = 0; i < n; ++i) pending_[found + i].word = e.words[i];
    track_.phones.insert(track_.phones.end(), pending_.begin(),
                         pending_.begin() + static_cast<std::ptrdiff_t>(found + n));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(found + n));
    expected_.erase(expected_.begin());
  }
}

LabelTrack& LabelBuilder::finish(int64_t samples) {
  track_.phones.insert(track_.phones.end(), pending_.begin(), pending_.end());
  pending_.clear();
  expected_.clear();
  track_.samples = samples;
  return track_;
}

LabelFormat label_format_of(const std::string& path) {
  if (ends_with(path, ".textgrid")) return LabelFormat::kTextGrid;
  if (ends_with(path, ".txt")) return LabelFormat::kAudacity;
  if (ends_with(path, ".json")) return LabelFormat::kJson;
  throw FatalError(2, "sontra-say: the labels file " + path +
                          " must end in .TextGrid, .txt or .json\nTry 'sontra-say --help'.\n");
}

std::string format_labels(const LabelTrack& track, LabelFormat format) {
  std::vector<Interval> phones, words;
  tiers(track, phones, words);
  const int rate = track.sample_rate;
  std::string out;
  switch (format) {
    case LabelFormat::kTextGrid:
      // An empty tier still needs one interval: tiers() always gives one
      // when the audio has any length; none at all is written as one "".
      if (phones.empty()) phones.push_back({0, track.samples, ""});
      if (words.empty()) words.push_back({0, track.samples, ""});
      out += "File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n\n";
      out += "xmin = 0 \nxmax = " + seconds(track.samples, rate) + " \n";
      out += "tiers? <exists> \nsize = 2 \nitem []: \n";
      text_grid_tier(out, "words", words, track, 1);
      text_grid_tier(out, "phones", phones, track, 2);
      break;
    case LabelFormat::kAudacity: {
      // Words and phones in one track, in time order, a word before its first phone.
      size_t w = 0;
      for (const Interval& p : phones) {
        while (w < words.size() && words[w].start <= p.start) {
          if (!words[w].text.empty())
            out += seconds(words[w].start, rate) + "\t" + seconds(words[w].end, rate) + "\t" +
                   words[w].text + "\n";
          ++w;
        }
        if (!p.text.empty())
          out += seconds(p.start, rate) + "\t" + seconds(p.end, rate) + "\t" + p.text + "\n";
      }
      break;
    }
    case LabelFormat::kJson: {
      out += "{\n  \"sample_rate\": " + std::to_string(rate) + ",\n";
      out += "  \"samples\": " + std::to_string(track.samples) + ",\n";
      out += "  \"duration\": " + seconds(track.samples, rate) + ",\n";
      auto list = [&](const char* name, const char* key, const std::vector<Interval>& tier, bool last) {
        out += std::string("  \"") + name + "\": [";
        bool first = true;
        for (const Interval& i : tier) {
          if (i.text.empty()) continue;
          out += first ? "\n" : ",\n";
          first = false;
          out += std::string("    {\"") + key + "\": " + quoted(i.text, true) +
                 ", \"start\": " + seconds(i.start, rate) + ", \"end\": " + seconds(i.end, rate) +
                 ", \"start_sample\": " + std::to_string(i.start) +
                 ", \"end_sample\": " + std::to_string(i.end) + "}";
        }
        out += first ? "]" : "\n  ]";
        out += last ? "\n" : ",\n";
      };
      list("words", "word", words, false);
      list("phones", "phone", phones, true);
      out += "}\n";
      break;
    }
  }
  return out;
}

}  // namespace sontra
