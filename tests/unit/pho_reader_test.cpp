/*
 * Feeds short pho texts through a line reader and a pho source and compares what comes out as
 * event strings, such as "a 100 (0,100) (50,120) (100,100)": name, duration in ms, then points in
 * ms and Hz. The tests of line syntax shorten these events to name and duration, those of silences
 * and flushes to names alone. Tests of limits, reset and batching build PhoReader directly. The
 * error sink and last_error are shared state, so a capture puts the former sink back and the test
 * that checks last_error clears it first.
 */
#include "phone/pho_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "phone/line_reader.h"
#include "support/errors.h"
#include "tests/support/phone_view.h"

namespace sontra {
namespace {

using namespace std::string_view_literals;

// A pho file in a temporary stream, and the line reader over it.
struct PhoInput {
  explicit PhoInput(std::string_view text) : stream(std::tmpfile()) {
    // The size is passed explicitly, so zero bytes inside the text reach the reader too.
    std::fwrite(text.data(), 1, text.size(), stream);
    // A stream just written to must be repositioned before it is read; this also puts the reader
    // at the first byte.
    std::rewind(stream);
    reader = new_line_reader(stream);
  }
  ~PhoInput() { std::fclose(stream); }
  std::FILE* stream;
  // The unique_ptr makes the struct impossible to copy, so the destructor closes each stream once.
  std::unique_ptr<LineReader> reader;
};

// Warnings go to a temporary stream for the life of the capture.
struct WarningCapture {
  WarningCapture() : sink(std::tmpfile()), previous(set_error_sink(sink)) {}
  ~WarningCapture() {
    // The former sink goes back first, so that no later message can be written to the closed
    // stream.
    set_error_sink(previous);
    std::fclose(sink);
  }
  // Reads from the start to the end of the stream, so it gives what has been warned since the
  // capture began, not since the last call. c is an int so that a byte 0xFF is not taken for EOF.
  std::string text() const {
    std::rewind(sink);
    std::string all;
    for (int c; (c = std::getc(sink)) != EOF;) all.push_back(static_cast<char>(c));
    return all;
  }
  // Must stay declared before previous: members are initialised in this order, and previous is set
  // by a call that needs the open sink.
  std::FILE* sink;
  std::FILE* previous;
};

struct SourceOptions {
  // With nullptr the cases below still treat ";" as the start of a comment; an empty string
  // instead matches nothing.
  const char* comment = nullptr;
  float time_ratio = 1.0f;
  float frequency_ratio = 1.0f;
  float default_pitch = 100.0f;
};

using test::describe;
using test::engine_view;

std::vector<std::string> engine_view(std::string_view text, const SourceOptions& options = {},
                                     int eofs = 1) {
  // Declared before source, so it is destroyed after it and the line reader outlives the source
  // built on it.
  PhoInput input(text);
  auto source = new_pho_source(*input.reader, "_", options.default_pitch, options.comment,
                               options.time_ratio, options.frequency_ratio);
  // The source is not a string view, so this calls the test::engine_view overload, not this
  // function again. eofs is how many ends of input to read through.
  return engine_view(*source, eofs);
}

// The phone lines as read: "name/duration" of each phone other than the 0 ms
// silences, and the flushes, joined by blanks.
std::string phones_read(std::string_view text, const SourceOptions& options = {}) {
  std::string joined;
  for (const std::string& event : engine_view(text, options)) {
    // This also hides a 0 ms silence written in the text itself, so a case about one needs
    // engine_view.
    if (event == "EOF" || event.starts_with("_ 0 ")) continue;
    std::string item = event;
    // Fatal messages contain blanks and must stay whole, so they are not cut like phones.
    if (!item.starts_with("fatal") && item != "FLUSH") {
      const std::size_t blank = item.find(' ');
      const std::size_t end = item.find(' ', blank + 1);
      // For "a 100 (0,100)" the blanks are at 1 and 5, which gives "a" and the three characters
      // from 2, so "a/100".
      item = item.substr(0, blank) + "/" + item.substr(blank + 1, end - blank - 1);
    }
    joined += (joined.empty() ? "" : " ") + item;
  }
  return joined;
}

TEST(PhoReader, LineCases) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
    // The default lets a row leave its options out.
    SourceOptions options = {};
  };
  // With the ";" put before it, this fills one piece of 1023 characters, so the "b 20" after it
  // opens the next piece and is read as a phone, not as part of the comment.
  const std::string piece(1022, 'x');
  const std::vector<Case> cases = {
      {"blank lines are skipped", "\n \t \n\r\n\f\va 10\n\n", "a/10"},
      {"white space may lead every kind of line", "  a 10\n  ; note\n \t;; T = 2\n\tb 10\n  #\n",
       "a/10 b/20 FLUSH"},
      {"CR LF line ends", "a 10 50 100\r\n;; T = 2\r\nb 10 (0, 90)\r\n#\r\n", "a/10 b/20 FLUSH"},
      {"no line end after the last line", "a 10\nb 20", "a/10 b/20"},
      {"name without duration", "a\n", "fatal -3 Fatal error in line:a\n\n"},
      {"comment after a phone", "a 100 ; note\n",
       "fatal -2 Fatal error in line:a 100 ; note\n\nAt the pitch pair: ; note\n????\n"},
      {"unclosed bracket", "a 100 (10, 120\n",
       "fatal -2 Fatal error in line:a 100 (10, 120\n\nAt the pitch pair: (10, 120\n????\n"},
      {"odd number of values", "a 100 10 120 30\n",
       "fatal -2 Fatal error in line:a 100 10 120 30\n\nAt the pitch pair: 30\n????\n"},
      {"number glued to the duration", "a 50-120\n",
       "fatal -2 Fatal error in line:a 50-120\n\nAt the pitch pair:-120\n????\n"},
      {"flush test comes before the comment test",
       "a 10\n# x\nb 10\n",
       "a/10 FLUSH b/10",
       {.comment = "#"}},
      {"commands with and without blanks", ";;T=2\na 10\n;; T = 3\nb 10\n", "a/20 b/30"},
      {"unknown commands are ignored", ";;t=2\n;; T = x\n;;Foo\n;; FLUSH\na 10\n", "a/10"},
      {"a command replaces the starting ratio",
       "a 10\n;; T = 1.5\nb 10\n",
       "a/20 b/15",
       {.time_ratio = 2.0f}},
      {"FLUSH changes the flush string from the next line on", ";; FLUSH //\n# 10\n//\n",
       "#/10 FLUSH"},
      {"a name beginning with the flush string is a flush line", "#a 10\n", "FLUSH"},
      {"text after the flush string is not looked at", "# end of (sentence\n", "FLUSH"},
      {"the second comment string must follow at once", "; ; T = 2\na 10\n", "a/10"},
      {"an empty comment string matches nothing", ";x 10\n", ";x/10", {.comment = ""}},
      {"a long line is read in pieces of 1023", ";" + piece + "b 20" + std::string(473, ' ') + "\n",
       "b/20"},
      {"a command cannot start past its line's end",
       "; xxxxxx T = 3\n;   ;\nc 10\n",
       "c/10",
       {.comment = "; "}},
      {"a zero byte ends what a line shows", std::string("a 10\0 junk\nb 20\0;\n\0c 5\nd 5\n"sv),
       "a/10 b/20 d/5"},
      {"a FLUSH token longer than 99 characters is ignored",
       ";; FLUSH " + std::string(100, 'f') + "\n" + std::string(100, 'f') + " 1\n",
       std::string(100, 'f') + "/1"},
      {"a FLUSH token of 99 characters is taken",
       ";; FLUSH " + std::string(99, 'g') + "\n" + std::string(99, 'g') + "\n", "FLUSH"},
  };
  for (const Case& c : cases) {
    // The rows share one EXPECT line, so the trace is what names the failing row.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(phones_read(c.text, c.options), c.expected);
  }
}

