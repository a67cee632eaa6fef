// The text to speech interface (text.hpp, and its C form): the samples
// sontra-say writes, sessions fed in pieces, stop from another thread, and
// words that point back into the text.
#include <gtest/gtest.h>

#include <sontra/sontra.h>
#include <sontra/sontra.hpp>
#include <sontra/ssml_speech.hpp>

#include <atomic>
#include <cstring>
#include <thread>

#include "tests/support/english_voice.h"
#include "tests/support/programs.h"

namespace sontra::test {
namespace {

// Checks that several routes from text to speech agree sample for sample: the sontra-say program,
// one-call speak(), sessions fed in pieces, pho text, SSML and the C functions. A test usually
// makes a reference by a plain route (one call, one thread, no sentence cache) and compares a
// second route with it. Cache tests also count hits and entries, which follow from how often
// sentences recur in kRepeats. Sessions gather samples through a callback and must be finished
// before their samples and timings are compared as a whole. The tests share one opened voice, and
// helpers turn records and timings into strings so that a single comparison covers them.
const char* const kText =
    "Hello, world. Dr. Smith paid $12.50 on 3/4/2021! Did the birch canoe slide on the smooth "
    "planks? \xE2\x80\x9CQuoted,\xE2\x80\x9D caf\xC3\xA9 \xE2\x84\xA2 and 10:30 pm.";

// The function-local static opens the voice on the first call and hands the same shared pointer to
// later ones, so tests in one process do not open it again. Tests must treat it as shared: a
// change of phones needs a voice of its own, as RefusesAVoiceThatLacksPhones builds.
std::shared_ptr<const Voice> english_voice() {
  static const std::shared_ptr<const Voice> voice = Voice::open(english_voice_path());
  return voice;
}

// The samples of a WAV sontra-say wrote (after its 44-byte header).
std::vector<int16_t> wav_samples(const std::string& bytes) {
  // Two bytes make one sample, so a file of 1044 bytes gives 500. The input must hold at least the
  // 44-byte header, because the subtraction is unsigned. The bytes are copied as they lie, which
  // relies on a little-endian host, the byte order of WAV data.
  std::vector<int16_t> samples((bytes.size() - 44) / 2);
  std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  return samples;
}

// Runs the real program as a separate process and gives back what it wrote. The options go in
// before the text, which must stay the last argument, and the output is read back while the
// scratch directory is still in scope.
std::vector<int16_t> say_program(const std::vector<std::string>& options, const std::string& text) {
  ScratchDir dir;
  ProgramRun run;
  run.path = built_program("sontra-say");
  run.args = {"--voice", english_voice_path(), "-o", dir.file("out.wav")};
  run.args.insert(run.args.end(), options.begin(), options.end());
  run.args.push_back(text);
  run.timeout_seconds = 1200;  // a hang guard only
  const ProgramResult result = run_program(run);
  EXPECT_EQ(result.status, 0) << result.err;
  return wav_samples(read_file(dir.file("out.wav")));
}

TEST(TextApi, SpeaksTheSamplesOfSontraSay) {
  struct Case {
    std::vector<std::string> options;
    SpeechSettings settings;
  };
  // Each case pairs program options with the settings that should mean the same, in the order
  // rate, pitch, volume. A change to one side of a pair needs the same change on the other.
  const Case cases[] = {
      {{}, {}},
      {{"--rate", "1.3", "--pitch", "0.9", "--volume", "0.7"}, {1.3f, 0.9f, 0.7f, {}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> warnings;
    const Speech speech = speak(english_voice(), kText, c.settings,
                                [&](std::string_view w) { warnings.emplace_back(w); });
    EXPECT_EQ(speech.samples, say_program(c.options, kText));
    // The trademark sign in kText is what cannot be said. The typographic quotes and the accented
    // letter are replaced without a warning, so exactly one warning is due for each call.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Skipped characters it cannot say: \xE2\x84\xA2\n");
    // The phones tile the output.
    ASSERT_FALSE(speech.phones.empty());
    // Each phone must start where the one before ended, the first at 0 and the last at the sample
    // count, so gaps and overlaps both fail. A phone of no length is allowed, as start may equal
    // end.
    int64_t at = 0;
    for (const PhoneTiming& p : speech.phones) {
      EXPECT_EQ(p.start, at);
      EXPECT_LE(p.start, p.end);
      at = p.end;
    }
    EXPECT_EQ(at, static_cast<int64_t>(speech.samples.size()));
  }
}

TEST(TextApi, WordsPointBackIntoTheTextInOrder) {
  const std::string text = kText;
  const Speech speech = speak(english_voice(), text);
  ASSERT_GT(speech.words.size(), 20u);
  size_t at = 0;
  int64_t time = 0;
  for (const WordTiming& w : speech.words) {
    EXPECT_GE(w.source_start, at) << w.text;
    EXPECT_LT(w.source_start, w.source_end) << w.text;
    EXPECT_LE(w.source_end, text.size()) << w.text;
    EXPECT_GE(w.start, time) << w.text;
    EXPECT_LT(w.start, w.end) << w.text;
    // Keeps the start of the word's source, not its end, because several words can come from the
    // same bytes. "twelve" and "cents" both point at "$12.50", so the second starts at the same
    // offset as the first, which the check for order must accept.
    at = w.source_start;
    time = w.start;
  }
  // Normalised words keep the source they came from; cleaned characters map
  // back to the bytes they replaced.
  const auto find = [&](const std::string& spoken) {
    // Takes the first word with this spoken form. If there is none, the lambda gives "(none)",
    // which matches no expected source, so a missing word shows up as a failed comparison.
    for (const WordTiming& w : speech.words) {
      if (w.text == spoken) return text.substr(w.source_start, w.source_end - w.source_start);
    }
    return std::string("(none)");
  };
  EXPECT_EQ(find("twelve"), "$12.50");
  EXPECT_EQ(find("cents"), "$12.50");
  EXPECT_EQ(find("doctor"), "Dr");
  EXPECT_EQ(find("quoted"), "Quoted");
  // The spoken form has four letters but its source has five bytes, as the accented letter takes
  // two. Offsets copied from the cleaned text would cut the last byte off.
  EXPECT_EQ(find("cafe"), "caf\xC3\xA9");
  // Phones point at their words.
  for (const PhoneTiming& p : speech.phones) {
    // A negative index marks a phone that belongs to no word. It must be passed over before the
    // cast to size_t, which would turn it into a huge index.
    if (p.word < 0) continue;
    ASSERT_LT(static_cast<size_t>(p.word), speech.words.size());
    const WordTiming& w = speech.words[static_cast<size_t>(p.word)];
    EXPECT_GE(p.start, w.start);
    EXPECT_LE(p.end, w.end);
  }
}

TEST(TextApi, AnalysisGivesTheRecordsAndWords) {
  // Made without a voice, this analyser uses phone names of its own, so the silence at the start
  // of a sentence can be checked as "pau" whatever the test voice calls it.
  TextAnalyser own_names;
  const std::vector<Sentence> sentences = own_names.analyse("It is 3/4 done. Yes!");
  ASSERT_EQ(sentences.size(), 2u);
  EXPECT_EQ(sentences[0].phones.front().name, "pau");
  std::vector<std::string> words;
  for (const Word& w : sentences[0].words) words.push_back(w.text + "@" + w.source);
  // One written token can give several words: "3/4" becomes "three", "fourth" and "'s", and each
  // keeps the whole token as its source.
  EXPECT_EQ(words, (std::vector<std::string>{"it@It", "is@is", "three@3/4", "fourth@3/4", "'s@3/4",
                                             "done@done"}));
  const Word& three = sentences[0].words[2];
  // Offsets count bytes of the text given, not of the sentence. "It is " takes bytes 0 to 5, so
  // "3/4" is 6 up to but not including 9, and "Yes" in the second sentence starts at 16.
  EXPECT_EQ(three.source_start, 6u);
  EXPECT_EQ(three.source_end, 9u);
  EXPECT_GT(three.phone_count, 0u);
  EXPECT_EQ(sentences[1].words[0].source_start, 16u);

  // With a voice: its names, and its sentences speak as the text does.
  TextAnalyser analyser(english_voice());
  // Analysing first and adding the sentences one by one must give the samples speak() gives for
  // the raw text, so nothing that affects the sound may be lost between the analysis records and
  // the session.
  std::vector<int16_t> samples;
  SpeechSession session(english_voice());
  session.set_sample_callback([&](std::span<const int16_t> b) { samples.insert(samples.end(), b.begin(), b.end()); });
  for (const Sentence& s : analyser.analyse(kText)) session.add_sentence(s);
  session.finish();
  EXPECT_EQ(samples, speak(english_voice(), kText).samples);
}

// A sentence's records and words, offsets included, as one string.
std::string written(const Sentence& sentence) {
  // Puts the pho text first, then one line for each word, such as "three@3/4 6-9" followed by its
  // first phone and phone count. As offsets are written out, two analyses that sound alike but
  // point at different bytes compare as different.
  std::string out = pho_text(sentence);
  for (const Word& w : sentence.words) {
    out += w.text + "@" + w.source + " " + std::to_string(w.source_start) + "-" + std::to_string(w.source_end) +
           " " + std::to_string(w.first_phone) + "+" + std::to_string(w.phone_count) + "\n";
  }
  return out;
}

std::vector<std::string> written(const std::vector<Sentence>& sentences) {
  // Keeps one string for each sentence rather than joining them, so a mismatch in the number of
  // sentences shows as well and a failure names the sentence that differs.
  std::vector<std::string> out;
  for (const Sentence& s : sentences) out.push_back(written(s));
  return out;
}

// Sentences said again, at other offsets and after other bytes, some with
// characters the cleaning replaces (typographic quotes, an accented letter),
// so that their bytes and the source's do not keep in step.
const char* const kRepeats =
    "Dr. Smith paid $12.50 on 3/4. \xE2\x80\x9CThe birch canoe slid.\xE2\x80\x9D Dr. Smith paid $12.50 on 3/4.\n"
    "\tCaf\xC3\xA9 au lait, 3/4 of it.  \xE2\x80\x9CThe birch canoe slid.\xE2\x80\x9D Caf\xC3\xA9 au lait, 3/4 of "
    "it. The birch canoe slid.";

TEST(TextApi, ASentenceSaidAgainGivesWhatItsFirstAnalysisGaveAtItsOwnOffsets) {
  const std::string text = kRepeats;
  for (const std::shared_ptr<const Voice>& voice : {std::shared_ptr<const Voice>(), english_voice()}) {
    TextAnalyser fresh(voice);
    // A null cache turns caching off, which makes this analyser the reference: whatever it gives
    // was worked out afresh.
    fresh.set_sentence_cache(nullptr);
    const std::vector<Sentence> expected = fresh.analyse(text);
    ASSERT_EQ(expected.size(), 7u);

    TextAnalyser analyser(voice);
    auto cache = std::make_shared<SentenceCache>();
    analyser.set_sentence_cache(cache);
    EXPECT_EQ(written(analyser.analyse(text)), written(expected));
    // Of the seven sentences, the one about Dr. Smith, the quoted canoe and the one about the café
    // each come twice, which gives three hits. The unquoted canoe at the end is a sentence of its
    // own to the cache, so four entries are kept, not three.
    EXPECT_EQ(cache->hits(), 3u);
    EXPECT_EQ(cache->size(), 4u);
    // The words of a repeat point at its own bytes.
    const std::vector<Sentence> again = analyser.analyse(text);
    // On the second pass all seven sentences are already kept, so the count goes from 3 to 10.
    EXPECT_EQ(cache->hits(), 10u);
    for (const auto& [first, repeat] : {std::pair{0, 2}, {1, 4}, {3, 5}}) {
      const Sentence& a = again[static_cast<size_t>(first)];
      const Sentence& b = again[static_cast<size_t>(repeat)];
      ASSERT_EQ(a.words.size(), b.words.size());
      // A repeat must start after its first saying ends. Without this check, a cache that handed
      // back the first saying's offsets unchanged would still pass the comparison of source bytes
      // below.
      EXPECT_GT(b.words[0].source_start, a.words.back().source_end);
      for (size_t w = 0; w < a.words.size(); ++w) {
        const Word& x = a.words[w];
        const Word& y = b.words[w];
        EXPECT_EQ(text.substr(x.source_start, x.source_end - x.source_start),
                  text.substr(y.source_start, y.source_end - y.source_start));
      }
    }

    // Sentences a reader cut, text given in pieces: the same as without a cache.
    TextReader reader;
    // The first 40 bytes end inside "birch", so the reader gets an awkward cut. Both analysers are
    // given the same pieces, so the comparison holds wherever the reader parts the sentences.
    std::vector<SourceSentence> pieces = reader.add(text.substr(0, 40));
    for (SourceSentence& s : reader.add(text.substr(40))) pieces.push_back(std::move(s));
    for (SourceSentence& s : reader.end_paragraph()) pieces.push_back(std::move(s));
    for (const SourceSentence& s : pieces) EXPECT_EQ(written(analyser.analyse(s)), written(fresh.analyse(s)));

    // The pho text alone, kept or not, met first that way or not: that of the whole analysis.
    TextAnalyser pho_first(voice);
    for (const SourceSentence& s : pieces) {
      const std::string pho = pho_text(fresh.analyse(s));
      // Three states are compared with the reference pho text: analyser has met the sentences
      // through analyse, fresh keeps nothing, and pho_first meets each one here for the first
      // time.
      EXPECT_EQ(analyser.analyse_pho(s), pho);
      EXPECT_EQ(fresh.analyse_pho(s), pho);
      EXPECT_EQ(pho_first.analyse_pho(s), pho);
      // By now pho_first has handled this sentence for its pho text alone. A full analysis
      // afterwards must still give all words and offsets, so an entry kept from the first call
      // must not stand in for them.
      EXPECT_EQ(written(pho_first.analyse(s)), written(fresh.analyse(s)));
    }
    // Six characters of text come with two source offsets. Words could not be traced back to their
    // source from that, so both calls must throw, with a cache and without one.
    SourceSentence unsourced{"Hello.", {0, 1}};
    for (TextAnalyser* a : {&analyser, &fresh}) {
      EXPECT_THROW(a->analyse(unsourced), Error);
      EXPECT_THROW(a->analyse_pho(unsourced), Error);
    }
  }
}

TEST(TextApi, ASharedSentenceCacheKeepsVoicesAndProsodyApartAndStaysInBounds) {
  const std::string text = kRepeats;
  auto shared = std::make_shared<SentenceCache>();
  const std::shared_ptr<const Voice> voices[] = {nullptr, english_voice(), english_voice()};
  // The three analysers differ in voice or in prosody, and share one cache. The first two part by
  // voice alone, the last two by prosody alone, so a key that left out either would mix up their
  // results.
  const Prosody prosody[] = {{}, {}, {1.3f, 120.0f, 20.0f}};
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < 3; ++i) {
      TextAnalyser fresh(voices[i], prosody[i]);
      fresh.set_sentence_cache(nullptr);
      TextAnalyser cached(voices[i], prosody[i]);
      cached.set_sentence_cache(shared);
      EXPECT_EQ(written(cached.analyse(text)), written(fresh.analyse(text))) << "analyser " << i;
    }
  }
  EXPECT_EQ(shared->size(), 3u * 4);
  // In the first round each of the three analysers misses four sentences and finds three; in the
  // second it finds all seven. That makes 9 + 21 = 30 hits, with no entry shared between
  // analysers.
  EXPECT_EQ(shared->hits(), 3u * 3 + 3u * 7);
  // Switching the voice of an analyser: its names, not those kept for the other.
  TextAnalyser switching(nullptr);
  switching.set_sentence_cache(shared);
  // The cache already holds these sentences for no voice and for the English one. After the
  // switch, lookups must go by the new voice, or the analyser would return phone names kept for
  // the old setting.
  switching.set_voice(english_voice());
  TextAnalyser with_voice(english_voice());
  with_voice.set_sentence_cache(nullptr);
  EXPECT_EQ(written(switching.analyse(text)), written(with_voice.analyse(text)));
  shared->clear();
  EXPECT_EQ(shared->size(), 0u);
  EXPECT_EQ(shared->bytes(), 0u);

  // Bounds: the least recently used go; a sentence larger than the bytes allowed is not kept.
  auto two = std::make_shared<SentenceCache>(2);
  TextAnalyser small(english_voice());
  small.set_sentence_cache(two);
  EXPECT_EQ(written(small.analyse(text)), written(with_voice.analyse(text)));
  // Trace with room for two: Dr. Smith and the quote go in, Dr. Smith is hit, the café pushes out
  // the quote, the quote comes back and pushes out Dr. Smith, the café is hit, and the unquoted
  // canoe pushes out the quote. Two hits, and two entries left.
  EXPECT_EQ(two->size(), 2u);
  EXPECT_EQ(two->hits(), 2u);  // the second "Dr. Smith" and "Cafe"; the second quote came too late
  EXPECT_GT(two->bytes(), 0u);
  auto tiny = std::make_shared<SentenceCache>(100, 64);
  small.set_sentence_cache(tiny);
  // The second limit, 64 bytes, is too small for any of these sentences. The results must still be
  // right, so an entry that is refused by the cache must not be lost to the caller.
  EXPECT_EQ(written(small.analyse(text)), written(with_voice.analyse(text)));
  EXPECT_EQ(tiny->size(), 0u);
}

// What a session made of some input: its samples and, as one string, its
// phone and word timings.
struct Spoken {
  std::vector<int16_t> samples;
  std::string timings;
  // Lets tests compare samples and timings in one step. Used inside EXPECT_TRUE, a mismatch
  // reports only false, not two long sample lists.
  bool operator==(const Spoken&) const = default;
};

// Writes phones first, then words, with their positions in samples. A phone's word index and the
// end of a word's source are not written, so a test that cares about those must check them itself.
std::string timed(const SpeechTimings& t) {
  std::string out;
  for (const PhoneTiming& p : t.phones) out += p.name + " " + std::to_string(p.start) + "-" + std::to_string(p.end) + "\n";
  for (const WordTiming& w : t.words) {
    out += w.text + "@" + std::to_string(w.source_start) + " " + std::to_string(w.start) + "-" + std::to_string(w.end) +
           "\n";
  }
  return out;
}

// A session's text path keeps its sentences (in its own cache, or one given)
// and speaks a sentence said again as it spoke it first, also across a change
// of prosody; speak() shares a cache from call to call and makes utterances on
// threads, with the same samples; thread counts out of range are refused.
TEST(TextSession, SentencesSaidAgainAreNotAnalysedAgainAndSpeakTheSame) {
  // kRepeats twice over makes 14 sentences, of which four are distinct. The hit counts below rest
  // on these two numbers.
  const std::string text = std::string(kRepeats) + " " + kRepeats;
  // The cache argument has three meanings: a null pointer leaves the session its own cache, a
  // pointer to an empty shared_ptr turns caching off, and a pointer to a real one shares it
  // between sessions.
  const auto speak_session = [&](int threads, const std::shared_ptr<SentenceCache>* cache) {
    Spoken out;
    SpeechSession session(english_voice());
    session.set_synthesis_threads(threads);
    if (cache) session.set_sentence_cache(*cache);
    session.set_sample_callback([&](std::span<const int16_t> b) { out.samples.insert(out.samples.end(), b.begin(), b.end()); });
    for (size_t at = 0; at < text.size();) {  // pieces that end after a space
      // Searching from at + 40 makes each piece but the last at least 41 bytes long, and the + 1
      // below keeps the space with the piece before it. When no space is left, the rest goes in as
      // one piece, so the loop ends.
      size_t end = text.find(' ', at + 40);
      end = end == std::string::npos ? text.size() : end + 1;
      session.add_text(std::string_view(text).substr(at, end - at));
      at = end;
    }
    session.end_paragraph();
    // The paragraph is ended first, so the text so far is complete before the prosody changes. The
    // same text then goes in again in one call and must be analysed anew, as its prosody differs
    // from that of the entries already kept.
    session.set_settings({1.0f, 1.0f, 1.0f, {1.2f, 118.0f, 18.0f}});
    session.add_text(text);
    session.finish();
    out.timings = timed(session.take_timings());
    return out;
  };
  const std::shared_ptr<SentenceCache> none;
  const Spoken expected = speak_session(1, &none);
  // Makes sure the reference is real speech, so the equalities below cannot pass by comparing
  // empty results.
  ASSERT_GT(expected.samples.size(), 100000u);
  auto shared = std::make_shared<SentenceCache>();
  EXPECT_TRUE(speak_session(1, nullptr) == expected);
  EXPECT_TRUE(speak_session(1, &shared) == expected);
  EXPECT_EQ(shared->size(), 2u * 4);  // the four sentences under each prosody
  // Under each prosody 14 sentences are said and four are new, so 10 are found, 20 in all.
  EXPECT_EQ(shared->hits(), 2u * (14 - 4));
  EXPECT_TRUE(speak_session(3, &shared) == expected);
  // The cache now holds all that is needed, so both sets of 14 are found on top of the earlier 20,
  // which gives 48. The counts build up, so the order of these runs matters.
  EXPECT_EQ(shared->hits(), 2u * (14 - 4) + 2u * 14);

  const Speech plain = speak(english_voice(), text);
  SpeakOptions options;
  options.synthesis_threads = 4;
  options.sentence_cache = std::make_shared<SentenceCache>();
  for (int call = 1; call <= 2; ++call) {
    const Speech threaded = speak(english_voice(), text, {}, {}, options);
    EXPECT_EQ(threaded.samples, plain.samples);
    EXPECT_EQ(timed({threaded.phones, threaded.words}), timed({plain.phones, plain.words}));
    // The first call finds 14 - 4 = 10 sentences. The second finds all 14, which brings the count
    // to 24 and shows that the cache in the options lasts from one call to the next.
    EXPECT_EQ(options.sentence_cache->hits(), call == 1 ? 10u : 24u);
  }

  SpeechSession session(english_voice());
  for (int bad : {0, -1, 257}) {
    try {
      session.set_synthesis_threads(bad);
      ADD_FAILURE() << bad << " threads taken";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), -4);
      EXPECT_EQ(std::string(e.what()), "Synthesis threads must number 1 to 256, not " + std::to_string(bad) + "\n");
    }
    options.synthesis_threads = bad;
    EXPECT_THROW(speak(english_voice(), "Hi.", {}, {}, options), Error);
  }
  // A refused number must leave the setting as it was, here still one thread.
  EXPECT_EQ(session.synthesis_threads(), 1);
}

