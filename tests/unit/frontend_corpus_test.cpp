// The English front end against the words, phones, durations and pitch points
// it gave for a fixed corpus (tests/unit/data/english_corpus.txt): Harvard
// sentences, a book chapter, numbers, dates, money, abbreviations, codes and
// punctuation-heavy lines, some under other prosody settings.
//
// The file holds, for each sentence, "> " and the text, "= " and the words,
// then its pho text; a line "~ MEAN STDDEV STRETCH" sets the prosody of the
// sentences after it. With SONTRA_WRITE_CORPUS=PATH the test writes what this
// build gives for the file's sentences to PATH instead of comparing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "frontend/english.h"
#include "frontend/pho_text.h"
#include "frontend/text.h"

namespace sontra {
namespace {

std::string corpus_path() { return std::string(SONTRA_SOURCE_DIR) + "/tests/unit/data/english_corpus.txt"; }

// Reads the file's sentences and prosody lines and analyses them again.
std::string analyse_corpus(const std::string& expected, int& sentences) {
  std::istringstream in(expected);
  std::string out, line;
  auto front_end = std::make_unique<EnglishFrontEnd>();
  while (std::getline(in, line)) {
    if (line.rfind("~ ", 0) == 0) {
      ProsodySettings prosody;
      std::istringstream(line.substr(2)) >> prosody.f0_mean >> prosody.f0_stddev >> prosody.duration_stretch;
      front_end = std::make_unique<EnglishFrontEnd>(prosody);
      out += line + "\n";
      continue;
    }
    if (line.rfind("> ", 0) != 0) continue;
    ++sentences;
    std::vector<std::string> skipped;
    const SpokenSentence spoken = front_end->analyse(clean_text(line.substr(2), skipped));
    out += line + "\n=";
    for (const std::string& word : spoken.words) out += " " + word;
    out += "\n" + pho_text(spoken);
  }
  return out;
}

TEST(EnglishFrontEndCorpus, GivesTheRecordedPhonesDurationsAndPitch) {
  std::ifstream file(corpus_path(), std::ios::binary);
  ASSERT_TRUE(file) << corpus_path();
  std::stringstream buffer;
  buffer << file.rdbuf();
  const std::string expected = buffer.str();
  int sentences = 0;
  const std::string actual = analyse_corpus(expected, sentences);
  EXPECT_GE(sentences, 200);
  if (const char* write = std::getenv("SONTRA_WRITE_CORPUS")) {
    std::ofstream(write, std::ios::binary) << actual;
    GTEST_SKIP() << "written to " << write;
  }
  if (actual == expected) return;
  // Name the first sentence that differs, with both records.
  std::istringstream a(actual), e(expected);
  std::string la, le, sentence;
  while (std::getline(e, le)) {
    std::getline(a, la);
    if (le.rfind("> ", 0) == 0) sentence = le;
    ASSERT_EQ(la, le) << "first difference in the record of: " << sentence;
  }
  FAIL() << "the output runs on past the recorded corpus";
}

}  // namespace
}  // namespace sontra