TEST(PhoReader, SinglePitchedPhoneIsFramedBySilences) {
  const std::vector<std::string> expected = {
      "_ 0 (0,100) (0,100)",
      "a 100 (0,100) (50,120) (100,100)",
      "_ 0 (0,100) (0,100)",
      "_ 0 (0,100) (0,100)",
      "EOF",
  };
  // The 50 is a percentage of the duration. The edge points lie on lines to the silences: from 120
  // Hz at 50 ms down to 100 Hz at 100 ms, where the closing silence stands.
  EXPECT_EQ(engine_view("a 100 50 120\n"), expected);
}

TEST(PhoReader, PhonesWithoutPitchLieOnTheLineBetweenTheirNeighbours) {
  // a's first point at 0 % meets the opening silence's point at 0 ms: the span
  // is 0, so a keeps its placeholder (0 ms, 0 Hz) and the silence gets no
  // closing point.
  const std::vector<std::string> expected = {
      "_ 0 (0,100)",
      "a 100 (0,0) (0,100) (100,150)",
      "b 50 (0,150) (50,175)",
      "c 50 (0,175) (50,200)",
      "d 100 (0,200) (0,200) (100,100)",
      "_ 0 (0,100) (0,100)",
      "_ 0 (0,100) (0,100)",
      "EOF",
  };
  // From a's 100 Hz to d's 200 Hz lie 100 + 50 + 50 = 200 ms, so the line rises 0.5 Hz per ms: 150
  // at the end of a, 175 after b and 200 after c.
  EXPECT_EQ(engine_view("a 100 0 100\nb 50\nc 50\nd 100 0 200\n"), expected);
}