TEST(TextApi, RefusesAVoiceThatLacksPhones) {
  ScratchDir dir;
  // The voice has three phones, enough to be written and opened as a database. The refusal comes
  // when a session is made from it, and the list of what is lacking starts at "ae" because "aa" is
  // there.
  const auto bytes = dbwriter::build_database(english_voice_spec({"pau", "aa", "b"}));
  write_file(dir.file("small.db"), std::string(bytes.begin(), bytes.end()));
  const auto small = Voice::open(dir.file("small.db"));
  try {
    SpeechSession session(small);
    FAIL() << "a voice without the front end's phones was taken";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), kVoiceMismatch);
    EXPECT_NE(std::string(e.what()).find("it lacks the phones ae ah"), std::string::npos) << e.what();
  }
  EXPECT_THROW(speak(english_voice(), "Hi.", SpeechSettings{0.0f, 1.0f, 1.0f, {}}), Error);
}

// A session fed in pieces (lines, pho text, records) makes the samples of one
// call on the whole input.
TEST(TextSession, PiecesSpeakAsTheWholeInput) {
  // Has a line end inside a sentence and an empty line between paragraphs, so pieces cross both
  // kinds of break.
  const std::string text =
      "The birch canoe slid on the smooth planks. Glue the sheet\nto the dark blue background. "
      "It's easy to tell the depth of a well.\n\nThese days a chicken leg is a rare dish.";
  std::vector<int16_t> pieces;
  SpeechSession session(english_voice(), {1.2f, 1.1f, 1.0f, {}});
  session.set_sample_callback([&](std::span<const int16_t> b) { pieces.insert(pieces.end(), b.begin(), b.end()); });
  // Pieces end after a space (a piece's end parts words, as a line end does).
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find(' ', at + 9);
    end = end == std::string::npos ? text.size() : end + 1;
    ASSERT_TRUE(session.add_text(std::string_view(text).substr(at, end - at)));
    at = end;
  }
  ASSERT_TRUE(session.finish());
  const Speech whole = speak(english_voice(), text, {1.2f, 1.1f, 1.0f, {}});
  EXPECT_EQ(pieces, whole.samples);
  const SpeechTimings timings = session.take_timings();
  ASSERT_EQ(timings.words.size(), whole.words.size());
  for (size_t i = 0; i < whole.words.size(); ++i) {
    // Source offsets count from the start of all the text the session was given, not from the
    // start of a piece; otherwise they would differ from those of the single call.
    EXPECT_EQ(timings.words[i].source_start, whole.words[i].source_start);
    EXPECT_EQ(timings.words[i].start, whole.words[i].start);
  }

  // Pho lines in pieces: the samples of the same pho text read at once.
  std::string pho;
  for (const Sentence& s : TextAnalyser(english_voice()).analyse(text)) pho += pho_text(s);
  std::vector<int16_t> from_pho;
  SpeechSession pho_session(english_voice());
  pho_session.set_sample_callback([&](std::span<const int16_t> b) { from_pho.insert(from_pho.end(), b.begin(), b.end()); });
  // Steps of 11 bytes cut pho lines in the middle of names and numbers, so the session has to hold
  // an unfinished line until the rest of it comes.
  for (size_t at = 0; at < pho.size(); at += 11) pho_session.add_pho(std::string_view(pho).substr(at, 11));
  pho_session.finish();
  Synthesizer synth(english_voice());
  EXPECT_EQ(from_pho, synth.synthesize_pho(pho));
}

