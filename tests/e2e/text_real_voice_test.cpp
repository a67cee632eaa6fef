// The library's text paths with the real kal voice on a few hundred sentences
// of the front end's corpus (tests/unit/data/english_corpus.txt), a hundred
// of them said again: sessions through the C interface with synthesis threads and with
// sentence caches (their own, one shared, none), and analyses with and
// without a cache, give the very same samples, timings and pho text.
#include <gtest/gtest.h>

#include <sontra/sontra.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> corpus_sentences() {
  std::ifstream file(std::string(SONTRA_SOURCE_DIR) + "/tests/unit/data/english_corpus.txt");
  std::vector<std::string> out;
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind("> ", 0) == 0) out.push_back(line.substr(2));
  }
  return out;
}

int collect(void* user, const int16_t* samples, size_t count) {
  auto* out = static_cast<std::vector<int16_t>*>(user);
  out->insert(out->end(), samples, samples + count);
  return 0;
}

struct Spoken {
  std::vector<int16_t> samples;
  std::string timings;
  bool operator==(const Spoken&) const = default;
};

TEST(RealVoiceText, ThreadsAndSentenceCachesGiveTheSameSpeechThroughC) {
  const std::string db = std::string(SONTRA_REAL_VOICES) + "/kal.db";
  if (!std::filesystem::exists(db)) GTEST_SKIP() << "the kal voice is not converted (RealVoice.Convert.kal)";
  const std::vector<std::string> sentences = corpus_sentences();
  ASSERT_GE(sentences.size(), 200u);
  sontra_voice* voice = nullptr;
  ASSERT_EQ(sontra_voice_open(db.c_str(), &voice), 0) << sontra_last_error();
  sontra_sentence_cache* shared = nullptr;
  ASSERT_EQ(sontra_sentence_cache_new(SONTRA_SENTENCE_CACHE_SENTENCES, SONTRA_SENTENCE_CACHE_BYTES, &shared), 0);

  // Every sentence a line of its own, as sontra-say reads standard input;
  // the first hundred again at the end.
  std::vector<std::string> lines = sentences;
  lines.insert(lines.end(), sentences.begin(), sentences.begin() + 100);
  const auto speak = [&](int threads, sontra_sentence_cache* cache, bool own_cache) {
    Spoken out;
    sontra_session* session = nullptr;
    EXPECT_EQ(sontra_session_new(voice, nullptr, &session), 0);
    EXPECT_EQ(sontra_session_set_synthesis_threads(session, threads), 0);
    if (!own_cache) sontra_session_set_sentence_cache(session, cache);
    sontra_session_set_output(session, collect, &out.samples);
    for (const std::string& s : lines) {
      EXPECT_EQ(sontra_session_text(session, s.data(), s.size()), 0) << sontra_last_error();
      EXPECT_EQ(sontra_session_end_paragraph(session), 0);
    }
    EXPECT_EQ(sontra_session_finish(session), 0);
    const size_t phones = sontra_session_take_timings(session);
    for (size_t i = 0; i < phones; ++i) {
      const char* name = nullptr;
      int64_t start = 0, end = 0;
      int word = 0;
      sontra_session_phone(session, i, &name, &start, &end, &word);
      out.timings += std::string(name) + " " + std::to_string(start) + " " + std::to_string(end) + " " +
                     std::to_string(word) + "\n";
    }
    sontra_session_free(session);
    return out;
  };
  const Spoken expected = speak(1, nullptr, false);
  EXPECT_GT(expected.samples.size(), 16000u * 60 * 10);  // over ten minutes of speech
  EXPECT_TRUE(speak(4, nullptr, true) == expected) << "threads, own cache";
  EXPECT_TRUE(speak(3, shared, false) == expected) << "threads, shared cache";
  EXPECT_TRUE(speak(1, shared, false) == expected) << "shared cache, all met before";
  EXPECT_GE(sontra_sentence_cache_hits(shared), 100 + lines.size());

  std::string text;
  for (const std::string& s : lines) text += s + "\n\n";
  sontra_analysis* alone = nullptr;
  sontra_analysis* cached = nullptr;
  ASSERT_EQ(sontra_text_analyse(voice, text.data(), text.size(), nullptr, nullptr, &alone), 0);
  ASSERT_EQ(sontra_text_analyse_cached(voice, text.data(), text.size(), nullptr, nullptr, shared, &cached), 0);
  EXPECT_EQ(std::string(sontra_analysis_pho(cached)), std::string(sontra_analysis_pho(alone)));
  sontra_analysis_free(alone);
  sontra_analysis_free(cached);
  sontra_sentence_cache_free(shared);
  sontra_voice_close(voice);
}

}  // namespace