TEST(PhoReader, WithoutAnyPitchTheLineRunsFromDefaultToClosingPitch) {
  // The opening pitch is the default, the closing one is scaled by the ratio.
  const std::vector<std::string> expected = {
      "_ 0 (0,100) (0,100)", "a 100 (0,100) (100,150)", "b 100 (0,150) (100,200)",
      "_ 0 (0,200) (0,200)", "_ 0 (0,200) (0,200)",     "EOF",
  };
  // The line climbs from 100 to 200 Hz over the 200 ms of both phones, so they meet at 150.
  EXPECT_EQ(engine_view("a 100\nb 100\n", {.frequency_ratio = 2.0f}), expected);
}

TEST(PhoReader, RatioCommandsApplyToThePhonesAfterThem) {
  const std::vector<std::string> expected = {
      "_ 0 (0,100) (0,100)",
      "a 100 (0,100) (50,120) (100,100)",
      "b 200 (0,100) (100,60) (200,50)",
      "_ 0 (0,50) (0,50)",
      "_ 0 (0,50) (0,50)",
      "EOF",
  };
  // b's pitch becomes 120 * 0.5 = 60 Hz at half of 200 ms. From a's point to b's are 50 + 100 =
  // 150 ms and a fall of 60 Hz, so a ends 20 Hz down, at 100. The closing silences take 100 * 0.5
  // = 50.
  EXPECT_EQ(engine_view("a 100 50 120\n;; T = 2\n;;F=0.5\nb 100 50 120\n"), expected);
}

std::string names(const std::vector<std::string>& events) {
  std::string joined;
  for (const std::string& event : events) {
    // For "EOF" and "FLUSH" find gives npos, and substr then keeps the whole event.
    joined += (joined.empty() ? "" : " ") + event.substr(0, event.find(' '));
  }
  return joined;
}