// Settings changed between pieces, and breaks, speak as the pho text with the
// same commands and pauses.
TEST(TextSession, SettingsAndBreaksActBetweenPieces) {
  const auto voice = english_voice();
  TextAnalyser analyser(voice);
  const std::vector<Sentence> a = analyser.analyse("The birch canoe slid on the smooth planks.");
  const std::vector<Sentence> b = analyser.analyse("Glue the sheet to the dark blue background.");
  std::vector<int16_t> samples;
  SpeechSession session(voice);
  session.set_sample_callback([&](std::span<const int16_t> x) { samples.insert(samples.end(), x.begin(), x.end()); });
  session.add_sentence(a[0]);
  session.add_pho("pau 120");  // a pho line not yet complete (no flush) when the settings change
  session.set_settings({1.5f, 0.8f, 1.0f, {}});
  session.add_pho("\n#\n");
  // Speaks as the voice's silence phone for 250 ms with a flush line after it, which is how the
  // expected pho text spells it.
  session.add_break(250.0f);
  session.add_sentence(b[0]);
  session.finish();
  // The commands stand before "pau 120" although that text was added before the settings changed:
  // a pho line counts from when it is completed, and here its line end came later. T is the
  // inverse of the rate, 1 / 1.5, and F is the pitch, both written with enough digits to give back
  // the same float.
  const std::string pho = pho_text(a[0]) + ";; T = " +
                          "0.666666687\n;; F = 0.800000012\npau 120\n#\n" + voice->silence_phone() +
                          " 250\n#\n" + pho_text(b[0]);
  Synthesizer synth(voice);
  EXPECT_EQ(samples, synth.synthesize_pho(pho));
  EXPECT_THROW(session.set_settings({0.0f, 1.0f, 1.0f, {}}), Error);
  EXPECT_THROW(session.add_break(-1.0f), Error);
}

