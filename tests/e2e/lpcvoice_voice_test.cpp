// The real voices, converted by sontra-lpcvoice and spoken by the engine.
//
// Each voice is converted once per test run by the RealVoice.Convert.<voice>
// fixture (tests/e2e/convert_voice.sh) from its distribution package's data,
// unpacked into this build tree or build/dev by scripts/build-voice.sh
// (--fetch-only is enough) or installed. Without the data every test of that
// voice is skipped with a message saying so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "database/database.h"
#include "engine/engine.h"
#include "phone/line_reader.h"
#include "phone/pho_reader.h"
#include "engine/diphone_slot.h"
#include "tests/support/memory_streams.h"
#include "tests/support/programs.h"
#include "tools/lpcvoice/lpcvoice.h"

namespace sontra::lpcvoice {
namespace {

constexpr int kRate = 16000;

/// What the tests expect of each voice.
struct Expected {
  const char* voice;
  int periods;                    // periods in the database (one per source pitch mark)
  int main_rows;
  int voiced_min, voiced_max;     // percent of voiced periods
  std::vector<std::string> flat;  // phones for the resynthesis comparison
  std::vector<std::pair<std::string, std::string>> copies;  // pairs only copy rows give
  const char* licence;            // a line of the source's notice
  const char* change;             // a change of this voice's own
  double voiced_lsd;              // largest median envelope distance of voiced periods, dB
};

void PrintTo(const Expected& e, std::ostream* os) { *os << e.voice; }

const Expected kVoices[] = {
    {"kal", 20534, 1619, 55, 72, {"pau", "s", "iy", "m", "aa", "l", "ow", "z", "pau"},
     {{"hh", "er"}, {"w", "er"}, {"k", "ng"}, {"_", "_"}, {"axr", "pau"}, {"s_", "_t_"}},
     "Alan W Black and Kevin Lenzo", "noisy tail", 2.0},
    {"ked", 20438, 1682, 55, 75, {"pau", "s", "iy", "m", "aa", "l", "ow", "z", "pau"},
     {{"eh", "pau"}, {"aa", "ch"}, {"_", "_"}, {"s_", "_t_"}, {"ax", "$k"}},
     "Centre for Speech Technology Research", "Cluster phones", 2.0},
    {"lp", 37215, 1299, 65, 90, {"_", "s", "i", "m", "a", "l", "o", "_"},
     {{"tS", "_"}, {"pau", "pau"}, {"S", "t"}}, "Italian FESTIVAL Modules (IFM)",
     "Silence phone # renamed _", 2.5},  // two periods of a 200 Hz voice: a coarser envelope
    {"pc", 22952, 1299, 55, 85, {"_", "s", "i", "m", "a", "l", "o", "_"},
     {{"tS", "_"}, {"pau", "pau"}, {"S", "t"}}, "Italian FESTIVAL Modules (IFM)",
     "_-e1 (26)", 2.0},
};

std::string real_voice(const std::string& voice, const char* extension) {
  return std::string(SONTRA_REAL_VOICES) + "/" + voice + extension;
}

class RealVoice : public testing::TestWithParam<Expected> {
 protected:
  void SetUp() override {
    voice_ = GetParam().voice;
    profile_ = find_profile(voice_);
    ASSERT_NE(profile_, nullptr);
    db_path_ = real_voice(voice_, ".db");
    if (!std::filesystem::exists(db_path_))
      GTEST_SKIP() << "the " << voice_ << " voice is not converted (ctest runs "
                   << "RealVoice.Convert." << voice_ << " first); without its data run "
                   << "scripts/build-voice.sh --fetch-only --voice " << voice_
                   << " or install " << profile_->package;
  }
  std::string voice_, db_path_;
  const VoiceProfile* profile_ = nullptr;
};

const DiphoneRow& row_of(const Database& db, const std::string& left, const std::string& right) {
  const int16_t slot = search_DiphoneIndex(db.diphone_index, left, right);
  if (slot < 0) throw std::runtime_error("no diphone " + left + "-" + right);
  return *db.diphone_index.slots[static_cast<size_t>(slot)].entry;
}

TEST_P(RealVoice, TableHoldsEveryPairOfPhonesAtOnePeriodLength) {
  const Expected& want = GetParam();
  const int p = profile_->period_length;
  const DatabasePtr db = open_Database(db_path_, nullptr, nullptr);
  EXPECT_EQ(db->kind, 1);
  EXPECT_EQ(db->freq, kRate);
  EXPECT_EQ(db->period_length, p);
  EXPECT_EQ(db->silence_phone, profile_->silence_phone);
  EXPECT_EQ(db->nb_period, want.periods);

  // Every row, main or copy, loads within the slot and maps its periods onto
  // whole frames of P samples; boundaries fall on period ends.
  const auto slot = std::make_unique<DiphoneSlot>();
  int rows = 0;
  std::set<std::pair<std::string, std::string>> names;
  for (const auto& s : db->diphone_index.slots) {
    if (s.state != IndexSlot::kOccupied) continue;
    const DiphoneRow& row = *s.entry;
    SCOPED_TRACE(row.left + "-" + row.right);
    ++rows;
    names.emplace(row.left, row.right);
    EXPECT_EQ(row.boundary % p, 0);
    EXPECT_GT(row.boundary, 0);
    EXPECT_LT(row.boundary, row.nb_period * p);
    for (int k = 0; k < row.nb_period; ++k) {
      const uint8_t type = db->period_types[static_cast<size_t>(row.first_period + k)];
      ASSERT_TRUE(type == 0 || type == 2 || type == 3) << static_cast<int>(type);
    }
    slot->diphone = &row;
    ASSERT_NO_THROW(load_DiphoneSlot(*db, *slot));
    EXPECT_GE(slot->frames.frame_count, row.nb_period);
    EXPECT_LE(slot->frames.frame_count, row.nb_period * 2 + 1);
  }
  EXPECT_EQ(rows, db->diphone_count);
  EXPECT_GT(rows, want.main_rows);

  const auto voiced = std::count_if(db->period_types.begin(), db->period_types.end(),
                                    [](uint8_t t) { return t == 2; });
  EXPECT_GT(voiced, db->nb_period * want.voiced_min / 100);
  EXPECT_LT(voiced, db->nb_period * want.voiced_max / 100);

  // Every pair of the phones the voice lists plays something; so do the pairs
  // only copy rows give (missing pairs, aliases, cluster names).
  std::set<std::string> phones;
  for (const auto& [l, r] : names)
    if (plain_phone(l) == l || l == profile_->silence_phone) phones.insert(l);
  for (const auto& a : phones)
    for (const auto& b : phones) EXPECT_TRUE(names.count({a, b})) << a << "-" << b;
  for (const auto& [l, r] : want.copies) EXPECT_TRUE(names.count({l, r})) << l << "-" << r;
}

TEST_P(RealVoice, InformationAndCopyingCarryTheLicenceAndTheChanges) {
  // The information strings, as the -i listing gets them, one by one.
  const DatabasePtr db = open_Database(db_path_, nullptr, nullptr);
  std::string listing;
  for (int i = 0;; ++i) {
    const int size = getDatabaseInfo(*db, nullptr, 0, i);
    if (size == 0) break;
    std::vector<char> text(static_cast<size_t>(size));
    getDatabaseInfo(*db, text.data(), size, i);
    listing += "\n" + std::string(text.data()) + "\n";
  }
  const std::string notice =
      test::read_file(std::string(SONTRA_SOURCE_DIR) + "/voices/" + voice_ + "/COPYING");
  ASSERT_FALSE(notice.empty());
  for (const std::string& text :
       {std::string(GetParam().licence), voice_ + ": " + profile_->description, std::string("MODIFIED"),
        "constant period of " + std::to_string(profile_->period_length) + " samples",
        std::string(GetParam().change), "Silence phone " + profile_->silence_phone,
        notice.substr(0, notice.find("\n\n"))})
    EXPECT_NE(listing.find(text), std::string::npos) << text;

  bool exists = false;
  const std::string copying = test::read_file(real_voice(voice_, ".COPYING"), &exists);
  ASSERT_TRUE(exists);
  EXPECT_EQ(copying.rfind(notice.substr(0, notice.size() - 1), 0), 0u);
  EXPECT_NE(copying.find("Changes made by this build"), std::string::npos);
}

/// Speaks a pho text with the real engine, as the program does; returns the samples.
std::vector<double> speak(Database& db, const std::string& pho) {
  test::ScratchDir dir;
  test::write_file(dir.file("in.pho"), pho);
  const FilePtr in(std::fopen(dir.file("in.pho").c_str(), "r"));
  const FilePtr out(std::tmpfile());
  write_audio_header(AUDIO_RAW, 0, static_cast<uint16_t>(db.freq), out.get());  // big-endian
  EnginePtr engine = init_Engine(db, out.get());
  const auto reader = new_line_reader(in.get());
  const auto source =
      new_pho_source(*reader, db.silence_phone, static_cast<float>(db.freq) / db.period_length,
                     nullptr, 1.0f, 1.0f);
  set_phone_source(*engine, source.get());
  for (;;) {
    reset_Engine(*engine);
    if (step_Engine(*engine) == PHONE_EOF) break;
  }
  close_Engine(engine);
  const std::string raw = test::bytes_of(out.get());
  std::vector<double> samples(raw.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>((static_cast<uint8_t>(raw[2 * i]) << 8) |
                                      static_cast<uint8_t>(raw[2 * i + 1]));
  return samples;
}

// LPC envelope (order 16, autocorrelation method) of a Hann-windowed stretch,
// in dB on 128 frequencies, with its mean removed so that levels do not count.
std::vector<double> envelope_db(const std::vector<double>& x) {
  constexpr int kOrder = 16, kBins = 128;
  const size_t n = x.size();
  std::vector<double> w(n), r(kOrder + 1, 0.0);
  for (size_t i = 0; i < n; ++i)
    w[i] = x[i] * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / n));
  for (int k = 0; k <= kOrder; ++k)
    for (size_t i = static_cast<size_t>(k); i < n; ++i) r[static_cast<size_t>(k)] += w[i] * w[i - static_cast<size_t>(k)];
  r[0] = r[0] * (1.0 + 1e-9) + 1e-9;
  std::vector<double> a(kOrder + 1, 0.0), prev;
  a[0] = 1.0;
  double error = r[0];
  for (int i = 1; i <= kOrder; ++i) {  // Levinson-Durbin
    double acc = r[static_cast<size_t>(i)];
    for (int j = 1; j < i; ++j) acc += a[static_cast<size_t>(j)] * r[static_cast<size_t>(i - j)];
    const double k = -acc / error;
    prev = a;
    for (int j = 1; j < i; ++j) a[static_cast<size_t>(j)] += k * prev[static_cast<size_t>(i - j)];
    a[static_cast<size_t>(i)] = k;
    error *= 1.0 - k * k;
  }
  std::vector<double> db(kBins);
  double mean = 0.0;
  for (int b = 0; b < kBins; ++b) {
    std::complex<double> sum = 0.0;
    for (int j = 0; j <= kOrder; ++j)
      sum += a[static_cast<size_t>(j)] * std::polar(1.0, -std::numbers::pi * (b + 0.5) / kBins * j);
    db[static_cast<size_t>(b)] = -20.0 * std::log10(std::abs(sum));
    mean += db[static_cast<size_t>(b)] / kBins;
  }
  for (auto& v : db) v -= mean;
  return db;
}

double log_spectral_distance(const std::vector<double>& a, const std::vector<double>& b) {
  const auto ea = envelope_db(a), eb = envelope_db(b);
  double sum = 0.0;
  for (size_t i = 0; i < ea.size(); ++i) sum += (ea[i] - eb[i]) * (ea[i] - eb[i]);
  return std::sqrt(sum / static_cast<double>(ea.size()));
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

TEST_P(RealVoice, FlatPitchKeepsTheEnvelopeOfTheConstantPeriodResynthesis) {
  // At the voice's own pitch (one period every P samples) and with every
  // half as long as in the database, the engine plays each period once, one
  // after the other: the output is then the diphones' constant-period LPC
  // resynthesis, with each voiced period frozen into its steady state.
  // Compare their envelopes period by period, away from the joins.
  const int kP = profile_->period_length;
  const std::string& silence = profile_->silence_phone;
  const std::vector<std::string>& phones = GetParam().flat;
  const DatabasePtr db = open_Database(db_path_, nullptr, nullptr);
  const std::string group = test::read_file(real_voice(voice_, ".source"));
  std::vector<uint8_t> bytes;
  {
    std::ifstream in(group.substr(0, group.find('\n')), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const GroupedVoice voice = read_grouped_voice(bytes);
  auto named = [&](const std::string& n) { return n == silence ? profile_->source_silence : n; };
  auto source = [&](const std::string& l, const std::string& r) -> const GroupedDiphone& {
    for (const auto& d : voice.diphones)
      if (d.left == named(l) && d.right == named(r)) return d;
    throw std::runtime_error("no source diphone " + l + "-" + r);
  };

  // Diphones the engine synthesizes: (pau, first), the inner pairs, and
  // (last, pau) with the silence phone that closes the input.
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.emplace_back(silence, phones.front());
  for (size_t i = 0; i + 1 < phones.size(); ++i) pairs.emplace_back(phones[i], phones[i + 1]);
  pairs.emplace_back(phones.back(), silence);

  std::string pho;
  for (size_t i = 0; i < phones.size(); ++i) {
    const DiphoneRow& before = row_of(*db, pairs[i].first, pairs[i].second);
    const DiphoneRow& after = row_of(*db, pairs[i + 1].first, pairs[i + 1].second);
    const int samples = before.nb_period * kP - before.boundary + after.boundary;
    const std::string pitch = std::to_string(static_cast<double>(kRate) / kP);
    pho += phones[i] + " " + std::to_string(samples / (kRate / 1000)) + " 0 " + pitch + " 100 " +
           pitch + "\n";
  }
  const std::vector<double> out = speak(*db, pho);

  // Diphone d plays database positions [a, a + length) of its periods, where
  // a is its boundary for the first diphone (whose left phone lasts 0 ms) and
  // 0 otherwise, and the last one stops at its boundary. A period's pulse lies
  // at k·P in the resynthesis and one period later in the output, because the
  // engine adds each two-period window from its mark onwards.
  std::vector<double> voiced_lsd, unvoiced_lsd;
  int start = 0;
  for (size_t d = 0; d < pairs.size(); ++d) {
    const DiphoneRow& row = row_of(*db, pairs[d].first, pairs[d].second);
    const GroupedDiphone& g = source(pairs[d].first, pairs[d].second);
    const auto y = resynthesize(g, voice.order, kRate);
    const auto voicing = decide_voicing(g, y, kRate, *profile_);
    const auto reference = constant_period_signal(g, voicing, voice.order, kRate, kP);
    const int a = d == 0 ? row.boundary : 0;
    const int length = (d + 1 == pairs.size() ? row.boundary : row.nb_period * kP) - a;
    for (int k = 1; k <= row.nb_period; ++k) {
      const int centre = k * kP;
      if (centre - kP < a || centre + kP > a + length) continue;  // away from the joins
      const int at_output = start + (centre - a) + kP;
      if (at_output + kP > static_cast<int>(out.size())) continue;
      std::vector<double> o(out.begin() + at_output - kP, out.begin() + at_output + kP);
      std::vector<double> r(reference.begin() + centre - kP, reference.begin() + centre + kP);
      const bool v = db->period_types[static_cast<size_t>(row.first_period + k - 1)] == 2;
      (v ? voiced_lsd : unvoiced_lsd).push_back(log_spectral_distance(o, r));
    }
    start += length;
  }
  ASSERT_GT(voiced_lsd.size(), 20u);
  ASSERT_GT(unvoiced_lsd.size(), 10u);
  const double voiced_median = median(voiced_lsd), unvoiced_median = median(unvoiced_lsd);
  RecordProperty("voiced_median_lsd_db", std::to_string(voiced_median));
  RecordProperty("unvoiced_median_lsd_db", std::to_string(unvoiced_median));
  std::printf("envelope distance to the resynthesis: voiced %.2f dB (%zu periods), "
              "unvoiced %.2f dB (%zu periods)\n",
              voiced_median, voiced_lsd.size(), unvoiced_median, unvoiced_lsd.size());
  EXPECT_LT(voiced_median, GetParam().voiced_lsd);
  EXPECT_LT(unvoiced_median, 0.5);
}

TEST_P(RealVoice, SpeaksItsExamplesWithoutMissingDiphonesOrClipping) {
  std::vector<std::filesystem::path> examples;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(SONTRA_SOURCE_DIR) + "/examples"))
    if (entry.path().filename().string().rfind(voice_ + "_", 0) == 0)
      examples.push_back(entry.path());
  ASSERT_FALSE(examples.empty());
  test::ScratchDir dir;
  for (const auto& example : examples) {
    SCOPED_TRACE(example.filename().string());
    test::ProgramRun run;
    run.path = test::built_program("sontra");
    run.args = {db_path_, example.string(), dir.file("out.raw")};
    const auto result = test::run_program(run);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string raw = test::read_file(dir.file("out.raw"));
    ASSERT_GT(raw.size(), 2u * kRate);  // more than a second
    int peak = 0;
    for (size_t i = 0; i + 1 < raw.size(); i += 2)  // raw output is big-endian
      peak = std::max(peak, std::abs(static_cast<int>(static_cast<int16_t>(
                                (static_cast<uint8_t>(raw[i]) << 8) | static_cast<uint8_t>(raw[i + 1])))));
    EXPECT_GT(peak, 3000);
    EXPECT_LT(peak, 32767);
  }
}

TEST_P(RealVoice, ProfileBesideTheDatabaseSaysHowTextIsSpoken) {
  const std::optional<sontra::VoiceProfile> speaking = sontra::load_voice_profile(db_path_);
  ASSERT_TRUE(speaking.has_value());
  EXPECT_EQ(*speaking, speaking_profile(*profile_));
  EXPECT_EQ(speaking->name, voice_);
  EXPECT_EQ(speaking->silence, profile_->silence_phone);
  const bool english = voice_ == "kal" || voice_ == "ked";
  EXPECT_EQ(speaking->front_end, english ? "english" : "none");
  EXPECT_EQ(speaking->language, english ? "en-US" : "it");
  EXPECT_EQ(speaking->sex, voice_ == "lp" ? "female" : "male");
  if (english) {
    EXPECT_FLOAT_EQ(speaking->duration_stretch, 1.15f);
    EXPECT_FLOAT_EQ(speaking->final_lengthening, 1.2f);
  }
}

TEST_P(RealVoice, SaySynthesizesOnThreadsTheBytesOfOneThread) {
  if (voice_ != "kal") GTEST_SKIP() << "checked with kal";
  // A few hundred varied sentences: the Harvard and plain texts of the
  // bench, and the front end's corpus (numbers, dates, abbreviations,
  // punctuation).
  std::string text;
  for (const char* name : {"harvard.txt", "plain.txt", "plain2.txt", "heldout.txt"})
    text += test::read_file(std::string(SONTRA_SOURCE_DIR) + "/bench/say/" + name);
  std::istringstream corpus(test::read_file(std::string(SONTRA_SOURCE_DIR) + "/tests/unit/data/english_corpus.txt"));
  int sentences = 0;
  for (std::string line; std::getline(corpus, line);) {
    if (line.rfind("> ", 0) == 0) {
      text += line.substr(2) + "\n\n";
      ++sentences;
    }
  }
  ASSERT_GT(sentences, 150);
  test::ScratchDir dir;
  std::ofstream(dir.file("text.txt"), std::ios::binary) << text;
  const std::vector<std::vector<std::string>> settings = {
      {}, {"--rate", "1.3", "--pitch", "0.9", "--volume", "0.8"}, {"--rate", "0.7", "--pitch", "1.2"}};
  for (const auto& options : settings) {
    std::string one_audio, one_labels, one_err;
    for (const char* jobs : {"1", "3", "8"}) {
      test::ProgramRun run;
      run.path = test::built_program("sontra-say");
      run.args = {"--voice", db_path_, "-f", dir.file("text.txt"), "-o", dir.file("out.wav"),
                  "--labels", dir.file("out.TextGrid"), "--jobs", jobs};
      run.args.insert(run.args.end(), options.begin(), options.end());
      const auto result = test::run_program(run);
      ASSERT_EQ(result.status, 0) << result.err;
      const std::string audio = test::read_file(dir.file("out.wav"));
      const std::string labels = test::read_file(dir.file("out.TextGrid"));
      if (std::string(jobs) == "1") {
        one_audio = audio;
        one_labels = labels;
        one_err = result.err;
        ASSERT_GT(audio.size(), 16000u * 2 * 600);  // ten minutes of speech at least
        continue;
      }
      SCOPED_TRACE(std::string("--jobs ") + jobs + (options.empty() ? "" : " " + options[1]));
      EXPECT_TRUE(audio == one_audio);
      EXPECT_EQ(labels, one_labels);
      EXPECT_EQ(result.err, one_err);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Voices, RealVoice, testing::ValuesIn(kVoices),
                         [](const auto& info) { return std::string(info.param.voice); });

}  // namespace
}  // namespace sontra::lpcvoice