TEST(PhoReader, FlushAndEndSequences) {
  // A flush closes the utterance with two silences and a new opening silence follows, so a flush
  // at the very end still leaves three silences before EOF.
  EXPECT_EQ(names(engine_view("a 100 50 120\n#\n")), "_ a _ _ FLUSH _ _ _ EOF");
  EXPECT_EQ(names(engine_view("a 10 0 90\n#\nb 10 0 90\n")), "_ a _ _ FLUSH _ b _ _ EOF");
  // An empty file, read past its end once more: the kept silence and two new
  // closing silences each time.
  EXPECT_EQ(names(engine_view("", {}, 2)), "_ _ _ EOF _ _ _ EOF");
  EXPECT_EQ(names(engine_view("; only a comment\n\n")), "_ _ _ EOF");
}

std::string unpitched_lines(int count) {
  std::string text;
  // Counting from 1 makes the number in a name the phone's place in the text, which the checks on
  // warnings and indexes use.
  for (int i = 1; i <= count; ++i) text += format_message("u%d 10\n", i);
  return text;
}

TEST(PhoReader, The248thPhoneWithoutPitchGetsTheDefaultPitch) {
  WarningCapture warnings;
  // Other tests can leave an error code here, which would let the check below pass without a
  // warning.
  last_error = 0;
  // The warned phone's pitch is the voice's own, not scaled by the ratio that
  // the phone read after it gets.
  const auto seen = engine_view(unpitched_lines(248) + "x 10 0 100\n", {.frequency_ratio = 2.0f});
  EXPECT_EQ(warnings.text(), "Too many phones without pitch information at \"u248\"\n");
  EXPECT_EQ(last_error, -21);
  // The opening silence, 248 phones, x, two closing silences and EOF; with the silence at index 0,
  // phone uN is at seen[N].
  ASSERT_EQ(seen.size(), 1u + 248u + 1u + 2u + 1u);
  EXPECT_EQ(seen[1], "u1 10 (0,100) (10,100)");
  // The warned phone gets an unscaled 100 Hz at its start. x's point is 100 * 2 = 200 Hz at 0 %,
  // right where u248 ends, so the line reaches 200 there.
  EXPECT_EQ(seen[248], "u248 10 (0,100) (0,100) (10,200)");
  EXPECT_EQ(seen[249], "x 10 (0,200) (0,200) (10,200)");
}

TEST(PhoReader, ClosingSilencesFitAfter247PhonesWithoutPitch) {
  WarningCapture warnings;
  const auto seen = engine_view(unpitched_lines(247));
  // After 247 phones the first closing silence is the 248th without pitch, so the warning falls on
  // it.
  EXPECT_EQ(warnings.text(), "Too many phones without pitch information at \"_\"\n");
  ASSERT_EQ(seen.size(), 1u + 247u + 2u + 1u);
  EXPECT_EQ(seen.back(), "EOF");
  // The warned silence is one of the phones the line is drawn through.
  EXPECT_EQ(seen[248], "_ 0 (0,100) (0,100)");
}

TEST(PhoReader, ResetDropsTheBufferAndCloseEndsTheSource) {
  PhoInput input("a 100 50 120\nb 100 50 120\nc 100 50 120\n");
  PhoReader reader(*input.reader, "_", 100.0f, nullptr, 1.0f, 1.0f);
  PhonePtr phone;
  ASSERT_EQ(reader.next_phone(phone), PHONE_OK);  // the opening silence; a waits
  reader.reset();
  // a was already taken from the input when the buffer was dropped, so reading resumes at b,
  // behind a new opening silence.
  EXPECT_EQ(names(engine_view(reader)), "_ b c _ _ EOF");

  PhoInput more("a 100 50 120\nb 100\n");
  auto source = new_pho_source(*more.reader, "_", 100.0f, nullptr, 1.0f, 1.0f);
  ASSERT_EQ(source->next_phone(phone), PHONE_OK);
  source->close();
  // The end comes at once, although a and b were never handed over.
  EXPECT_EQ(source->next_phone(phone), PHONE_EOF);
  EXPECT_EQ(phone->name, "_");  // what was handed over stays the caller's
}