// stop() from another thread: no block after the stop, the call returns
// false, and the session speaks again as a new one would.
TEST(TextSession, StopFromAnotherThreadEndsWithinOneBlockAndSpeaksAgain) {
  // The clauses are joined by semicolons and the only full stop is at the very end, so there is
  // far more speech waiting than the three blocks let through before the stop.
  std::string text;
  for (int i = 0; i < 40; ++i) text += "The birch canoe slid on the smooth planks, and glue held the sheet to the dark blue background; ";
  text += "The end.";
  SpeechSession session(english_voice());
  // The two atomics are how the threads signal each other. blocks_after_stop can be a plain int
  // because the stopping thread never touches it.
  std::atomic<int> blocks{0};
  std::atomic<bool> stopped{false};
  int blocks_after_stop = 0;
  session.set_sample_callback([&](std::span<const int16_t> b) {
    EXPECT_LE(b.size(), 2 * 4096u);
    // Tested before the wait below, so the third block, which is under way when the stop comes, is
    // not counted. Any block that follows it is.
    if (stopped) ++blocks_after_stop;
    // The third block waits until the other thread has stopped the session.
    if (++blocks == 3) {
      while (!stopped) std::this_thread::yield();
    }
  });
  std::thread stopper([&] {
    while (blocks < 3) std::this_thread::yield();
    // stop() must return before the flag is set. The other way round, the waiting callback could
    // go on and another block could arrive before the stop took hold, which would make the count
    // below fail by chance.
    session.stop();
    stopped = true;
  });
  // Speech may be made in either call, so the stop may end either one. The && keeps finish() from
  // running after an add_text() that was stopped.
  const bool spoke = session.add_text(text) && session.finish();
  stopper.join();
  EXPECT_FALSE(spoke);
  EXPECT_EQ(blocks_after_stop, 0);
  // Allows four full blocks of 2 * 4096 samples, 32768 in all: the three handed over and one more.
  EXPECT_LE(session.samples_produced(), 4 * 2 * 4096);
  // The timings of a stopped session must end where its samples end, not where the whole text
  // would have ended.
  EXPECT_EQ(session.take_timings().phones.back().end, session.samples_produced());

  std::vector<int16_t> again;
  session.set_sample_callback([&](std::span<const int16_t> b) { again.insert(again.end(), b.begin(), b.end()); });
  ASSERT_TRUE(session.add_text("Hello again."));
  ASSERT_TRUE(session.finish());
  EXPECT_EQ(again, speak(english_voice(), "Hello again.").samples);
}

