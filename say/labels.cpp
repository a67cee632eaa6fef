/*
 * Writes the phone and word timings of finished audio as TextGrid, Audacity or JSON text. Timings
 * are gathered into a LabelTrack with add_timings(), and format_labels() has tiers() turn them
 * into two gapless lists of intervals, which each format then prints in its own way. Positions
 * stay whole sample counts until seconds() prints them, so rounding cannot open gaps between
 * neighbours.
 */
#include "say/labels.h"

#include <algorithm>
#include <cstdio>

#include "support/errors.h"

namespace sontra {

namespace {

// The tail has to be given in lower case, since only the text's letters are folded: "a.TextGrid"
// ends with ".textgrid". A text that is nothing but the tail, such as ".txt", does not match.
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
  // Samples, with end just past the last one, so one interval's end is the next one's start.
  int64_t start, end;
  std::string text;
  int word = -1;  // in the words tier: the word's index
};

// Seconds of a sample count, with digits enough to tell every sample apart.
std::string seconds(int64_t samples, int rate) {
  char text[48];
  // Trailing zeros are dropped: at 16000 samples a second, 48000 gives "3" and 24001 gives
  // "1.5000625".
  std::snprintf(text, sizeof text, "%.10g", static_cast<double>(samples) / rate);
  return text;
}

std::string quoted(const std::string& text, bool json) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') {
      // TextGrid escapes a quote by doubling it, JSON with a backslash.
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
  // The end of what is tiled so far. Starts are clamped to it, so where phones overlap the later
  // one is cut. With 100 samples, phones at 0-40, 30-60 and 70-90 become 0-40, 40-60, a gap 60-70,
  // 70-90 and a gap 90-100.
  int64_t at = 0;
  for (const LabelPhone& p : track.phones) {
    const int64_t start = std::clamp<int64_t>(p.start, at, track.samples);
    const int64_t end = std::clamp<int64_t>(p.end, start, track.samples);
    if (start > at) {
      phones.push_back({at, start, ""});
      word_of.push_back(-1);
    }
    // A phone with no length left after clamping is dropped, along with its entry in word_of,
    // which has to stay in step with phones.
    if (end > start) {
      phones.push_back({start, end, p.name});
      // An index outside the track's words is treated as a pause, so the lookups by word index
      // further on stay in range.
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
    // Neighbouring phones of one word merge into one interval, and so do neighbouring pauses:
    // word_of 0, 0, -1, 1 gives three intervals. A gap inside a word splits it into two intervals
    // with the same text.
    if (i > 0 && word_of[i] == word_of[i - 1]) {
      words.back().end = phones[i].end;
    } else {
      words.push_back({phones[i].start, phones[i].end,
                       word_of[i] < 0 ? "" : track.words[static_cast<size_t>(word_of[i])].text,
                       word_of[i]});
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
    // TextGrid numbers its intervals from 1.
    out += "        intervals [" + std::to_string(i + 1) + "]:\n";
    out += "            xmin = " + seconds(tier[i].start, rate) + " \n";
    out += "            xmax = " + seconds(tier[i].end, rate) + " \n";
    out += "            text = " + quoted(tier[i].text, false) + " \n";
  }
}

}  // namespace

void add_timings(LabelTrack& track, SpeechTimings timings) {
  // Word indices are copied as they are, so they fit only when the track held no words before the
  // call. Sample rate, length and marks are left for the caller to fill in.
  for (PhoneTiming& p : timings.phones) track.phones.push_back({std::move(p.name), p.start, p.end, p.word});
  for (WordTiming& w : timings.words) {
    track.words.push_back({std::move(w.text), std::move(w.source), w.source_start, w.source_end});
  }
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
      // The number of tiers announced here must match those written below: the marks tier exists
      // only when there are marks.
      out += "tiers? <exists> \nsize = " + std::string(track.marks.empty() ? "2" : "3") + " \nitem []: \n";
      text_grid_tier(out, "words", words, track, 1);
      text_grid_tier(out, "phones", phones, track, 2);
      if (!track.marks.empty()) {
        out += "    item [3]:\n        class = \"TextTier\" \n        name = \"marks\" \n        xmin = 0 \n";
        out += "        xmax = " + seconds(track.samples, rate) + " \n";
        out += "        points: size = " + std::to_string(track.marks.size()) + " \n";
        for (size_t i = 0; i < track.marks.size(); ++i) {
          out += "        points [" + std::to_string(i + 1) + "]:\n";
          // A mark outside the audio is moved to its nearest end, since a point must lie between
          // the tier's xmin and xmax.
          out += "            number = " + seconds(std::clamp<int64_t>(track.marks[i].sample, 0, track.samples), rate) + " \n";
          out += "            mark = " + quoted(track.marks[i].name, false) + " \n";
        }
      }
      break;
    case LabelFormat::kAudacity: {
      // Words and phones in one track, in time order, a word before its first phone.
      size_t w = 0;
      for (const Interval& p : phones) {
        // Each word interval starts where some phone interval starts, so this loop gets through
        // all the words by the last phone. For "hi" the lines are the word, then "h", then "i".
        while (w < words.size() && words[w].start <= p.start) {
          if (!words[w].text.empty())
            out += seconds(words[w].start, rate) + "\t" + seconds(words[w].end, rate) + "\t" +
                   words[w].text + "\n";
          // Pauses are stepped over as well, or the loop would stay on them and hold back later
          // words.
          ++w;
        }
        if (!p.text.empty())
          out += seconds(p.start, rate) + "\t" + seconds(p.end, rate) + "\t" + p.text + "\n";
      }
      // Marks as point labels.
      for (const LabelMark& m : track.marks) {
        const std::string at = seconds(std::clamp<int64_t>(m.sample, 0, track.samples), rate);
        std::string name = m.name;
        for (char& c : name) {
          // A tab separates the fields and a line break ends the label, so either one in a name
          // would break the line apart.
          if (c == '\t' || c == '\n' || c == '\r') c = ' ';
        }
        // Equal start and end times make it a point label.
        out += at + "\t" + at + "\t" + name + "\n";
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
          // Pauses are left out of JSON, so the comma depends on whether an entry has been written
          // and not on the index.
          if (i.text.empty()) continue;
          out += first ? "\n" : ",\n";
          first = false;
          out += std::string("    {\"") + key + "\": " + quoted(i.text, true) +
                 ", \"start\": " + seconds(i.start, rate) + ", \"end\": " + seconds(i.end, rate) +
                 ", \"start_sample\": " + std::to_string(i.start) +
                 ", \"end_sample\": " + std::to_string(i.end);
          // Phone intervals keep the default of -1, so only the words get the source fields.
          if (i.word >= 0) {
            const LabelWord& w = track.words[static_cast<size_t>(i.word)];
            out += ", \"source\": " + quoted(w.source, true) +
                   ", \"source_start\": " + std::to_string(w.source_start) +
                   ", \"source_end\": " + std::to_string(w.source_end);
          }
          out += "}";
        }
        out += first ? "]" : "\n  ]";
        // JSON allows no comma after the last member, so the caller has to say which list ends the
        // object; phones does when there are no marks.
        out += last ? "\n" : ",\n";
      };
      list("words", "word", words, false);
      list("phones", "phone", phones, track.marks.empty());
      if (!track.marks.empty()) {
        out += "  \"marks\": [";
        for (size_t i = 0; i < track.marks.size(); ++i) {
          const int64_t at = std::clamp<int64_t>(track.marks[i].sample, 0, track.samples);
          out += (i ? ",\n" : "\n") + std::string("    {\"mark\": ") + quoted(track.marks[i].name, true) +
                 ", \"time\": " + seconds(at, rate) + ", \"sample\": " + std::to_string(at) + "}";
        }
        out += "\n  ]\n";
      }
      out += "}\n";
      break;
    }
  }
  return out;
}

}  // namespace sontra
