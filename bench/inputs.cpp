/*
 * Builds the benchmark's inputs from seeded generators: a voice database of computed waveforms,
 * pho sentences that step only through diphones the phone set has, and English prose drawn from a
 * fixed table. The phone list feeds the database writer, which draws a random shape for each phone
 * pair, appends that pair's frames and period types to one spec, and writes the file once at the
 * end. Sentence and prose building loop until the requested length is reached, so both may
 * overshoot by part of a sentence. Every random draw advances a generator's state, so adding,
 * removing or reordering draws changes all later output for that seed.
 */
#include "bench/inputs.h"

#include <cmath>
#include <cstdio>

#include "tools/dbwriter/dbwriter.h"

namespace sontra::bench {

namespace {

// A small deterministic generator (numbers must not depend on the library).
class Lcg {
 public:
  // The arithmetic wraps modulo 2^32, which unsigned types make well defined. The state must stay
  // uint32_t for a seed to give the same sequence everywhere.
  explicit Lcg(uint32_t seed) : state_(seed * 2654435761u + 12345u) {}
  uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    // Drops the low 8 bits, which have short cycles in a generator with a power-of-two modulus,
    // leaving values of 24 bits.
    return state_ >> 8;
  }
  int range(int low, int high) {  // low..high inclusive
    // Needs high >= low: with high one below low the modulus would be zero. For example, range(6,
    // 7) is 6 + next() % 2.
    return low + static_cast<int>(next() % static_cast<uint32_t>(high - low + 1));
  }

 private:
  uint32_t state_;
};

// At 16000 samples a second, 160 samples are 10 ms, so the voiced wave has a 100 Hz fundamental.
constexpr int kPeriod = 160;
constexpr int kRate = 16000;

// One voiced period: a few harmonics whose weights depend on the phone, so
// that joins between phones differ as they do in recorded speech.
void append_voiced_frame(std::vector<int16_t>& samples, int phone, int k) {
  const double pi = 3.14159265358979323846;
  for (int j = 0; j < kPeriod; ++j) {
    double x = 0.0;
    for (int h = 1; h <= 6; ++h) {
      // The sine keeps each weight between 0.5/h and 1.5/h. Over six harmonics the sum is at most
      // 1.5 * 2.45 = 3.675, so after scaling by 6000 a sample stays within 22050 and fits int16_t.
      const double weight = 1.0 / h * (1.0 + 0.5 * std::sin(phone * 0.7 + h + k * 0.1));
      // Each harmonic completes h whole cycles in a frame, so following frames of the same phone
      // continue in phase; only the weights drift with k.
      x += weight * std::sin(2.0 * pi * h * j / kPeriod + phone * 0.3 * h);
    }
    samples.push_back(static_cast<int16_t>(std::lround(x * 6000.0)));
  }
}

void append_noise_frame(std::vector<int16_t>& samples, Lcg& noise) {
  for (int j = 0; j < kPeriod; ++j) samples.push_back(static_cast<int16_t>(noise.range(-3000, 3000)));
}

}  // namespace

std::vector<VoicePhone> synthetic_phones() {
  // Silence must stay at index 0, because write_synthetic_voice takes phones[0] as the silence
  // when it orders the rows. With 29 voiced and 11 unvoiced phones the list has 41 entries, hence
  // 41 * 41 = 1681 rows.
  std::vector<VoicePhone> phones = {{"_", false}};
  for (const char* v : {"a", "e", "i", "o", "u", "@", "E", "O", "aa", "ii", "uu", "ai", "au", "oi",
                        "m", "n", "N", "l", "r", "w", "j", "b", "d", "g", "v", "z", "Z", "D",
                        "dZ"}) {
    phones.push_back({v, true});
  }
  for (const char* u : {"p", "t", "k", "f", "s", "S", "h", "T", "tS", "x", "ts"}) {
    phones.push_back({u, false});
  }
  return phones;
}