// The callback form the C functions take: user points at the vector to fill, which must outlive
// its use as output. Returning 0 lets the speech go on; stop_at_once shows what another value
// does.
int collect(void* user, const int16_t* samples, size_t count) {
  auto* out = static_cast<std::vector<int16_t>*>(user);
  out->insert(out->end(), samples, samples + count);
  return 0;
}

TEST(TextCApi, SessionAndAnalysis) {
  sontra_voice* voice = nullptr;
  ASSERT_EQ(sontra_voice_open(english_voice_path().c_str(), &voice), 0);
  sontra_session* session = nullptr;
  ASSERT_EQ(sontra_session_new(voice, nullptr, &session), 0);
  std::vector<int16_t> samples;
  sontra_session_set_output(session, collect, &samples);
  const std::string text = "It is 3/4 done.";
  EXPECT_EQ(sontra_session_text(session, text.data(), text.size()), 0);
  EXPECT_EQ(sontra_session_finish(session), 0);
  EXPECT_EQ(samples, speak(english_voice(), text).samples);
  // Taking the timings returns the number of phones and makes phones and words readable by index,
  // so it has to come before the calls that count and fetch words.
  ASSERT_GT(sontra_session_take_timings(session), 0u);
  ASSERT_EQ(sontra_session_word_count(session), 6u);
  const char* word = nullptr;
  size_t start = 0, end = 0;
  // Index 3 is "fourth" in "it is three fourth 's done". Null is passed for each value the test
  // does not want.
  ASSERT_EQ(sontra_session_word(session, 3, &word, nullptr, &start, &end, nullptr, nullptr), 0);
  EXPECT_STREQ(word, "fourth");
  EXPECT_EQ(text.substr(start, end - start), "3/4");

  sontra_analysis* analysis = nullptr;
  ASSERT_EQ(sontra_text_analyse(voice, text.data(), text.size(), nullptr, nullptr, &analysis), 0);
  ASSERT_EQ(sontra_analysis_sentence_count(analysis), 1u);
  size_t count = 0;
  const sontra_phone* phones = sontra_analysis_phones(analysis, 0, &count);
  sontra_synth* synth = nullptr;
  ASSERT_EQ(sontra_synth_new(voice, nullptr, &synth), 0);
  std::vector<int16_t> from_records;
  // Uses the phone records straight from the analysis, so this runs before the analysis is freed.
  // Their samples must equal those of the same analysis written out as pho text.
  ASSERT_EQ(sontra_synth_phones(synth, phones, count, collect, &from_records), 0);
  Synthesizer cpp(english_voice());
  EXPECT_EQ(from_records, cpp.synthesize_pho(sontra_analysis_pho(analysis)));
  sontra_synth_free(synth);
  sontra_analysis_free(analysis);

  sontra_speech_settings bad;
  sontra_speech_settings_init(&bad);
  bad.rate = 0.0f;
  sontra_session* none = nullptr;
  EXPECT_EQ(sontra_session_new(voice, &bad, &none), -4);
  EXPECT_EQ(none, nullptr);
  // Values the voice cannot speak, refused as sontra-say refuses them.
  for (const auto& [rate, pitch] : {std::pair{0.01f, 1.0f}, std::pair{100.0f, 1.0f}, std::pair{1.0f, 100.0f},
                                    std::pair{1.0f, 0.1f}}) {
    // Starts from the defaults in each round, so only the rate and pitch under test can be the
    // reason for the refusal.
    sontra_speech_settings_init(&bad);
    bad.rate = rate;
    bad.pitch = pitch;
    EXPECT_EQ(sontra_session_new(voice, &bad, &none), -4) << rate << " " << pitch;
    EXPECT_EQ(none, nullptr);
  }
  try {
    SpeechSession(english_voice(), SpeechSettings{.rate = 100.0f});
    ADD_FAILURE() << "rate 100 taken";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "The speaking rate must be a number from 0.2 to 5 (1 is normal), not 100\n");
  }
  sontra_session_free(session);
  sontra_voice_close(voice);
}

