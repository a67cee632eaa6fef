// The text interface's analysis: running text to sentences with source
// offsets, sentences to phone records in a voice's names, and the matching of
// produced phones to the words they say.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "api/sentence_cache.h"
#include "api/text_impl.h"
#include "api/voice_impl.h"
#include "frontend/phrasing.h"

namespace sontra {

namespace api {

namespace {

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// How far a byte of a sentence is looked for ahead in the stream when the
// two differ in more than white space.
constexpr size_t kLookAhead = 4096;

size_t utf8_span(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  n = std::min(n, text.size() - i);
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return k;
  }
  return n;
}

// The source offset of every byte of the cleaned piece: the two are walked
// side by side; a character the cleaning replaced maps all its replacement to
// itself, one it left out maps nothing (or the space put in its place).
std::vector<size_t> align_cleaned(std::string_view piece, std::string_view cleaned, size_t base) {
  std::vector<size_t> origin(cleaned.size(), base + piece.size());
  size_t i = 0, j = 0;
  std::vector<std::string> ignored;
  while (j < cleaned.size() && i < piece.size()) {
    const char s = piece[i], c = cleaned[j];
    if (s == c || (c == ' ' && is_space(s))) {
      origin[j++] = base + i++;
      continue;
    }
    const size_t n = static_cast<unsigned char>(s) >= 0x80 ? utf8_span(piece, i) : 1;
    const std::string replaced = clean_text(piece.substr(i, n), ignored);
    if (!replaced.empty() && cleaned.substr(j, replaced.size()) == replaced) {
      for (size_t k = 0; k < replaced.size(); ++k) origin[j + k] = base + i;
      j += replaced.size();
    } else if (c == ' ') {
      origin[j++] = base + i;  // the space that parts the words around it
    }
    i += n;
  }
  return origin;
}

}  // namespace

std::vector<SourcedSentence> SourceReader::add(std::string_view piece,
                                               std::vector<std::string>& skipped) {
  const std::string cleaned = clean_text(piece, skipped);
  const std::vector<size_t> origin = align_cleaned(piece, cleaned, consumed_);
  consumed_ += piece.size();
  stream_ += cleaned;
  origin_.insert(origin_.end(), origin.begin(), origin.end());
  return place(splitter_.add(cleaned));
}

std::vector<SourcedSentence> SourceReader::end_paragraph() { return place(splitter_.end_paragraph()); }

void SourceReader::drop() {
  splitter_.finish();
  stream_.clear();
  origin_.clear();
}

// Finds each sentence in the stream: the splitter gives back the stream's
// text with white space trimmed or added between pieces.
std::vector<SourcedSentence> SourceReader::place(const std::vector<std::string>& sentences) {
  std::vector<SourcedSentence> out;
  // Where the next sentence starts looking; what is before it is dropped once,
  // after all the sentences, so that a long piece costs no more than its length.
  size_t cur = 0;
  for (const std::string& text : sentences) {
    SourcedSentence s;
    s.text = text;
    s.source.resize(text.size() + 1);
    for (size_t k = 0; k < text.size(); ++k) {
      const char ch = text[k];
      if (is_space(ch)) {
        s.source[k] = origin_at(cur);
        if (cur < stream_.size() && is_space(stream_[cur])) ++cur;
        continue;
      }
      size_t probe = cur;
      while (probe < stream_.size() && is_space(stream_[probe])) ++probe;
      if (probe >= stream_.size() || stream_[probe] != ch) {
        const size_t limit = std::min(stream_.size(), probe + kLookAhead);
        const size_t found = std::string_view(stream_).substr(0, limit).find(ch, probe);
        probe = found == std::string_view::npos ? stream_.size() + 1 : found;
      }
      if (probe < stream_.size()) {
        s.source[k] = origin_[probe];
        cur = probe + 1;
      } else {
        s.source[k] = origin_at(cur);
      }
    }
    s.source[text.size()] = origin_at(cur);
    out.push_back(std::move(s));
  }
  stream_.erase(0, cur);
  origin_.erase(origin_.begin(), origin_.begin() + static_cast<std::ptrdiff_t>(cur));
  return out;
}

std::string skipped_warning(const std::vector<std::string>& skipped) {
  if (skipped.empty()) return "";
  std::string list;
  for (const std::string& s : skipped) list += (list.empty() ? "" : " ") + s;
  return "Skipped characters it cannot say: " + list + "\n";
}

void check_fits(const Voice& voice) {
  const std::vector<std::string> missing = english_phones_missing(voice);
  if (missing.empty()) return;
  std::string list;
  for (const std::string& name : missing) list += " " + name;
  throw Error(kVoiceMismatch,
              "The voice does not fit the English front end: it lacks the phones" + list + "\n");
}

VoiceNames names_of(std::shared_ptr<const Voice> voice) {
  VoiceNames names;
  if (!voice) return names;
  const VoiceProfile* profile = voice->profile();
  if (profile && profile->front_end != "english") {
    throw Error(kVoiceMismatch, "The voice " + profile->name +
                                    " is for pho text only: its profile names no text front end (front-end " +
                                    profile->front_end + ")\n");
  }
  check_fits(*voice);
  names.silence = profile && !profile->silence.empty() ? profile->silence : voice->silence_phone();
  names.profile = profile;
  names.voice = std::move(voice);
  return names;
}

ProsodySettings prosody_of(const Prosody& prosody, const VoiceProfile* profile) {
  const VoiceProfile own = profile ? *profile : VoiceProfile{};
  ProsodySettings s;
  s.f0_mean = prosody.f0_mean.value_or(own.f0_mean);
  s.f0_stddev = prosody.f0_stddev.value_or(own.f0_spread);
  s.duration_stretch = prosody.duration_stretch.value_or(own.duration_stretch);
  return s;
}

void check_speech_settings(const SpeechSettings& settings) {
  // low 0: above 0.
  const auto check = [](float value, float low, float high, const char* what) {
    if (!(low == 0.0f ? value > 0.0f : value >= low) || !(value <= high)) {
      char text[160];
      if (low == 0.0f) {
        std::snprintf(text, sizeof text, "The %s must be a number above 0 and at most %g (1 is normal), not %g\n",
                      what, static_cast<double>(high), static_cast<double>(value));
      } else {
        std::snprintf(text, sizeof text, "The %s must be a number from %g to %g (1 is normal), not %g\n", what,
                      static_cast<double>(low), static_cast<double>(high), static_cast<double>(value));
      }
      throw Error(ERR_ARGUMENTS, text);
    }
  };
  check(settings.rate, kMinRate, kMaxRate, "speaking rate");
  check(settings.pitch, kMinPitch, kMaxPitch, "pitch ratio");
  check(settings.volume, 0.0f, kMaxVolume, "volume ratio");
  const Prosody& p = settings.prosody;
  const auto bad = [](const std::optional<float>& value, bool zero_too) {
    return value && (!std::isfinite(*value) || !(*value > 0.0f || (zero_too && *value == 0.0f)));
  };
  if (bad(p.duration_stretch, false) || bad(p.f0_mean, false) || bad(p.f0_stddev, true)) {
    throw Error(ERR_ARGUMENTS, "The prosody settings must be finite and above 0\n");
  }
}

Sentence analyse_sentence(EnglishFrontEnd& front_end, const VoiceNames& names,
                          const SourcedSentence& sourced) {
  Sentence out = analyse_text(front_end, names, sourced.text);
  rebase_words(out, sourced.source);
  return out;
}

Sentence analyse_text(EnglishFrontEnd& front_end, const VoiceNames& names, const std::string& text) {
  SpokenSentence spoken = front_end.analyse(text);
  if (names.profile) {
    apply_phrasing(spoken, Phrasing{names.profile->pause_edge_ms, names.profile->pause_phrase_ms,
                                    names.profile->final_lengthening});
  }
  if (names.voice) {
    for (SpokenPhone& phone : spoken.phones) {
      if (names.profile) phone.name = names.profile->voice_phone(phone.name);
      if (phone.name == "pau") phone.name = names.silence;
    }
    const Voice& voice = *names.voice;
    if (!names.profile || names.profile->cluster_names) {
      use_cluster_names(spoken, [&voice](std::string_view l, std::string_view r) {
        return voice.has_diphone(l, r);
      });
    }
  }
  Sentence out;
  out.phones.reserve(spoken.phones.size());
  for (const SpokenPhone& p : spoken.phones) {
    PhoneRecord record;
    record.name = p.name;
    record.duration_ms = static_cast<float>(p.duration_ms);
    for (const SpokenPitch& point : p.pitch) {
      record.pitch.push_back({static_cast<float>(point.percent), static_cast<float>(point.hz)});
    }
    out.phones.push_back(std::move(record));
  }
  // Each token is looked for in the sentence, in order; its bytes' source
  // offsets give its words'.
  const bool have_tokens = spoken.word_tokens.size() == spoken.words.size();
  std::vector<std::pair<size_t, size_t>> spans(spoken.tokens.size());
  size_t at = 0;
  for (size_t t = 0; t < spoken.tokens.size(); ++t) {
    const std::string& token = spoken.tokens[t];
    const size_t found = token.empty() ? std::string::npos : text.find(token, at);
    if (found != std::string::npos) at = found + token.size();
    spans[t] = found == std::string::npos ? std::make_pair(at, at) : std::make_pair(found, at);
  }
  const size_t length = text.size();
  for (size_t w = 0; w < spoken.words.size(); ++w) {
    Word word;
    word.text = spoken.words[w];
    const int t = have_tokens ? spoken.word_tokens[w] : -1;
    std::pair<size_t, size_t> span{0, length};
    if (t >= 0 && static_cast<size_t>(t) < spans.size()) {
      span = spans[static_cast<size_t>(t)];
      word.source = spoken.tokens[static_cast<size_t>(t)];
    } else {
      word.source = text;
    }
    // Bytes of the text here: rebase_words gives them their sources.
    word.source_start = std::min(span.first, length);
    word.source_end = std::min(span.second, length);
    bool first = true;
    for (size_t i = 0; i < spoken.phones.size(); ++i) {
      if (spoken.phones[i].word != static_cast<int>(w)) continue;
      if (first) word.first_phone = i;
      first = false;
      word.phone_count = i + 1 - word.first_phone;
    }
    if (first) word.first_phone = spoken.phones.size();
    out.words.push_back(std::move(word));
  }
  return out;
}

void TimingMatcher::add_sentence(const Sentence& sentence) {
  Expected e;
  const size_t base = word_base_ + words_.size();
  e.words.assign(sentence.phones.size(), -1);
  for (const PhoneRecord& p : sentence.phones) e.phones.push_back(p.name);
  for (size_t w = 0; w < sentence.words.size(); ++w) {
    const Word& word = sentence.words[w];
    for (size_t i = word.first_phone; i < word.first_phone + word.phone_count && i < e.words.size(); ++i)
      e.words[i] = static_cast<int>(base + w);
    words_.push_back(WordTiming{word.text, word.source, word.source_start, word.source_end, -1, -1});
  }
  e.word_end = word_base_ + words_.size();
  if (e.phones.empty()) {
    words_final_ = std::max(words_final_, e.word_end);
    return;
  }
  expected_.push_back(std::move(e));
  settle();
}

void TimingMatcher::add_produced(PhoneTiming phone) {
  phone.word = -1;
  pending_.push_back(std::move(phone));
  settle();
}

void TimingMatcher::close_sentence() {
  words_final_ = std::max(words_final_, expected_.front().word_end);
  expected_.erase(expected_.begin());
}

// Matches the first expected sentence against what has been produced, as soon
// as it can be found; what comes before a match is final. With no sentence
// expected, what is produced belongs to none.
void TimingMatcher::settle() {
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
      close_sentence();
      continue;
    }
    for (size_t i = 0; i < n; ++i) {
      PhoneTiming& p = pending_[found + i];
      p.word = e.words[i];
      if (p.word < 0) continue;
      WordTiming& w = words_[static_cast<size_t>(p.word) - word_base_];
      if (w.start < 0 || p.start < w.start) w.start = p.start;
      if (w.end < 0 || p.end > w.end) w.end = p.end;
    }
    final_phones_.insert(final_phones_.end(), std::make_move_iterator(pending_.begin()),
                         std::make_move_iterator(pending_.begin() + static_cast<std::ptrdiff_t>(found + n)));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(found + n));
    close_sentence();
  }
  final_phones_.insert(final_phones_.end(), std::make_move_iterator(pending_.begin()),
                       std::make_move_iterator(pending_.end()));
  pending_.clear();
}