TEST(PhoReader, SmallerLimitsAreHonoured) {
  WarningCapture warnings;
  const PhoLimits limits{.line_size = 200, .max_points = 20, .warning_slot = 0, .fatal_slot = 250};
  const auto view = [&](const std::string& text) {
    PhoInput input(text);
    // Built directly because the limits are passed to this constructor.
    PhoReader reader(*input.reader, "_", 100.0f, nullptr, 1.0f, 1.0f, limits);
    return engine_view(reader);
  };
  // The ";" and 198 x make 199 characters, one less than line_size, so b starts the next piece.
  EXPECT_EQ(names(view(";" + std::string(198, 'x') + "b 20 0 90\n")), "_ b _ _ EOF");
  std::string pairs;
  // With its opening and closing points a then holds 18 + 2 = 20 points, exactly max_points.
  for (int i = 0; i < 18; ++i) pairs += " 0 90";
  EXPECT_EQ(names(view("a 10" + pairs + "\n")), "_ a _ _ EOF");
  // With one pair more a holds 20 points; the closing point it gets as the
  // anchor of the next batch is one too many.
  const std::string too_many = "fatal -20 Fatal error: Too many pitch points per phoneme\n";
  EXPECT_EQ(view("a 10" + pairs + " 0 90\n").back(), too_many);
  // The first closing silence is the 250th phone without pitch and so meets fatal_slot. With
  // warning_slot 0 no warning comes before it, as the last check shows.
  EXPECT_EQ(view(unpitched_lines(249)).back(),
            "fatal -21 Fatal error: Too many phones without pitch information at \"_\"\n");
  EXPECT_EQ(warnings.text(), "");
}

TEST(PhoReader, LongStreamsPassThroughInBatches) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += i % 3 ? "a 10\n" : "b 10 50 100\n";
  PhoInput input(text);
  PhoReader reader(*input.reader, "_", 100.0f, nullptr, 1.0f, 1.0f);
  int phones = 0;
  PhonePtr phone;
  while (reader.next_phone(phone) == PHONE_OK) {
    ++phones;
    ASSERT_LE(reader.last_index(), 4);  // one pitched phone in three: short batches
  }
  // One opening and two closing silences are added, since the text has no flush.
  EXPECT_EQ(phones, 20000 + 3);
}

// Arbitrary bytes end in a line error or the end of input, never a crash or a
// hang, and every phone handed over carries a pitch point.
TEST(PhoReader, ArbitraryBytesNeverBreakTheReader) {
  WarningCapture warnings;
  std::mt19937 rng(99);
  // Characters that pho lines are made of, so that many rounds get past the name and into numbers
  // and pitch pairs. The sv suffix keeps the zero byte and what follows it.
  const std::string_view alphabet = "a_ 0123456789.-+eExinf(),;#\n\r\t\0\xff"sv;
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 4000);
  for (int round = 0; round < 300; ++round) {
    std::string text(static_cast<std::size_t>(length(rng)), ' ');
    const bool raw = round % 4 == 0;
    for (char& c : text) c = raw ? static_cast<char>(byte(rng)) : alphabet[pick(rng)];
    // The number is longer than one 1023-character piece, so it is cut between pieces, and its
    // digits exceed the range of a double.
    if (round % 5 == 1) text = "a 10 " + std::string(3000, '1') + " 2\n" + text;
    PhoInput input(text);
    PhoReader reader(*input.reader, "_", 100.0f, nullptr, 1.0f, 1.0f);
    try {
      PhonePtr phone;
      // Flushes are passed over, since random text can hold flush lines; the loop ends at EOF or
      // by a fatal error.
      for (PhoneStatus status; (status = reader.next_phone(phone)) != PHONE_EOF;) {
        if (status == PHONE_OK) ASSERT_FALSE(phone->points.empty());
      }
    } catch (const FatalError& e) {
      // These are the codes of a bad pitch pair (-2) and a missing duration (-3); any other fatal
      // error fails the test.
      EXPECT_TRUE(e.code == -2 || e.code == -3) << e.code;
    }
  }
}

}  // namespace
}  // namespace sontra