void record_mark(void* user, const char* name, int64_t sample) {
  // Builds a MarkTiming whose name is a string of its own, so the caller's name pointer need not
  // last beyond this call.
  static_cast<std::vector<MarkTiming>*>(user)->push_back({name, sample});
}

int stop_at_once(void*, const int16_t*, size_t) { return 1; }

TEST(TextCApi, SsmlWithMarksAfterPlainText) {
  sontra_voice* voice = nullptr;
  ASSERT_EQ(sontra_voice_open(english_voice_path().c_str(), &voice), 0);
  sontra_session* session = nullptr;
  ASSERT_EQ(sontra_session_new(voice, nullptr, &session), 0);
  std::vector<int16_t> samples;
  std::vector<MarkTiming> marks;
  std::vector<std::string> warnings;
  sontra_session_set_output(session, collect, &samples);
  sontra_session_set_mark_handler(session, record_mark, &marks);
  sontra_session_set_warning_handler(
      session, [](void* user, const char* text) { static_cast<std::vector<std::string>*>(user)->push_back(text); },
      &warnings);

  // Plain text first: the marks must still find their own words.
  const std::string plain = "Good day.";
  const std::string ssml =
      "<speak>Hello <mark name=\"m1\"/>there.<break time=\"200ms\"/>"
      "<prosody rate=\"fast\"><mark name=\"m2\"/>Bye</prosody><mark name=\"end\"/><blink/></speak>";
  ASSERT_EQ(sontra_session_text(session, plain.data(), plain.size()), 0);
  ASSERT_EQ(sontra_session_ssml(session, ssml.data(), ssml.size()), 0) << sontra_last_error();
  ASSERT_EQ(sontra_session_finish(session), 0);
  // Comes from <blink/>, which is passed over with a warning while the rest of the document is
  // still spoken.
  EXPECT_EQ(warnings.size(), 1u);  // the unknown element

  SsmlSpeaker speaker(english_voice());
  std::vector<int16_t> expected;
  std::vector<MarkTiming> expected_marks;
  speaker.session().set_sample_callback(
      [&](std::span<const int16_t> b) { expected.insert(expected.end(), b.begin(), b.end()); });
  auto on_mark = [&](const MarkTiming& m) { expected_marks.push_back(m); };
  speaker.add_text(plain);
  // The handler is given to speak() and again to finish(), so marks that fall due only when the
  // last speech is made are recorded as well.
  speaker.speak(parse_ssml(ssml), on_mark);
  speaker.finish(on_mark);
  EXPECT_EQ(samples, expected);

  ASSERT_GT(sontra_session_take_timings(session), 0u);
  std::vector<std::pair<std::string, int64_t>> starts;  // word, first sample
  for (size_t i = 0; i < sontra_session_word_count(session); ++i) {
    const char* word = nullptr;
    int64_t start = 0;
    ASSERT_EQ(sontra_session_word(session, i, &word, nullptr, nullptr, nullptr, &start, nullptr), 0);
    starts.emplace_back(word, start);
  }
  ASSERT_EQ(starts.size(), 5u);  // good day hello there bye
  ASSERT_EQ(marks.size(), 3u);
  ASSERT_EQ(expected_marks.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(marks[i].name, expected_marks[i].name);
    EXPECT_EQ(marks[i].sample, expected_marks[i].sample) << marks[i].name;
  }
  EXPECT_EQ(marks[0].name, "m1");
  // The plain text puts two words before the document, so "there" is word 3 of the session though
  // it is word 1 of the markup. A mark that counted from the document alone would land on "day" or
  // thereabouts.
  EXPECT_EQ(marks[0].sample, starts[3].second);
  EXPECT_EQ(marks[1].name, "m2");
  EXPECT_EQ(marks[1].sample, starts[4].second);  // past the change of prosody
  EXPECT_EQ(marks[2].name, "end");
  // No word follows this mark, so it falls at the end of all the samples.
  EXPECT_EQ(marks[2].sample, static_cast<int64_t>(samples.size()));

  // Malformed markup: a code and a place; the session speaks on.
  const std::string bad = "<speak>Hello <break></speak>";
  EXPECT_EQ(sontra_session_ssml(session, bad.data(), bad.size()), SONTRA_SSML_MALFORMED);
  // rfind with position 0 tests that the message begins with this text. The column is left open.
  EXPECT_EQ(std::string(sontra_last_error()).rfind("SSML line 1, column", 0), 0u) << sontra_last_error();
  EXPECT_EQ(sontra_session_ssml(session, nullptr, 3), -4);

  // A sample callback that stops drops the marks still waiting; the next
  // document's marks are its own.
  marks.clear();
  sontra_session_set_output(session, stop_at_once, nullptr);
  const std::string stopped = "<speak>One <mark name=\"lost\"/>two three.</speak>";
  EXPECT_EQ(sontra_session_ssml(session, stopped.data(), stopped.size()), SONTRA_STOPPED);
  // Without an output the session still works through the document and reports its marks; there
  // are just no samples handed over.
  sontra_session_set_output(session, nullptr, nullptr);
  const std::string again = "<speak><mark name=\"kept\"/>Four.</speak>";
  EXPECT_EQ(sontra_session_ssml(session, again.data(), again.size()), 0);
  // If "lost" had stayed in the queue after the stop, it would turn up here as a second mark.
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].name, "kept");

  sontra_session_free(session);
  sontra_voice_close(voice);
}