void TimingMatcher::finish() {
  while (!expected_.empty()) close_sentence();
  settle();
}

SpeechTimings TimingMatcher::take() {
  SpeechTimings out;
  out.phones = std::move(final_phones_);
  final_phones_.clear();
  const size_t n = std::min(words_.size(), words_final_ - std::min(words_final_, word_base_));
  // A word none of whose phones was found sits where the output stood.
  int64_t at = out.phones.empty() ? 0 : out.phones.back().end;
  for (size_t i = 0; i < n; ++i) {
    WordTiming& w = words_[i];
    if (w.start < 0) w.start = w.end = at;
    at = w.end;
  }
  out.words.assign(std::make_move_iterator(words_.begin()),
                   std::make_move_iterator(words_.begin() + static_cast<std::ptrdiff_t>(n)));
  words_.erase(words_.begin(), words_.begin() + static_cast<std::ptrdiff_t>(n));
  word_base_ += n;
  return out;
}

}  // namespace api

const std::vector<std::string>& english_phone_names() { return EnglishFrontEnd::phone_names(); }

struct TextAccess {
  static Voice::Impl& impl(const Voice& voice) { return *voice.impl_; }
};

std::vector<std::string> english_phones_missing(const Voice& voice) {
  // A voice never changes once open: the answer is worked out once.
  Voice::Impl& impl = TextAccess::impl(voice);
  std::call_once(impl.english_checked, [&] {
    const std::string silence = voice.silence_phone();
    std::vector<std::string> missing;
    for (const std::string& name : EnglishFrontEnd::phone_names()) {
      const std::string phone = name == "pau" ? silence : name;
      if (!voice.has_diphone(silence, phone) || !voice.has_diphone(phone, silence)) missing.push_back(name);
    }
    impl.english_missing = std::move(missing);
  });
  return impl.english_missing;
}

