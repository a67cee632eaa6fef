/*
 * Checks the SSML parser by what it makes of short documents: text pieces with their prosody,
 * breaks, marks and the ends of sentences and paragraphs. picture() writes the parsed pieces as
 * one short string, so a case in the big table is just a document, its expected picture and
 * whether a warning is due. Odd but well-formed values are mended with a warning, while malformed
 * input must throw SsmlError with its line and column. The last tests cover telling SSML from
 * plain text and naming characters for spelling.
 */
#include <sontra/ssml.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace sontra {
namespace {

using Kind = SsmlPiece::Kind;

// A compact picture of the pieces: T"text" (with ~ when spelled and the
// prosody when not 1), B<ms>, M<name>, S, P.
std::string picture(const SsmlDocument& doc) {
  std::string out;
  auto number = [](float v) {
    char buffer[32];
    // Three significant digits hide float noise and small rounding: +6dB is a factor of about
    // 1.995 and shows as 2.
    std::snprintf(buffer, sizeof buffer, "%.3g", static_cast<double>(v));
    return std::string(buffer);
  };
  for (const SsmlPiece& p : doc.pieces) {
    if (!out.empty()) out += ' ';
    switch (p.kind) {
      case Kind::kText:
        out += std::string(p.spell ? "~" : "") + "T\"" + p.text + "\"";
        // Compared with a default SsmlProsody, so the brackets appear when at least one value was
        // changed; they list rate, pitch and volume in that order.
        if (!(p.prosody == SsmlProsody{}))
          out += "[" + number(p.prosody.rate) + "," + number(p.prosody.pitch) + "," + number(p.prosody.volume) + "]";
        break;
      case Kind::kBreak: out += "B" + std::to_string(p.break_ms); break;
      case Kind::kMark: out += "M" + p.text; break;
      case Kind::kSentence: out += "S"; break;
      case Kind::kParagraph: out += "P"; break;
    }
  }
  return out;
}

struct Case {
  const char* ssml;
  const char* pieces;
  bool warns = false;
};

TEST(Ssml, ElementsAndNesting) {
  // Values out of range are held to a limit and reported: 99999s becomes 10000 ms, and rate 4
  // inside rate 4, which would be 16, becomes 5. A value that cannot be used falls back: 5 minutes
  // gives way to strength weak, 200 ms, and -3s to the 400 ms of a bare break. +12st is twelve
  // semitones, an octave, hence pitch 2. Where a sentence and its paragraph end together, as after
  // Two., a single P stands for both.
  const std::vector<Case> cases = {
      {"<speak>Hello world.</speak>", "T\"Hello world.\""},
      {"<?xml version=\"1.0\"?>\n<speak version=\"1.1\" xmlns=\"http://www.w3.org/2001/10/synthesis\">Hi</speak>",
       "T\"Hi\""},
      {"<speak>a<break time=\"500ms\"/>b</speak>", "T\"a\" B500 T\"b\""},
      {"<speak>a<break time=\"1.5s\"/>b</speak>", "T\"a\" B1500 T\"b\""},
      {"<speak>a<break strength=\"x-strong\"/><break strength=\"none\"/><break/></speak>",
       "T\"a\" B1200 B0 B400"},
      {"<speak>a<break time=\"5 minutes\" strength=\"weak\"/></speak>", "T\"a\" B200", true},
      {"<speak><break time=\"99999s\"/></speak>", "B10000", true},
      {"<speak><break time=\"-3s\"/></speak>", "B400", true},
      {"<speak><prosody rate=\"x-slow\">a</prosody><prosody rate=\"150%\">b</prosody>"
       "<prosody rate=\"+20%\">c</prosody><prosody rate=\"2\">d</prosody></speak>",
       "T\"a\"[0.5,1,1] T\"b\"[1.5,1,1] T\"c\"[1.2,1,1] T\"d\"[2,1,1]"},
      {"<speak><prosody pitch=\"high\">a</prosody><prosody pitch=\"+12st\">b</prosody>"
       "<prosody pitch=\"-10%\">c</prosody><prosody pitch=\"210Hz\">d</prosody></speak>",
       "T\"a\"[1,1.15,1] T\"b\"[1,2,1] T\"c\"[1,0.9,1] T\"d\"[1,2,1]"},
      {"<speak><prosody volume=\"silent\">a</prosody><prosody volume=\"+6dB\">b</prosody>"
       "<prosody volume=\"x-soft\">c</prosody><prosody volume=\"50\">d</prosody></speak>",
       "T\"a\"[1,1,0] T\"b\"[1,1,2] T\"c\"[1,1,0.25] T\"d\"[1,1,0.5]"},
      // Nested prosody multiplies, and ends with its element.
      {"<speak><prosody rate=\"2\">a<prosody rate=\"150%\" pitch=\"low\">b</prosody>c</prosody>d</speak>",
       "T\"a\"[2,1,1] T\"b\"[3,0.85,1] T\"c\"[2,1,1] T\"d\""},
      {"<speak><prosody rate=\"4\"><prosody rate=\"4\">a</prosody></prosody></speak>", "T\"a\"[5,1,1]", true},
      {"<speak><prosody rate=\"fastest\" pitch=\"1e9\">a</prosody></speak>", "T\"a\"", true},
      {"<speak>A <say-as interpret-as=\"characters\">ABC</say-as> B</speak>", "T\"A \" ~T\"ABC\" T\" B\""},
      {"<speak><say-as interpret-as=\"spell-out\">x1</say-as><say-as interpret-as=\"date\">1/2</say-as></speak>",
       "~T\"x1\" T\"1/2\""},
      {"<speak>the <sub alias=\"World Wide Web\">WWW</sub> is</speak>", "T\"the World Wide Web is\""},
      {"<speak><sub>WWW</sub></speak>", "T\"WWW\"", true},
      {"<speak>a<mark name=\"m1\"/>b<mark name=\"m2\"/></speak>", "T\"a\" Mm1 T\"b\" Mm2"},
      {"<speak><mark/>a</speak>", "T\"a\"", true},
      {"<speak><p><s>One.</s><s>Two.</s></p><p>Three.</p></speak>", "T\"One.\" S T\"Two.\" P T\"Three.\" P"},
      {"<speak>Tom &amp; Jerry &lt;3 &#65;&#x42; &quot;&apos;</speak>", "T\"Tom & Jerry <3 AB \"'\""},
      {"<speak>a<foo>b</foo>c</speak>", "T\"abc\"", true},
      {"<speak>a<desc>never said</desc><emphasis>b</emphasis><voice name=\"x\">c</voice>"
       "<audio src=\"x.wav\">d</audio><!-- no --><?pi x?></speak>",
       "T\"abcd\""},
      {"<speak></speak>", ""},
      {"<speak><prosody rate=\"slow\"><mark name=\"in\"/><break time=\"10ms\"/></prosody></speak>", "Min B10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ssml);
    const SsmlDocument doc = parse_ssml(c.ssml);
    EXPECT_EQ(picture(doc), c.pieces);
    // Checked both ways, so a needless warning fails as well as a missing one; the first warning
    // is printed to help find the cause.
    EXPECT_EQ(!doc.warnings.empty(), c.warns) << (doc.warnings.empty() ? "" : doc.warnings[0]);
  }
}

TEST(Ssml, MalformedInputIsRefusedWithItsPlace) {
  // Columns count from 1 and give the place where parsing stopped: an unclosed speak and its a
  // take eight characters, so the end is column 9, and in the duplicate case the second attribute
  // starts at column 14.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "SSML line 1, column 1: no element found"},
      {"<speak>a", "SSML line 1, column 9: no element found"},
      {"<speak>\n<s>a</p></speak>", "SSML line 2, column 7: mismatched tag"},
      {"<speak>a</speak>junk", "SSML line 1, column 17: junk after document element"},
      {"<voice>a</voice>", "SSML line 1, column 1: the outermost element must be speak, not voice"},
      {"<speak><speak/></speak>", "SSML line 1, column 8: speak inside speak"},
      {"<speak>&nbsp;</speak>", "SSML line 1, column 8: undefined entity"},
      {"<speak a=\"1\" a=\"2\"/>", "SSML line 1, column 14: duplicate attribute"},
      {"<speak>\xff</speak>", "SSML line 1, column 8: not well-formed (invalid token)"},
      // Entities declared in a document type, or taken from a file, are
      // never expanded: the declaration itself is refused.
      {"<!DOCTYPE speak [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;\">]>"
       "<speak>&b;&b;&b;</speak>",
       "SSML line 1, column 17: a document type declaration is not allowed in SSML"},
      {"<!DOCTYPE speak SYSTEM \"file:///etc/passwd\"><speak>x</speak>",
       "SSML line 1, column 44: a document type declaration is not allowed in SSML"},
  };
  for (const auto& [ssml, message] : cases) {
    SCOPED_TRACE(ssml);
    try {
      parse_ssml(ssml);
      ADD_FAILURE() << "no error";
    } catch (const SsmlError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  std::string deep = "<speak>";
  for (int i = 0; i < kSsmlMaxDepth + 5; ++i) deep += "<prosody rate=\"1\">";
  EXPECT_THROW(parse_ssml(deep + "a"), SsmlError);
}

TEST(Ssml, DetectedWhenTheTextStartsWithSpeak) {
  EXPECT_TRUE(looks_like_ssml("<speak>hi</speak>"));
  // A byte order mark, white space, an XML declaration and comments may come before the element.
  EXPECT_TRUE(looks_like_ssml("\xEF\xBB\xBF  \n<speak version=\"1.1\">"));
  EXPECT_TRUE(looks_like_ssml("<?xml version=\"1.0\"?><!-- c --><speak/>"));
  // The name has to end after speak, the element has to come before any text, and a declaration
  // that is not closed leads to no element at all.
  EXPECT_FALSE(looks_like_ssml("<speaker>"));
  EXPECT_FALSE(looks_like_ssml("Say <speak> aloud"));
  EXPECT_FALSE(looks_like_ssml(""));
  EXPECT_FALSE(looks_like_ssml("<?xml version=\"1.0\""));
}

TEST(Ssml, SpellingNamesEveryCharacter) {
  // The space gets no name, a capital is read like a small letter, and one dot closes the list.
  EXPECT_EQ(spell_out("Ab 1?"), "ay, bee, one, question mark.");
  EXPECT_EQ(spell_out("  "), "");
  // The two bytes of the accented letter count as one character, which has no name here and is
  // passed on as it stands.
  EXPECT_EQ(spell_out("w\xC3\xA9"), "double you, \xC3\xA9.");
  EXPECT_EQ(sign_name('a'), "");
  EXPECT_EQ(sign_name('.'), "dot");
}

}  // namespace
}  // namespace sontra