// Through C: sessions on threads and with sentence caches (their own, none,
// one shared) make the samples, marks and timings of one thread without a
// cache; analyses share a cache too; a thread count out of range is refused.
TEST(TextCApi, SynthesisThreadsAndSentenceCachesGiveTheSameSpeech) {
  sontra_voice* voice = nullptr;
  ASSERT_EQ(sontra_voice_open(english_voice_path().c_str(), &voice), 0);
  sontra_sentence_cache* shared = nullptr;
  ASSERT_EQ(sontra_sentence_cache_new(SONTRA_SENTENCE_CACHE_SENTENCES, SONTRA_SENTENCE_CACHE_BYTES, &shared), 0);
  const std::string text = std::string(kRepeats) + " " + kRepeats;
  const std::string ssml =
      "<speak>The birch canoe slid. <mark name=\"m1\"/>Dr. Smith paid $12.50 on 3/4.<break time=\"150ms\"/>"
      "<prosody rate=\"fast\">The birch canoe slid.<mark name=\"m2\"/></prosody><mark name=\"end\"/></speak>";
  enum class Cache { kOwn, kNone, kShared };
  const auto speak_c = [&](int threads, Cache cache) {
    Spoken out;
    sontra_session* session = nullptr;
    EXPECT_EQ(sontra_session_new(voice, nullptr, &session), 0);
    EXPECT_EQ(sontra_session_set_synthesis_threads(session, threads), 0);
    EXPECT_EQ(sontra_session_synthesis_threads(session), threads);
    // For kOwn nothing is called, so the session keeps the cache it was made with. Passing null is
    // a different case and turns caching off.
    if (cache != Cache::kOwn)
      EXPECT_EQ(sontra_session_set_sentence_cache(session, cache == Cache::kShared ? shared : nullptr), 0);
    std::vector<MarkTiming> marks;
    sontra_session_set_output(session, collect, &out.samples);
    sontra_session_set_mark_handler(session, record_mark, &marks);
    EXPECT_EQ(sontra_session_text(session, text.data(), text.size()), 0);
    EXPECT_EQ(sontra_session_ssml(session, ssml.data(), ssml.size()), 0) << sontra_last_error();
    // Ends the markup's speech before more text is added, so the second saying of the text does
    // not run on from the document's last sentence.
    EXPECT_EQ(sontra_session_flush(session), 0);
    EXPECT_EQ(sontra_session_text(session, text.data(), text.size()), 0);
    EXPECT_EQ(sontra_session_finish(session), 0);
    // Marks go in front of the phones, so one comparison covers both. Word timings are not part of
    // this string.
    for (const MarkTiming& m : marks) out.timings += m.name + " " + std::to_string(m.sample) + "\n";
    const size_t phones = sontra_session_take_timings(session);
    for (size_t i = 0; i < phones; ++i) {
      const char* name = nullptr;
      int64_t start = 0, end = 0;
      EXPECT_EQ(sontra_session_phone(session, i, &name, &start, &end, nullptr), 0);
      out.timings += std::string(name) + " " + std::to_string(start) + "-" + std::to_string(end) + "\n";
    }
    sontra_session_free(session);
    return out;
  };
  const Spoken expected = speak_c(1, Cache::kNone);
  // Guards the reference: without marks in it, the equalities below would say nothing about them.
  ASSERT_NE(expected.timings.find("m1 "), std::string::npos);
  for (int threads : {1, 4}) {
    for (Cache cache : {Cache::kOwn, Cache::kNone, Cache::kShared}) {
      EXPECT_TRUE(speak_c(threads, cache) == expected) << threads << " threads, cache " << static_cast<int>(cache);
    }
  }
  // Two of the runs use the shared cache, and each says the 14 sentences twice. The text alone
  // gives 10 + 14 hits in the first run and 28 in the second, which is above the 40 asked for.
  EXPECT_GT(sontra_sentence_cache_hits(shared), 2u * 20);
  EXPECT_GT(sontra_sentence_cache_size(shared), 0u);
  EXPECT_GT(sontra_sentence_cache_bytes(shared), 0u);

  // Analyses through the shared cache: the same records, fewer analyses.
  sontra_analysis* alone = nullptr;
  sontra_analysis* cached = nullptr;
  ASSERT_EQ(sontra_text_analyse(voice, text.data(), text.size(), nullptr, nullptr, &alone), 0);
  const uint64_t hits = sontra_sentence_cache_hits(shared);
  ASSERT_EQ(sontra_text_analyse_cached(voice, text.data(), text.size(), nullptr, nullptr, shared, &cached), 0);
  EXPECT_STREQ(sontra_analysis_pho(cached), sontra_analysis_pho(alone));
  // The sessions above used the same voice and default settings, so all 14 sentences are already
  // kept and each one is a hit.
  EXPECT_EQ(sontra_sentence_cache_hits(shared), hits + 14);
  sontra_analysis_free(alone);
  sontra_analysis_free(cached);
  sontra_sentence_cache_clear(shared);
  EXPECT_EQ(sontra_sentence_cache_size(shared), 0u);

  sontra_session* session = nullptr;
  ASSERT_EQ(sontra_session_new(voice, nullptr, &session), 0);
  for (int bad : {0, -2, 1000}) {
    EXPECT_EQ(sontra_session_set_synthesis_threads(session, bad), -4);
    EXPECT_EQ(std::string(sontra_last_error()), "Synthesis threads must number 1 to 256, not " + std::to_string(bad) + "\n");
  }
  EXPECT_EQ(sontra_session_synthesis_threads(session), 1);
  // A missing session, and below it a missing place for the result, give the same code as a value
  // out of range.
  EXPECT_EQ(sontra_session_set_synthesis_threads(nullptr, 2), -4);
  EXPECT_EQ(sontra_sentence_cache_new(1, 1, nullptr), -4);
  // The session holds the cache after the caller lets it go.
  EXPECT_EQ(sontra_session_set_sentence_cache(session, shared), 0);
  sontra_sentence_cache_free(shared);
  EXPECT_EQ(sontra_session_text(session, text.data(), text.size()), 0);
  EXPECT_EQ(sontra_session_finish(session), 0);
  sontra_session_free(session);
  sontra_voice_close(voice);
}

}  // namespace
}  // namespace sontra::test
