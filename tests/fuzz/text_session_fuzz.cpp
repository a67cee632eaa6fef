// Text through the public text interface, in pieces, into a session with a
// small voice of the English phones: whatever the text, the words point into
// it in order, the phones tile the output and the samples are those of the
// same text read by a TextReader and spoken sentence by sentence, whether
// the session makes them on threads or not.
#include <sontra/sontra.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "tests/fuzz/fuzz_targets.h"
#include "tests/support/english_voice.h"
#include "tools/dbwriter/dbwriter.h"

namespace sontra::fuzz {

namespace {

std::shared_ptr<const Voice> english_voice() {
  static const std::shared_ptr<const Voice> voice = [] {
    const std::string path = "/tmp/sontra_fuzz_english_" + std::to_string(::getpid()) + ".db";
    const auto bytes = dbwriter::build_database(test::english_voice_spec(english_phone_names()));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    auto v = Voice::open(path);
    std::remove(path.c_str());  // the voice is read from its open stream
    return v;
  }();
  return voice;
}

}  // namespace

int fuzz_text_session(Input input) {
  if (input.empty()) return 0;
  // The first byte: the length of the pieces (1 to 64), whether each piece
  // is a line of its own (end_paragraph after it), and whether the session
  // makes its utterances on threads (the samples must not change).
  const size_t piece = (input[0] & 0x3F) + 1;
  const bool lines = (input[0] & 0x40) != 0;
  const bool threads = (input[0] & 0x80) != 0;
  const std::string text(reinterpret_cast<const char*>(input.data()) + 1,
                         std::min(input.size() - 1, kMaxInput / 4));
  const auto voice = english_voice();

  std::vector<int16_t> streamed;
  SpeechSession session(voice);
  if (threads) session.set_synthesis_threads(3);
  session.set_sample_callback([&](std::span<const int16_t> b) { streamed.insert(streamed.end(), b.begin(), b.end()); });
  TextReader reader;
  TextAnalyser analyser(voice);
  std::vector<int16_t> by_sentence;
  SpeechSession sentences(voice);
  sentences.set_sample_callback([&](std::span<const int16_t> b) { by_sentence.insert(by_sentence.end(), b.begin(), b.end()); });
  // Every other sentence's pho text is asked for first (analysed then, and
  // kept), the others' after their analysis (from the cache): the same text
  // either way as that of the analysis.
  bool pho_first = false;
  const auto speak_all = [&](const std::vector<SourceSentence>& cut) {
    for (const SourceSentence& s : cut) {
      if (s.source.size() != s.text.size() + 1) std::abort();
      for (size_t i = 0; i < s.source.size(); ++i) {
        if (s.source[i] > text.size()) std::abort();
      }
      pho_first = !pho_first;
      const std::string pho = pho_first ? analyser.analyse_pho(s) : std::string();
      const Sentence analysed = analyser.analyse(s);
      if ((pho_first ? pho : analyser.analyse_pho(s)) != pho_text(analysed)) std::abort();
      sentences.add_sentence(analysed);
    }
  };
  for (size_t at = 0; at < text.size(); at += piece) {
    const std::string_view part = std::string_view(text).substr(at, piece);
    session.add_text(part);
    speak_all(reader.add(part));
    if (lines) {
      session.end_paragraph();
      speak_all(reader.end_paragraph());
    }
  }
  session.finish();
  speak_all(reader.end_paragraph());
  sentences.finish();
  if (streamed != by_sentence) std::abort();

  const SpeechTimings timings = session.take_timings();
  int64_t at = 0;
  for (const PhoneTiming& p : timings.phones) {
    if (p.start != at || p.end < p.start) std::abort();
    if (p.word >= static_cast<int>(timings.words.size())) std::abort();
    at = p.end;
  }
  if (at != static_cast<int64_t>(streamed.size())) std::abort();
  size_t source = 0;
  for (const WordTiming& w : timings.words) {
    if (w.source_start < source || w.source_end < w.source_start || w.source_end > text.size()) std::abort();
    source = w.source_start;
  }
  return 0;
}

}  // namespace sontra::fuzz