namespace api {
namespace {

// " %.9g" of the value; whole numbers (what the front end gives) are written
// without printf, digit for digit the same.
void append_pho_number(std::string& out, float value) {
  char number[40];
  if (value == std::trunc(value) && std::fabs(value) < 1e9f && !(value == 0.0f && std::signbit(value))) {
    number[0] = ' ';
    const auto end = std::to_chars(number + 1, number + sizeof number, static_cast<long>(value)).ptr;
    out.append(number, end);
    return;
  }
  std::snprintf(number, sizeof number, " %.9g", static_cast<double>(value));
  out += number;
}

}  // namespace

void append_pho_line(std::string& out, const PhoneRecord& phone) {
  out += phone.name;
  append_pho_number(out, phone.duration_ms);
  for (const PitchTarget& point : phone.pitch) {
    append_pho_number(out, point.position);
    append_pho_number(out, point.hz);
  }
  out += '\n';
}

std::string ratio_commands(float time_ratio, float frequency_ratio) {
  std::string out;
  char line[64];
  if (time_ratio != 1.0f) {
    std::snprintf(line, sizeof line, ";; T = %.9g\n", static_cast<double>(time_ratio));
    out += line;
  }
  if (frequency_ratio != 1.0f) {
    std::snprintf(line, sizeof line, ";; F = %.9g\n", static_cast<double>(frequency_ratio));
    out += line;
  }
  return out;
}

}  // namespace api

