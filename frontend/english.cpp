#include "frontend/english.h"

#include "frontend/english_models.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "frontend/text.h"

extern "C" {
#include <flite/flite.h>

// The language and lexicon initialisers of libflite_usenglish and
// libflite_cmulex; the package installs no header for them.
void usenglish_init(cst_voice* voice);
cst_lexicon* cmu_lex_init(void);
}

namespace sontra {

namespace {

// The libraries' process-wide set-up (the lexicon and the tables the
// language's first initialisation fills) happens once, under this lock; so do
// the making and releasing of each front end's voice record.
std::mutex& library_lock() {
  static std::mutex lock;
  return lock;
}

cst_lexicon* shared_lexicon() {  // call with the lock held
  static cst_lexicon* lexicon = cmu_lex_init();
  return lexicon;
}

int whole_ms(float seconds) { return static_cast<int>(std::lround(seconds * 1000.0f)); }

cst_item* first_item(cst_utterance* utt, const char* relation) {
  cst_relation* r = utt_relation(utt, relation);
  return r ? relation_head(r) : nullptr;
}

}  // namespace

struct EnglishFrontEnd::Language {
  cst_voice* voice = nullptr;
  const english::Models* models = nullptr;
  english::Session session;
};

EnglishFrontEnd::EnglishFrontEnd(const ProsodySettings& prosody)
    : language_(std::make_unique<Language>()) {
  std::lock_guard<std::mutex> hold(library_lock());
  cst_lexicon* lexicon = shared_lexicon();
  cst_voice* voice = new_voice();
  voice->name = "sontra-english";
  usenglish_init(voice);
  feat_set(voice->features, "lexicon", lexicon_val(lexicon));
  feat_set(voice->features, "postlex_func", uttfunc_val(lexicon->postlex));
  feat_set_float(voice->features, "int_f0_target_mean", prosody.f0_mean);
  feat_set_float(voice->features, "int_f0_target_stddev", prosody.f0_stddev);
  feat_set_float(voice->features, "duration_stretch", prosody.duration_stretch);
  // No waveform step: the text steps end with the F0 targets.
  language_->voice = voice;
  language_->models = &english::models_of(voice);
}

EnglishFrontEnd::~EnglishFrontEnd() {
  std::lock_guard<std::mutex> hold(library_lock());
  delete_voice(language_->voice);
}

const std::vector<std::string>& EnglishFrontEnd::phone_names() {
  static const std::vector<std::string> names = {
      "pau", "aa", "ae", "ah", "ao", "aw", "ax", "ay", "b",  "ch", "d",  "dh", "eh", "er",
      "ey",  "f",  "g",  "hh", "ih", "iy", "jh", "k",  "l",  "m",  "n",  "ng", "ow", "oy",
      "p",   "r",  "s",  "sh", "t",  "th", "uh", "uw", "v",  "w",  "y",  "z",  "zh"};
  return names;
}

bool is_vowel_phone(std::string_view name) {
  static const std::string_view vowels[] = {"aa", "ae", "ah", "ao", "aw", "ax", "axr", "ay", "eh",
                                            "er", "ey", "ih", "iy", "ow", "oy", "uh", "uw"};
  return std::find(std::begin(vowels), std::end(vowels), name) != std::end(vowels);
}

SpokenSentence EnglishFrontEnd::analyse(std::string_view sentence) {
  SpokenSentence out;
  if (sentence.find_first_not_of(" \t\r\n") == std::string_view::npos) return out;
  // Nothing the library's tokenizer cannot hold reaches it.
  const std::string text = bound_for_front_end(sentence);

  cst_utterance* utt = new_utterance();
  utt_set_input_text(utt, text.c_str());
  utt_init(utt, language_->voice);
  const std::vector<english::Target>& targets = language_->session.targets;
  if (!english::run_text_steps(utt, *language_->models, language_->session)) {
    delete_utterance(utt);
    return out;
  }

  // Words and syllables of every segment, through the syllable structure.
  struct Place {
    int word = -1;
    const cst_item* syllable = nullptr;
  };
  std::unordered_map<const cst_item*, Place> places;
  const cst_item* last_token = nullptr;
  for (cst_item* word = first_item(utt, "SylStructure"); word; word = item_next(word)) {
    const int index = static_cast<int>(out.words.size());
    out.words.emplace_back(item_name(word));
    const cst_item* token = item_parent(item_as(word, "Token"));
    if (token && token != last_token) out.tokens.emplace_back(item_name(token));
    out.word_tokens.push_back(token ? static_cast<int>(out.tokens.size()) - 1 : -1);
    if (token) last_token = token;
    for (cst_item* syl = item_daughter(word); syl; syl = item_next(syl)) {
      for (cst_item* seg = item_daughter(syl); seg; seg = item_next(seg)) {
        places[item_as(seg, "Segment")] = Place{index, syl};
      }
    }
  }

  std::vector<float> starts, ends;  // seconds, for placing the pitch targets
  std::vector<const cst_item*> syllables;
  int previous_end_ms = 0;
  float previous_end = 0.0f;
  for (cst_item* seg = first_item(utt, "Segment"); seg; seg = item_next(seg)) {
    const float end = item_feat_float(seg, "end");
    // Rounding the ends rather than the lengths keeps the sum on time.
    const int end_ms = std::max(previous_end_ms, whole_ms(end));
    SpokenPhone phone;
    phone.name = item_name(seg);
    phone.duration_ms = end_ms - previous_end_ms;
    const auto place = places.find(seg);
    if (place != places.end()) phone.word = place->second.word;
    syllables.push_back(place != places.end() ? place->second.syllable : nullptr);
    out.phones.push_back(std::move(phone));
    starts.push_back(previous_end);
    ends.push_back(end);
    previous_end_ms = end_ms;
    previous_end = end;
  }

  // Consonant pairs before the first vowel of their syllable.
  for (size_t i = 0; i + 1 < out.phones.size(); ++i) {
    if (!syllables[i] || syllables[i] != syllables[i + 1]) continue;
    if (is_vowel_phone(out.phones[i].name) || is_vowel_phone(out.phones[i + 1].name)) continue;
    bool before_vowel = false;
    for (size_t j = i + 2; j < out.phones.size() && syllables[j] == syllables[i]; ++j) {
      if (is_vowel_phone(out.phones[j].name)) {
        before_vowel = true;
        break;
      }
    }
    out.phones[i].onset_pair = before_vowel;
  }

  // Each F0 target goes to the phone it falls in, at its percent.
  size_t phone = 0;
  for (size_t t = 0; t < targets.size() && !out.phones.empty(); ++t) {
    const float pos = targets[t].pos;
    const float f0 = targets[t].f0;
    while (phone + 1 < out.phones.size() && pos >= ends[phone]) ++phone;
    const float length = ends[phone] - starts[phone];
    float share = length > 0.0f ? (pos - starts[phone]) / length : 0.0f;
    share = std::clamp(share, 0.0f, 1.0f);
    const int hz = static_cast<int>(std::lround(f0));
    if (hz <= 0) continue;
    out.phones[phone].pitch.push_back({static_cast<int>(std::lround(share * 100.0f)), hz});
  }

  delete_utterance(utt);
  // Text of punctuation alone says nothing: nothing but pauses.
  if (std::all_of(out.phones.begin(), out.phones.end(),
                  [](const SpokenPhone& p) { return p.name == "pau"; })) {
    out.phones.clear();
    out.words.clear();
    out.tokens.clear();
    out.word_tokens.clear();
  }
  return out;
}

void use_cluster_names(SpokenSentence& sentence,
                       const std::function<bool(std::string_view, std::string_view)>& has_diphone) {
  auto& phones = sentence.phones;
  for (size_t i = 1; i + 2 < phones.size(); ++i) {
    if (!phones[i].onset_pair) continue;
    // The run of consonants that open one syllable: i .. last.
    size_t last = i + 1;
    while (last + 1 < phones.size() && phones[last].onset_pair) ++last;
    if (last + 1 >= phones.size()) break;
    // Marked names: "x_" first, "_x_" between, "_x" last; the whole run
    // takes them when the voice has every diphone they then need.
    std::vector<std::string> names;
    for (size_t k = i; k <= last; ++k) {
      names.push_back((k == i ? "" : "_") + phones[k].name + (k == last ? "" : "_"));
    }
    bool fits = has_diphone(phones[i - 1].name, names.front()) &&
                has_diphone(names.back(), phones[last + 1].name);
    for (size_t k = 0; fits && k + 1 < names.size(); ++k) fits = has_diphone(names[k], names[k + 1]);
    if (fits) {
      for (size_t k = i; k <= last; ++k) phones[k].name = names[k - i];
    }
    i = last;
  }
}

}  // namespace sontra
