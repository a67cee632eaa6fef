// A speech session that makes its utterances on several threads hands on
// exactly what one engine run makes: the same blocks, timings, warnings and
// errors, also where the utterances' starts depend on how the one before
// ended (a voiced silence whose join state the next utterance reads, a loud
// tail that clips the next one's first samples, utterances shorter than two
// periods, an unknown diphone mid-run, a stop).
#include <gtest/gtest.h>

#include <sontra/text.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "frontend/english.h"
#include "tests/support/db_fixtures.h"
#include "tests/support/english_voice.h"

namespace sontra {
namespace {

struct Outcome {
  std::vector<std::vector<int16_t>> blocks;  // as the callback got them
  std::vector<std::string> phones;           // name, start, end of every timing
  std::string warnings;
  std::string error;                         // the first error thrown, with the blocks before it
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  size_t samples = 0;
  for (const auto& b : o.blocks) samples += b.size();
  *os << o.blocks.size() << " blocks, " << samples << " samples, " << o.phones.size() << " phones, warnings '"
      << o.warnings.substr(0, 200) << "', error '" << o.error << "'";
}

std::shared_ptr<const Voice> open_voice(const dbwriter::DatabaseSpec& spec, const std::string& name) {
  return Voice::open(db_fixtures::write_fixture(spec, name));
}

// The English test voice (every diphone two voiced periods of 80 samples at
// 8 kHz; its silence too), changed by the case.
dbwriter::DatabaseSpec voice_spec() { return test::english_voice_spec(EnglishFrontEnd::phone_names()); }

// Varied utterances of the voice's phones: durations, pitch points, now and
// then one shorter than two periods or a pause of its own.
std::vector<std::string> utterances(int count, unsigned seed) {
  const std::vector<std::string>& names = EnglishFrontEnd::phone_names();
  std::mt19937 random(seed);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::vector<std::string> out;
  for (int u = 0; u < count; ++u) {
    std::string pho;
    switch (pick(8)) {
      case 0:
        pho = "pau " + std::to_string(1 + pick(12)) + "\n#\n";  // a few samples
        break;
      case 1:
        pho = "pau " + std::to_string(30 + pick(200)) + "\n#\n";
        break;
      default: {
        pho = "pau " + std::to_string(pick(120)) + "\n";
        const int phones = 1 + pick(9);
        for (int p = 0; p < phones; ++p) {
          pho += names[static_cast<size_t>(1 + pick(static_cast<int>(names.size()) - 1))] + " " +
                 std::to_string(20 + pick(160));
          for (int point = pick(3); point > 0; --point)
            pho += " " + std::to_string(pick(101)) + " " + std::to_string(60 + pick(200));
          pho += "\n";
        }
        pho += "pau " + std::to_string(pick(150)) + "\n#\n";
      }
    }
    out.push_back(pho);
  }
  return out;
}

// How the pieces are given and the samples taken.
struct Feeding {
  int group = 1;      // pieces given in one input call
  bool kept = false;  // the samples taken with their keepers, read only at the end
  bool timings = true;  // the session finds timings (set_keep_timings)
};

// Speaks the pieces of pho text, `group` a call, then finishes; stops the
// session at the callback of block stop_at (from 1), if given.
Outcome speak(const std::shared_ptr<const Voice>& voice, const std::vector<std::string>& given, int threads,
              const SpeechSettings& settings = {}, size_t stop_at = 0, Feeding feeding = {}) {
  std::vector<std::string> pieces;
  for (size_t i = 0; i < given.size(); ++i) {
    if (i % static_cast<size_t>(feeding.group) == 0) pieces.emplace_back();
    pieces.back() += given[i];
  }
  Outcome o;
  SpeechSession session(voice, settings);
  session.set_synthesis_threads(threads);
  session.set_keep_timings(feeding.timings);
  // Kept blocks are read only once the session has ended: their samples
  // must have stayed where they were, whatever was made meanwhile.
  std::vector<std::pair<std::span<const int16_t>, std::shared_ptr<const void>>> kept;
  size_t blocks = 0;
  if (feeding.kept) {
    session.set_kept_sample_callback([&](std::span<const int16_t> block, const std::shared_ptr<const void>& keeper) {
      if (keeper) {
        kept.emplace_back(block, keeper);
      } else {
        auto copy = std::make_shared<std::vector<int16_t>>(block.begin(), block.end());
        kept.emplace_back(std::span<const int16_t>(*copy), copy);
      }
      if (++blocks == stop_at) session.stop();
    });
  } else {
    session.set_sample_callback([&](std::span<const int16_t> block) {
      o.blocks.emplace_back(block.begin(), block.end());
      if (o.blocks.size() == stop_at) session.stop();
    });
  }
  session.set_warning_handler([&](std::string_view text) { o.warnings += text; });
  auto take = [&] {
    for (const PhoneTiming& t : session.take_timings().phones)
      o.phones.push_back(t.name + " " + std::to_string(t.start) + " " + std::to_string(t.end));
  };
  try {
    bool stopped = false;
    for (const std::string& piece : pieces) {
      stopped = !session.add_pho(piece);
      take();
      if (stopped) break;
    }
    if (!stopped) session.finish();
    take();
  } catch (const Error& e) {
    o.error = std::to_string(e.code()) + " " + e.what();
    take();
  }
  for (const auto& [block, keeper] : kept) o.blocks.emplace_back(block.begin(), block.end());
  return o;
}

size_t sample_count(const Outcome& o) {
  size_t n = 0;
  for (const auto& b : o.blocks) n += b.size();
  return n;
}

TEST(SessionThreads, VariedUtterancesSpeakAsOneEngineRun) {
  // The silence's periods are voiced, so a join into it carries a smoothing
  // span into the next utterance, whose first diphone reads the join state
  // the last one left; and the silence is not quiet, so every utterance's
  // first samples are added to the tail of the one before.
  dbwriter::DatabaseSpec spec = voice_spec();
  for (size_t i = spec.samples.size() - 160; i < spec.samples.size(); ++i)
    spec.samples[i] = static_cast<int16_t>(std::lround(900.0 * std::sin(0.3 * static_cast<double>(i))));
  const auto voice = open_voice(spec, "voiced_silence.db");
  const std::vector<std::string> pho = utterances(300, 7);
  struct Case {
    SpeechSettings settings;
    int threads;
    Feeding feeding;  // the marks of a call's later utterances placed ahead; samples kept
  };
  const Case cases[] = {
      {{}, 2, {}},
      {{}, 5, {}},
      {{1.3f, 0.8f, 0.7f, {}}, 3, {}},
      {{0.6f, 1.7f, 1.0f, {}}, 4, {}},
      {{1.0f, 1.0f, 0.3f, {}}, 3, {}},
      {{}, 3, {16, true}},
      {{1.3f, 0.8f, 0.7f, {}}, 2, {7, false}},
      {{}, 4, {1, true}},
  };
  for (const Case& c : cases) {
    const Outcome one = speak(voice, pho, 1, c.settings);
    EXPECT_GT(sample_count(one), 100000u);
    EXPECT_EQ(speak(voice, pho, c.threads, c.settings, 0, c.feeding), one)
        << "rate " << c.settings.rate << ", threads " << c.threads << ", group " << c.feeding.group;
  }
}

TEST(SessionThreads, ClippedStartsAndTinyUtterancesSpeakAsOneEngineRun) {
  // Loud enough that most samples clip: an utterance's first samples clip or
  // not according to the tail of the one before, and the saturation warnings
  // name the diphone that emitted them.
  dbwriter::DatabaseSpec spec = voice_spec();
  for (size_t i = 0; i < spec.samples.size(); ++i)
    spec.samples[i] = static_cast<int16_t>(std::lround(32000.0 * std::sin(0.05 * static_cast<double>(i))));
  const auto voice = open_voice(spec, "loud.db");
  std::vector<std::string> pho = utterances(120, 11);
  for (int i = 0; i < 40; ++i) pho.insert(pho.begin() + 3 * i, "pau " + std::to_string(i % 7) + "\n#\n");
  for (const float volume : {1.0f, 1.9f}) {
    const SpeechSettings settings{1.0f, 1.0f, volume, {}};
    const Outcome one = speak(voice, pho, 1, settings);
    EXPECT_NE(one.warnings.find("Saturation on"), std::string::npos);
    EXPECT_EQ(speak(voice, pho, 4, settings), one) << "volume " << volume;
  }
}

TEST(SessionThreads, ErrorMidRunComesAfterTheSamePartialOutput) {
  const auto voice = open_voice(voice_spec(), "errors.db");
  std::vector<std::string> pho = utterances(40, 3);
  pho.insert(pho.begin() + 25, "pau 50\naa 80\nq9 60\naa 70\npau 50\n#\n");  // no diphone aa-q9
  const Outcome one = speak(voice, pho, 1);
  EXPECT_NE(one.error.find("Unkown recovery for aa-q9"), std::string::npos) << one.error;
  EXPECT_EQ(speak(voice, pho, 4), one);
  // Met by the marks placed ahead, in a call of many utterances.
  EXPECT_EQ(speak(voice, pho, 4, {}, 0, {6, true}), one);
  EXPECT_EQ(speak(voice, pho, 3, {}, 0, {40, false}), one);
}

TEST(SessionThreads, StopHandsOnNothingMoreAndTheSessionSpeaksAfresh) {
  const auto voice = open_voice(voice_spec(), "stop.db");
  // Utterances of four blocks each (a stop asked at the last block of the
  // input call that hands it on comes too late for that call, and is not
  // kept for the next one; the blocks picked are not an utterance's last).
  std::vector<std::string> pho;
  for (int u = 0; u < 30; ++u) {
    std::string text = "pau 50\n";
    for (int p = 0; p < 12; ++p) text += std::string(p % 2 ? "aa" : "s") + " 150 50 " + std::to_string(90 + u + p) + "\n";
    pho.push_back(text + "pau 50\n#\n");
  }
  for (const size_t stop_at : {1u, 2u, 6u, 23u}) {
    const Outcome one = speak(voice, pho, 1, {}, stop_at);
    const Outcome threaded = speak(voice, pho, 4, {}, stop_at);
    ASSERT_EQ(threaded.blocks.size(), stop_at);  // none after the stop
    EXPECT_EQ(threaded.blocks, one.blocks);
    EXPECT_TRUE(threaded.error.empty());
    // Stopped while the marks of the call's later utterances are placed ahead.
    const Outcome grouped = speak(voice, pho, 3, {}, stop_at, {8, true});
    EXPECT_EQ(grouped.blocks, one.blocks);
    EXPECT_TRUE(grouped.error.empty());
  }
  // After a stop, the session speaks new input as a new session does.
  SpeechSession session(voice);
  session.set_synthesis_threads(3);
  std::vector<int16_t> samples;
  size_t calls = 0;
  session.set_sample_callback([&](std::span<const int16_t> block) {
    if (++calls == 3) session.stop();
    samples.insert(samples.end(), block.begin(), block.end());
  });
  bool stopped = false;
  for (const std::string& piece : pho) stopped = stopped || !session.add_pho(piece);
  if (!stopped) stopped = !session.finish();
  EXPECT_TRUE(stopped);
  samples.clear();
  for (size_t i = 0; i < 10; ++i) ASSERT_TRUE(session.add_pho(pho[i]));
  ASSERT_TRUE(session.finish());
  std::vector<int16_t> fresh;
  for (const auto& block : speak(voice, std::vector<std::string>(pho.begin(), pho.begin() + 10), 1).blocks)
    fresh.insert(fresh.end(), block.begin(), block.end());
  EXPECT_EQ(samples, fresh);
}

TEST(SessionThreads, VolumeChangedBetweenUtterancesAppliesFromTheNextOne) {
  const auto voice = open_voice(voice_spec(), "volume.db");
  const std::vector<std::string> pho = utterances(30, 9);
  auto run = [&](int threads) {
    std::vector<int16_t> samples;
    SpeechSession session(voice);
    session.set_synthesis_threads(threads);
    session.set_sample_callback([&](std::span<const int16_t> b) { samples.insert(samples.end(), b.begin(), b.end()); });
    for (size_t i = 0; i < pho.size(); ++i) {
      if (i % 5 == 2) session.set_settings({1.0f + 0.1f * static_cast<float>(i % 3), 1.0f, 0.5f + 0.1f * static_cast<float>(i % 4), {}});
      session.add_pho(pho[i]);
    }
    session.finish();
    return samples;
  };
  EXPECT_EQ(run(3), run(1));
}

TEST(SessionThreads, TimingsLeftOutChangeNoSampleAndResumeWhereAsked) {
  const auto voice = open_voice(voice_spec(), "timings.db");
  const std::vector<std::string> pho = utterances(30, 5);
  const Outcome all = speak(voice, pho, 1);
  ASSERT_GT(all.phones.size(), 60u);
  for (const int threads : {1, 3}) {
    const Outcome untimed = speak(voice, pho, threads, {}, 0, {1, false, false});
    EXPECT_EQ(untimed.blocks, all.blocks) << threads << " threads";
    EXPECT_TRUE(untimed.phones.empty());
  }
  // Off for the middle ten utterances: the phones before and after are those
  // of the whole run, the last one before included with its true end, and
  // none starts in the middle.
  SpeechSession session(voice);
  std::vector<std::string> phones;
  auto take = [&] {
    for (const PhoneTiming& t : session.take_timings().phones)
      phones.push_back(t.name + " " + std::to_string(t.start) + " " + std::to_string(t.end));
  };
  int64_t off_from = 0, off_to = 0;
  for (size_t i = 0; i < pho.size(); ++i) {
    if (i == 10) {
      session.set_keep_timings(false);
      off_from = session.samples_produced();
    }
    if (i == 20) {
      session.set_keep_timings(true);
      off_to = session.samples_produced();
    }
    session.add_pho(pho[i]);
    take();
  }
  session.finish();
  take();
  size_t before = 0, after = 0;
  for (const std::string& p : phones) {
    EXPECT_NE(std::find(all.phones.begin(), all.phones.end(), p), all.phones.end()) << p;
    const int64_t start = std::stoll(p.substr(p.find(' ') + 1));
    EXPECT_TRUE(start <= off_from || start >= off_to) << p;
    (start <= off_from ? before : after) += 1;
  }
  EXPECT_GT(before, 10u);
  EXPECT_GT(after, 10u);
}

TEST(SessionThreads, ThreadCountIsCheckedAndKept) {
  const auto voice = open_voice(voice_spec(), "count.db");
  SpeechSession session(voice);
  EXPECT_EQ(session.synthesis_threads(), 1);
  EXPECT_THROW(session.set_synthesis_threads(0), Error);
  EXPECT_THROW(session.set_synthesis_threads(257), Error);
  session.set_synthesis_threads(4);
  EXPECT_EQ(session.synthesis_threads(), 4);
}

}  // namespace
}  // namespace sontra