std::string pho_opening(float time_ratio, float frequency_ratio) {
  return "; English text to speech, pho text of sontra-say\n" + api::ratio_commands(time_ratio, frequency_ratio);
}

std::string pho_text(const Sentence& sentence) {
  std::string out;
  if (sentence.phones.empty()) return out;
  for (const PhoneRecord& phone : sentence.phones) api::append_pho_line(out, phone);
  out += "#\n";
  return out;
}

struct TextReader::Impl {
  api::SourceReader reader;
};

TextReader::TextReader() : impl_(std::make_unique<Impl>()) {}
TextReader::~TextReader() = default;
TextReader::TextReader(TextReader&&) noexcept = default;
TextReader& TextReader::operator=(TextReader&&) noexcept = default;

std::vector<SourceSentence> TextReader::add(std::string_view text, std::vector<std::string>* skipped) {
  return api::translating_errors([&] {
    std::vector<std::string> left_out;
    std::vector<SourceSentence> out = impl_->reader.add(text, left_out);
    if (skipped) {
      for (std::string& s : left_out) skipped->push_back(std::move(s));
    }
    return out;
  });
}

std::vector<SourceSentence> TextReader::end_paragraph() {
  return api::translating_errors([&] { return impl_->reader.end_paragraph(); });
}

struct TextAnalyser::Impl {
  api::VoiceNames names;
  Prosody prosody;
  std::unique_ptr<EnglishFrontEnd> front_end;
  ProsodySettings front_end_prosody;  // what the front end was made with
  ProsodySettings wanted;             // what the voice and the settings ask for

  // The front end for the voice's prosody, made when first needed: switching
  // voices back and forth between analyses costs nothing.
  EnglishFrontEnd& english() {
    if (!front_end || wanted != front_end_prosody) {
      front_end = std::make_unique<EnglishFrontEnd>(wanted);
      front_end_prosody = wanted;
    }
    return *front_end;
  }