bool write_synthetic_voice(const std::string& path, const std::vector<VoicePhone>& phones,
                           const std::string& version) {
  dbwriter::DatabaseSpec spec;
  spec.version = version;
  spec.freq = kRate;
  spec.period_length = kPeriod;
  spec.kind = 1;
  spec.info_strings = {"synthetic benchmark voice", "16 kHz, period 160"};
  // Separate generators keep the period counts independent of how much noise the frames consume.
  Lcg noise(7);
  Lcg shape(11);
  // The silence phone is the left name of the last main row: its rows go last.
  std::vector<std::size_t> left_order;
  for (std::size_t a = 1; a < phones.size(); ++a) left_order.push_back(a);
  left_order.push_back(0);
  for (const std::size_t a : left_order) {
    for (std::size_t b = 0; b < phones.size(); ++b) {
      const int left_periods = shape.range(6, 7);
      const int right_periods = shape.range(6, 7);
      dbwriter::MainRow row;
      row.left = phones[a].name;
      row.right = phones[b].name;
      // The boundary is counted in samples from the row's start: 6 left periods give 960, 7 give
      // 1120.
      row.boundary = static_cast<int16_t>(left_periods * kPeriod);
      row.nb_period = static_cast<uint8_t>(left_periods + right_periods);
      // Frames follow the loader's mapping: a voiced period is one frame and
      // starts a frame late after an unvoiced one; an unvoiced period uses
      // its frame and the next.
      int frames = 0;
      // Starting as voiced means a row that opens with a voiced period gets no extra noise frame
      // before it.
      bool previous_voiced = true;
      for (int k = 0; k < row.nb_period; ++k) {
        const bool left_half = k < left_periods;
        const VoicePhone& phone = left_half ? phones[a] : phones[b];
        // Type 3 marks the voiced period next to the boundary, as a
        // labelled recording would; other voiced periods are type 2.
        const bool at_boundary = k == left_periods - 1 || k == left_periods;
        // One type is stored per period, not per frame, so this list can be shorter than the frame
        // count. With 6 left periods, periods 5 and 6 are the ones at the boundary.
        spec.period_types.push_back(phone.voiced ? (at_boundary ? 3 : 2) : 0);
        if (phone.voiced && !previous_voiced) {
          append_noise_frame(spec.samples, noise);
          ++frames;
        }
        if (phone.voiced) {
          append_voiced_frame(spec.samples, static_cast<int>(left_half ? a : b), k);
        } else {
          append_noise_frame(spec.samples, noise);
        }
        ++frames;
        previous_voiced = phone.voiced;
      }
      // A row ending unvoiced still needs the second frame of its last period. Six voiced then six
      // unvoiced periods give 6 + 6 + 1 = 13 frames; the reverse order also gives 13, with the
      // extra frame inserted at the change.
      if (!previous_voiced) {
        append_noise_frame(spec.samples, noise);
        ++frames;
      }
      // Must equal the frames just appended to spec.samples for this row. At most 14 periods and
      // one extra frame make 15, well inside uint8_t.
      row.stored_frames = static_cast<uint8_t>(frames);
      spec.main_rows.push_back(row);
    }
  }
  return dbwriter::write_database_file(path, spec);
}

