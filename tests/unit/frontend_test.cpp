// The English front end: phones of known text, words, pitch, sentence
// cutting, characters it cannot say, cluster names and use on several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <thread>

#include <sontra/text.hpp>

#include "frontend/english.h"
#include "frontend/pho_text.h"
#include "frontend/text.h"

namespace sontra {
namespace {

// Joins the phone names with single blanks. A sentence without phones gives "", so an expected ""
// below means no phones at all, not even the pau that opens and closes spoken text.
std::string names(const SpokenSentence& s) {
  std::string out;
  for (const SpokenPhone& p : s.phones) out += (out.empty() ? "" : " ") + p.name;
  return out;
}

TEST(EnglishFrontEnd, SaysKnownWordsNumbersAndAbbreviations) {
  // One front end takes every case in turn, so anything a sentence left behind in it would show in
  // the phones of the next.
  EnglishFrontEnd front_end;
  const struct {
    const char* text;
    const char* phones;
  } cases[] = {
      {"Hello, world.", "pau hh ax l ow pau w er l d pau"},
      {"I have 42 cats.", "pau ay hh ae v f ao r t iy t uw k ae t s pau"},
      {"Dr. Smith is here.", "pau d aa k t er s m ih th ih z hh ih r pau"},
      {"It costs $5.", "pau ih t k aa s t s f ay v d aa l er z pau"},
      {"...", ""},
      {"  ", ""},
      {"!?", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(names(front_end.analyse(c.text)), c.phones) << c.text;
}

// Runs of marks long enough to overrun the library tokenizer's buffer for a
// token's closing punctuation, and text no reader cleaned first.
TEST(EnglishFrontEnd, TakesLongPunctuationRunsAndUncleanedText) {
  EnglishFrontEnd front_end;
  const struct {
    std::string text;
    const char* phones;
  } cases[] = {
      {std::string(600, '.'), ""},
      {"Wow" + std::string(500, '!'), "pau w aw pau"},
      {"Hi" + std::string(307, '?'), "pau hh ay pau"},
      {[] { std::string s; for (int i = 0; i < 200; ++i) s += ":)"; return s; }(), ""},
      {"(" + std::string(400, '"') + "Hi" + std::string(400, ')'), "pau hh ay pau"},
      {std::string("Hi\0there\x01\xFF", 10), "pau hh ay dh eh r pau"},
  };
  // The message shows 20 characters at most, as some of these texts are hundreds of marks long.
  for (const auto& c : cases) EXPECT_EQ(names(front_end.analyse(c.text)), c.phones) << c.text.substr(0, 20);
}

// Sums of money the library read through a step that takes digits only,
// reading outside its tables (found by fuzzing): said as the same sums
// without commas are.
TEST(EnglishFrontEnd, SaysSumsOfMoneyWithCommasAsWithout) {
  EnglishFrontEnd front_end;
  for (const char* sum : {"$1,234 billion", "$1,234.567", "$12,345.6789", "$1,234.5", "($1,234.5678)"}) {
    // The expected phones come from the same sum with its commas erased, "$12,345.6789" becoming
    // "$12345.6789", so the test holds no phone list of its own.
    std::string plain = sum;
    plain.erase(std::remove(plain.begin(), plain.end(), ','), plain.end());
    EXPECT_EQ(names(front_end.analyse(std::string("It is ") + sum + " now.")),
              names(front_end.analyse("It is " + plain + " now.")))
        << sum;
  }
  // Other sums keep their commas: the library reads them in thousands.
  EXPECT_EQ(bound_for_front_end("$1,234.567, 1,234.567 and \"$9,9,9.1 or $490,858,765 or $1,234.56"),
            "$1234.567, 1,234.567 and \"$999.1 or $490,858,765 or $1,234.56");
  // A scale word after the sum makes the commas go too, though there are no decimals;
  // "$490,858,765" above stands alone and keeps them.
  EXPECT_EQ(bound_for_front_end("($2,500 million)"), "($2500 million)");
  // The sum need not start its token: commas before the dollar sign stay, and those between the
  // digits go even where they do not mark thousands.
  EXPECT_EQ(bound_for_front_end("pm ,$1,234.567, x$1,2.3"), "pm ,$1234.567, x$12.3");
}

TEST(BoundForFrontEnd, PartsLongRunsAndBlanksWhatIsNotPrintable) {
  // Each unprintable byte becomes one blank, so the 9 bytes stay 9 long: \x7F, \xC3 and \xA9 give
  // the three blanks before d. The literal is split there because "\xA9d" would read d as another
  // hex digit.
  EXPECT_EQ(bound_for_front_end(std::string("a\0b\tc\x7F\xC3\xA9" "d", 9)), "a b c   d");
  // "Wow" and the run make one token of 2 * kMaxFrontEndToken + 53 characters. The first piece
  // holds "Wow" and kMaxFrontEndToken - 3 marks, the second kMaxFrontEndToken marks, which leaves
  // 53 for the third.
  const std::string run(2 * kMaxFrontEndToken + 50, '!');
  const std::string bounded = bound_for_front_end("Wow" + run + " ok");
  EXPECT_EQ(bounded, "Wow" + run.substr(0, kMaxFrontEndToken - 3) + " " + run.substr(0, kMaxFrontEndToken) +
                         " " + run.substr(0, 53) + " ok");
}

TEST(EnglishFrontEnd, GroupsPhonesByWordAndGivesWholeDurationsAndPitch) {
  EnglishFrontEnd front_end;
  const SpokenSentence s = front_end.analyse("Hello, world.");
  ASSERT_EQ(s.words, (std::vector<std::string>{"hello", "world"}));
  std::string grouping;
  // SpokenPhone::word is an index into s.words, and -1 marks a pau that belongs to no word, here
  // the first, the last and the one at the comma.
  for (const SpokenPhone& p : s.phones) grouping += std::to_string(p.word) + " ";
  EXPECT_EQ(grouping, "-1 0 0 0 0 -1 1 1 1 1 -1 ");
  int points = 0;
  for (const SpokenPhone& p : s.phones) {
    EXPECT_GT(p.duration_ms, 0) << p.name;
    for (const SpokenPitch& point : p.pitch) {
      EXPECT_GE(point.percent, 0);
      EXPECT_LE(point.percent, 100);
      EXPECT_GT(point.hz, 50);
      EXPECT_LT(point.hz, 200);
      ++points;
    }
  }
  EXPECT_GE(points, 4);
  // The pho text holds exactly these values, a flush line after them.
  const std::string pho = pho_text(s);
  EXPECT_EQ(pho.substr(pho.size() - 2), "#\n");
  // One line for each phone and one for the flush, so pitch points share the line of their phone.
  EXPECT_EQ(std::count(pho.begin(), pho.end(), '\n'), static_cast<long>(s.phones.size()) + 1);
  // A sentence without phones gives no text at all, not even the flush line.
  EXPECT_EQ(pho_text(front_end.analyse("...")), "");
}

TEST(EnglishFrontEnd, GivesOnsetClustersTheVoicesClusterNamesOnlyWhereItHasThem) {
  EnglishFrontEnd front_end;
  SpokenSentence plain = front_end.analyse("Stay.");
  ASSERT_EQ(names(plain), "pau s t ey pau");
  // use_cluster_names renames the phones in place, so each voice below starts from its own copy of
  // the plain sentence.
  SpokenSentence clustered = plain;
  // Stands for a voice that has every pair but t-ey. The renaming still goes through, so it must
  // not depend on the plain pair being there: what follows s_ is _t-ey.
  const auto with_clusters = [](std::string_view left, std::string_view right) {
    return !(left == "t" && right == "ey");  // "_t" replaces t before the vowel
  };
  use_cluster_names(clustered, with_clusters);
  EXPECT_EQ(names(clustered), "pau s_ _t ey pau");
  // A voice without the renamed pairs keeps the plain names; so does a
  // pair across syllables ("its" ends in t s: no onset).
  SpokenSentence kept = plain;
  use_cluster_names(kept, [](std::string_view l, std::string_view r) {
    return l.find('_') == std::string_view::npos && r.find('_') == std::string_view::npos;
  });
  EXPECT_EQ(names(kept), "pau s t ey pau");
  // In an onset of three the middle consonant has a neighbour on both sides and takes both marks:
  // s t r becomes s_ _t_ _r.
  SpokenSentence stray = front_end.analyse("Stray.");
  use_cluster_names(stray, [](std::string_view, std::string_view) { return true; });
  EXPECT_EQ(names(stray), "pau s_ _t_ _r ey pau");
  SpokenSentence its = front_end.analyse("Its.");
  use_cluster_names(its, with_clusters);
  EXPECT_EQ(names(its), "pau ih t s pau");
}

TEST(EnglishFrontEnd, AnalysesOnSeveralThreadsAsOnOne) {
  const std::vector<std::string> texts = {
      "The birch canoe slid on the smooth planks.", "Glue the sheet to the dark blue background.",
      "It's easy to tell the depth of a well.", "On 3/4/2021, Dr. Jones paid $12.50 for 17 pens."};
  std::vector<std::string> expected;
  {
    // The expected texts come from a front end that is gone before the first thread starts; the
    // threads then only read them.
    EnglishFrontEnd one;
    for (const auto& t : texts) expected.push_back(pho_text(one.analyse(t)));
  }
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed, and the counts are read only
  // after every join.
  std::vector<int> mismatches(4, 0);
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      EnglishFrontEnd mine;
      for (int round = 0; round < 5; ++round)
        for (size_t i = 0; i < texts.size(); ++i) {
          // Thread k starts at text k, so the threads tend to be in different sentences at the
          // same time: thread 3 goes through 3, 0, 1, 2.
          const size_t j = (i + static_cast<size_t>(k)) % texts.size();
          if (pho_text(mine.analyse(texts[j])) != expected[j]) ++mismatches[static_cast<size_t>(k)];
        }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, (std::vector<int>{0, 0, 0, 0}));
}

TEST(SentenceSplitter, CutsAtSentenceEndsButNotAfterAbbreviations) {
  // Pieces are joined before they are cut: "One line" and "goes on." get a blank between them,
  // while " then some." brings its own and gets no second one. A small letter may open a sentence
  // after "?", but not after "e.g.".
  const struct {
    std::vector<std::string> pieces;
    std::vector<std::string> sentences;
  } cases[] = {
      {{"Dr. Smith came. He left! Did he? yes."}, {"Dr. Smith came.", "He left!", "Did he?", "yes."}},
      {{"It was e.g. fine. And", " then some."}, {"It was e.g. fine.", "And then some."}},
      {{"One line", "goes on. Two"}, {"One line goes on.", "Two"}},
      {{"J. R. Smith wrote \"Stop.\" Then he ran."}, {"J. R. Smith wrote \"Stop.\"", "Then he ran."}},
      {{"It costs 3.50 today. 42 came."}, {"It costs 3.50 today.", "42 came."}},
  };
  for (const auto& c : cases) {
    SentenceSplitter splitter;
    std::vector<std::string> got;
    // add gives the sentences that are complete so far and finish the rest, so the order of the
    // two loops is the order of the text.
    for (const auto& piece : c.pieces)
      for (auto& s : splitter.add(piece)) got.push_back(s);
    for (auto& s : splitter.finish()) got.push_back(s);
    EXPECT_EQ(got, c.sentences) << c.pieces.front();
  }
}

TEST(SentenceSplitter, CutsAVeryLongRunWithoutEndsAtCommasOrSpaces) {
  SentenceSplitter splitter(100);
  std::string text;
  // Ten words take 51 characters, nine of "word " and one of "word, ", so the text is 1020 long
  // and has no sentence end.
  for (int i = 0; i < 200; ++i) text += i % 10 == 9 ? "word, " : "word ";
  std::vector<std::string> got = splitter.add(text);
  for (auto& s : splitter.finish()) got.push_back(s);
  ASSERT_GT(got.size(), 5u);
  size_t letters = 0;
  for (const auto& s : got) {
    EXPECT_LE(s.size(), 100u);
    // An empty piece fails here as well, since substr then starts past the end and throws.
    EXPECT_NE(s.substr(s.size() - 1), " ");
    // Each "word" has one w, so the count is the number of words that came through.
    letters += static_cast<size_t>(std::count(s.begin(), s.end(), 'w'));
  }
  EXPECT_EQ(letters, 200u);  // nothing lost
  // A run without any space is cut where it stands.
  SentenceSplitter hard(50);
  // 120 letters under a cap of 50 give 50, 50 and 20, the last from finish.
  auto pieces = hard.add(std::string(120, 'a'));
  for (auto& s : hard.finish()) pieces.push_back(s);
  EXPECT_EQ(pieces, (std::vector<std::string>{std::string(50, 'a'), std::string(50, 'a'), std::string(20, 'a')}));
}

TEST(SentenceSplitter, KeepsTheCapAfterClosingQuotesAndBrackets) {
  for (const char closer : {')', '"', '\'', ']'}) {
    SentenceSplitter splitter;
    // Closing marks belong to the sentence they follow, so this run alone would take the first one
    // far past the default cap of 600.
    const std::string closers(100000, closer);
    std::vector<std::string> got = splitter.add("Hi." + closers + " Bye.");
    for (auto& s : splitter.finish()) got.push_back(s);
    size_t kept = 0;
    for (const auto& s : got) {
      EXPECT_LE(s.size(), 600u);
      kept += static_cast<size_t>(std::count(s.begin(), s.end(), closer));
    }
    EXPECT_EQ(kept, closers.size()) << closer;  // nothing lost
    EXPECT_EQ(got.front().substr(0, 4), "Hi." + std::string(1, closer));
    // The last marks and " Bye." stay in one piece with the blank between them: once the run has
    // been cut, no sentence end is left before "Bye".
    EXPECT_EQ(got.back().substr(got.back().size() - 5), " Bye.");
  }
}

TEST(CleanText, TakesOutWhatItCannotSayAndNamesItOnce) {
  const struct {
    std::string text, clean;
    std::vector<std::string> skipped;
  } cases[] = {
      {"plain text.", "plain text.", {}},
      {"tab\there\r\n", "tab here  ", {}},
      {"don\u2019t \u201Cquote\u201D caf\u00E9", "don't \"quote\" cafe", {}},
      {"snow\u2603man \u2603 \u4E2D", "snow man  ", {"\u2603", "\u4E2D"}},
      {"bad\xFF" "byte\x01", "bad byte ", {"\\xFF", "\\x01"}},
      {"cut \xE2\x82", "cut ", {"\\xE2", "\\x82"}},
      {std::string("one\0two", 7), "one two", {"\\x00"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> skipped;
    EXPECT_EQ(clean_text(c.text, skipped), c.clean) << c.text;
    // Letters and quotes with a plain form are replaced without being listed. The snowman occurs
    // twice and is listed once, and bytes that are not whole UTF-8 are listed one by one in hex.
    EXPECT_EQ(skipped, c.skipped) << c.text;
  }
}

TEST(PhoText, OpensWithRatiosThatReadBackToTheSameFloats) {
  // With both ratios at 1 the opening has no ";; T" or ";; F" line.
  EXPECT_EQ(pho_opening(1.0f, 1.0f), "; English text to speech, pho text of sontra-say\n");
  const std::string text = pho_opening(1.0f / 1.3f, 1.1f);
  float t = 0, f = 0;
  ASSERT_EQ(std::sscanf(text.c_str() + text.find(";; T"), ";; T = %f", &t), 1);
  ASSERT_EQ(std::sscanf(text.c_str() + text.find(";; F"), ";; F = %f", &f), 1);
  // Exact equality is meant: 1.0f / 1.3f has no short decimal form, so printing too few digits
  // would read back as a neighbouring float.
  EXPECT_EQ(t, 1.0f / 1.3f);
  EXPECT_EQ(f, 1.1f);
}

}  // namespace
}  // namespace sontra