  // The sentence from the store when it was analysed before for the same
  // voice and prosody, else from the front end (and then kept).
  Sentence analyse(const api::SourcedSentence& sentence, api::SentenceStore* store) {
    if (!store) return api::analyse_sentence(english(), names, sentence);
    Sentence out = find_or_analyse(sentence.text, *store, false)->sentence;
    api::rebase_words(out, sentence.source);
    return out;
  }
  // The pho text alone: a sentence met again is not copied, and its pho text
  // is written out again only when it was first analysed for its records.
  std::string analyse_pho(const api::SourcedSentence& sentence, api::SentenceStore* store) {
    if (!store) return pho_text(api::analyse_sentence(english(), names, sentence));
    const auto kept = find_or_analyse(sentence.text, *store, true);
    return kept->pho.empty() ? pho_text(kept->sentence) : kept->pho;
  }
  // A sentence analysed here is kept with its pho text when the caller wants that.
  std::shared_ptr<const api::SentenceStore::Analysis> find_or_analyse(const std::string& text,
                                                                     api::SentenceStore& store, bool with_pho) {
    if (auto kept = store.find(names.voice, wanted, text)) return kept;
    auto analysis = std::make_shared<api::SentenceStore::Analysis>();
    analysis->sentence = api::analyse_text(english(), names, text);
    if (with_pho) analysis->pho = pho_text(analysis->sentence);
    store.keep(names.voice, wanted, text, analysis);
    return analysis;
  }
  WarningHandler warnings;
  std::shared_ptr<SentenceCache> cache = std::make_shared<SentenceCache>();
};

TextAnalyser::TextAnalyser(std::shared_ptr<const Voice> voice, const Prosody& prosody)
    : impl_(std::make_unique<Impl>()) {
  SpeechSettings settings;
  settings.prosody = prosody;
  api::check_speech_settings(settings);
  impl_->prosody = prosody;
  set_voice(std::move(voice));
}

TextAnalyser::~TextAnalyser() = default;
TextAnalyser::TextAnalyser(TextAnalyser&&) noexcept = default;
TextAnalyser& TextAnalyser::operator=(TextAnalyser&&) noexcept = default;

void TextAnalyser::set_warning_handler(WarningHandler handler) { impl_->warnings = std::move(handler); }

void TextAnalyser::set_voice(std::shared_ptr<const Voice> voice) {
  api::translating_errors([&] {
    api::VoiceNames names = api::names_of(std::move(voice));
    // The front end's models follow the voice's profile where no value was given.
    impl_->wanted = api::prosody_of(impl_->prosody, names.profile);
    impl_->names = std::move(names);
  });
}

void TextAnalyser::set_sentence_cache(std::shared_ptr<SentenceCache> cache) { impl_->cache = std::move(cache); }

api::SentenceStore* TextAnalyser::store() { return impl_->cache ? &impl_->cache->impl_->store : nullptr; }

std::vector<Sentence> TextAnalyser::analyse(std::string_view text) {
  return api::translating_errors([&] {
    api::SourceReader reader;
    std::vector<std::string> skipped;
    std::vector<api::SourcedSentence> sentences = reader.add(text, skipped);
    if (!skipped.empty() && impl_->warnings) impl_->warnings(api::skipped_warning(skipped));
    std::vector<api::SourcedSentence> rest = reader.end_paragraph();
    sentences.insert(sentences.end(), std::make_move_iterator(rest.begin()),
                     std::make_move_iterator(rest.end()));
    std::vector<Sentence> out;
    for (const api::SourcedSentence& s : sentences) {
      Sentence analysed = impl_->analyse(s, store());
      if (!analysed.phones.empty()) out.push_back(std::move(analysed));
    }
    return out;
  });
}

namespace {

void check_source(const SourceSentence& sentence) {
  if (sentence.source.size() != sentence.text.size() + 1) {
    throw Error(ERR_ARGUMENTS, "A source sentence needs one offset per byte and one more\n");
  }
}

}  // namespace

Sentence TextAnalyser::analyse(const SourceSentence& sentence) {
  return api::translating_errors([&] {
    check_source(sentence);
    return impl_->analyse(sentence, store());
  });
}

std::string TextAnalyser::analyse_pho(const SourceSentence& sentence) {
  return api::translating_errors([&] {
    check_source(sentence);
    return impl_->analyse_pho(sentence, store());
  });
}

}  // namespace sontra