std::vector<std::string> make_pho_sentences(const PhoneSet& phones, double seconds,
                                            uint32_t seed) {
  const std::string& silence = phones.silence;
  Lcg random(seed);
  std::vector<std::string> sentences;
  double total_ms = 0.0;
  char line[256];
  std::vector<const std::string*> candidates;
  // The total counts phones and closing pauses but not the opening silence. Each pass adds a pause
  // of at least 100 ms, so the loop ends even when no phone could be chosen; zero or negative
  // seconds give no sentences.
  while (total_ms < seconds * 1000.0) {
    std::string text;
    const int count = random.range(6, 20);
    const double start_pitch = random.range(110, 150);
    std::snprintf(line, sizeof line, "%s %d 50 %.0f\n", silence.c_str(), random.range(60, 200),
                  start_pitch);
    text += line;
    const std::string* previous = &silence;
    for (int p = 0; p < count; ++p) {
      // A diphone the voice has; the last phone must also lead to silence.
      candidates.clear();
      for (const std::string& name : phones.names) {
        if (name == silence || !phones.has(*previous, name)) continue;
        if (p == count - 1 && !phones.has(name, silence)) continue;
        candidates.push_back(&name);
      }
      if (candidates.empty()) break;
      // The reference is to a string inside phones.names, not to the candidate list, so previous
      // stays valid when candidates is cleared for the next phone.
      const std::string& name = *candidates[random.next() % candidates.size()];
      previous = &name;
      const int duration = random.range(40, 160);
      total_ms += duration;
      // Falls linearly by almost 30 over the sentence: from 140 with 10 phones, the first gets 140
      // and the last 113. The closing silence then takes 105.
      const double pitch = start_pitch - 30.0 * p / count;
      switch (random.range(0, 3)) {
        case 0:  // no pitch point: its pitch comes from its neighbours
          std::snprintf(line, sizeof line, "%s %d\n", name.c_str(), duration);
          break;
        case 1:
          std::snprintf(line, sizeof line, "%s %d 50 %.1f\n", name.c_str(), duration, pitch);
          break;
        case 2:
          std::snprintf(line, sizeof line, "%s %d 0 %.1f 100 %.1f\n", name.c_str(), duration,
                        pitch + 4.0, pitch - 4.0);
          break;
        default:
          std::snprintf(line, sizeof line, "%s %d (20, %.1f) (80, %.1f)\n", name.c_str(),
                        duration, pitch + 8.0, pitch - 2.0);
          break;
      }
      text += line;
    }
    const int pause = random.range(100, 300);
    total_ms += pause;
    // The flush line must come last: measure_latency searches for the final "#\n" and sends it
    // apart from the rest of the sentence.
    std::snprintf(line, sizeof line, "%s %d 50 %.0f\n#\n", silence.c_str(), pause,
                  start_pitch - 35.0);
    text += line;
    sentences.push_back(std::move(text));
  }
  return sentences;
}

std::string make_pho_stream(const PhoneSet& phones, double seconds, uint32_t seed) {
  std::string all = "; benchmark pho stream\n";
  for (const std::string& sentence : make_pho_sentences(phones, seconds, seed)) all += sentence;
  return all;
}

namespace {

// Sentences written for the benchmark: ordinary prose with numbers, names
// and punctuation, as a front end meets them.
constexpr const char* kSentences[] = {
    "The morning train left the station at seven, half empty and quiet.",
    "She counted the boxes twice before she signed for the delivery.",
    "A narrow path climbs from the harbour to the old lighthouse on the hill.",
    "Most of the garden had been planted by her grandfather, long before the war.",
    "When the rain stopped, the children ran outside to look for snails.",
    "The meeting was moved to Thursday, because the hall was booked on Wednesday.",
    "He wrote the numbers in a small notebook that he kept in his coat pocket.",
    "Nobody expected the bridge to be finished so early in the spring.",
    "The library opens at nine and closes at five, except on Sundays.",
    "Two hundred and forty people came to hear the concert in the park.",
    "Her brother repairs bicycles in a workshop behind the bakery.",
    "If you follow the river for an hour, you will reach the next village.",
    "The letter arrived on a Monday, three weeks after it had been posted.",
    "Fresh bread, cheese and apples were all they needed for the journey.",
    "The old clock in the kitchen loses a few minutes every day.",
    "They painted the fence white and planted roses along the wall.",
};

}  // namespace

std::string make_english_text(int words, uint32_t seed) {
  // Uses the same step as Lcg but a different starting offset, so an equal seed gives a different
  // sequence here.
  uint32_t state = seed * 2654435761u + 1u;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  constexpr size_t kCount = sizeof kSentences / sizeof kSentences[0];
  std::string text;
  int count = 0;
  int in_paragraph = 0;
  while (count < words) {
    const std::string sentence = kSentences[next() % kCount];
    // Words are counted as spaces plus one, which relies on single spaces in the table's
    // sentences. The first sentence has 11 spaces and counts as 12 words.
    for (char c : sentence) count += c == ' ';
    ++count;
    text += sentence;
    // Paragraphs of four to seven sentences.
    if (++in_paragraph >= 4 + static_cast<int>(next() % 4)) {
      text += "\n\n";
      in_paragraph = 0;
    } else {
      text += ' ';
    }
  }
  text += '\n';
  return text;
}

}  // namespace sontra::bench
