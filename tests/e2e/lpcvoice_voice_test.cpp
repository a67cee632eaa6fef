// The real kal voice, converted by sontra-kalvoice and spoken by the engine.
//
// Needs the voice's grouped file from the distribution package
// festvox-kallpc16k: unpacked into this build tree or build/dev by
// scripts/build-voice.sh (--fetch-only is enough), installed, or named by
// SONTRA_KAL_GROUP. Without it every test
// here is skipped with a message saying so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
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

constexpr int kP = 160;
constexpr int kRate = 16000;
constexpr const char* kGroupPath =
    "usr/share/festival/voices/english/kal_diphone/group/kallpc16k.group";

std::string find_group_file() {
  if (const char* named = std::getenv("SONTRA_KAL_GROUP")) return named;
  const std::string candidates[] = {
      std::string(SONTRA_BINARY_DIR) + "/voices/festvox-kallpc16k/" + kGroupPath,
      // where scripts/build-voice.sh puts it by default, for the other build trees
      std::string(SONTRA_SOURCE_DIR) + "/build/dev/voices/festvox-kallpc16k/" + kGroupPath,
      std::string("/") + kGroupPath,
  };
  for (const auto& path : candidates)
    if (std::filesystem::exists(path)) return path;
  return "";
}

/// The voice converted once for all tests of this file.
class KalVoice : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    group_ = find_group_file();
    if (group_.empty()) return;
    scratch_ = std::make_unique<test::ScratchDir>();
    db_path_ = scratch_->file("kal.db");
    test::ProgramRun run;
    run.path = std::string(SONTRA_BINARY_DIR) + "/tools/kalvoice/sontra-kalvoice";
    run.args = {"--licence", std::string(SONTRA_SOURCE_DIR) + "/voices/kal/COPYING", group_,
                db_path_};
    converted_ = test::run_program(run);
  }
  static void TearDownTestSuite() { scratch_.reset(); }

  void SetUp() override {
    if (group_.empty())
      GTEST_SKIP() << "the kal voice is not on this machine: install festvox-kallpc16k, run "
                      "scripts/build-voice.sh or set SONTRA_KAL_GROUP";
    ASSERT_EQ(converted_.status, 0) << converted_.err;
  }

  static std::string group_, db_path_;
  static std::unique_ptr<test::ScratchDir> scratch_;
  static test::ProgramResult converted_;
};
std::string KalVoice::group_, KalVoice::db_path_;
std::unique_ptr<test::ScratchDir> KalVoice::scratch_;
test::ProgramResult KalVoice::converted_;

const DiphoneRow& row_of(const Database& db, const std::string& left, const std::string& right) {
  const int16_t slot = search_DiphoneIndex(db.diphone_index, left, right);
  if (slot < 0) throw std::runtime_error("no diphone " + left + "-" + right);
  return *db.diphone_index.slots[static_cast<size_t>(slot)].entry;
}

TEST_F(KalVoice, TableHoldsEveryDiphoneAtOnePeriodLength) {
  EXPECT_NE(converted_.err.find("1619 main rows"), std::string::npos) << converted_.err;
  const DatabasePtr db = open_Database(db_path_, nullptr, nullptr);
  EXPECT_EQ(db->kind, 1);
  EXPECT_EQ(db->freq, kRate);
  EXPECT_EQ(db->period_length, kP);
  EXPECT_EQ(db->silence_phone, "pau");
  EXPECT_EQ(db->nb_period, 20534);  // one period per pitch mark of the source

  // Every row, main or copy, loads within the slot and maps its periods onto
  // whole frames of P samples; boundaries fall on period ends.
  const auto slot = std::make_unique<DiphoneSlot>();
  int rows = 0;
  for (const auto& s : db->diphone_index.slots) {
    if (s.state != IndexSlot::kOccupied) continue;
    const DiphoneRow& row = *s.entry;
    SCOPED_TRACE(row.left + "-" + row.right);
    ++rows;
    EXPECT_EQ(row.boundary % kP, 0);
    EXPECT_GT(row.boundary, 0);
    EXPECT_LT(row.boundary, row.nb_period * kP);
    for (int k = 0; k < row.nb_period; ++k) {
      const uint8_t type = db->period_types[static_cast<size_t>(row.first_period + k)];
      ASSERT_TRUE(type == 0 || type == 2) << static_cast<int>(type);
    }
    slot->diphone = &row;
    ASSERT_NO_THROW(db->load_Diphone(*slot));
    EXPECT_GE(slot->frame_count, row.nb_period);
    EXPECT_LE(slot->frame_count, row.nb_period * 2 + 1);
  }
  EXPECT_EQ(rows, db->diphone_count);
  EXPECT_GT(rows, 1619);  // copy rows for missing pairs and alias names

  const auto voiced = std::count_if(db->period_types.begin(), db->period_types.end(),
                                    [](uint8_t t) { return t == 2; });
  EXPECT_GT(voiced, db->nb_period * 55 / 100);
  EXPECT_LT(voiced, db->nb_period * 72 / 100);
  // Pairs the recording lacks are there as copies; "_" names the silence too.
  for (auto [l, r] : {std::pair{"hh", "er"}, {"w", "er"}, {"k", "ng"}, {"_", "_"}, {"axr", "pau"}})
    EXPECT_GE(search_DiphoneIndex(db->diphone_index, l, r), 0) << l << "-" << r;
}

TEST_F(KalVoice, InformationAndCopyingCarryTheLicenceAndTheChanges) {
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
  for (const char* text :
       {"Alan W Black and Kevin Lenzo", "Copyright (c) 1998", "All Rights Reserved.",
        "2. Any modifications must be clearly marked as such.",
        "THE UNIVERSITY OF EDINBURGH AND THE CONTRIBUTORS TO THIS WORK", "MODIFIED",
        "constant period of 160 samples", "noisy tail", "Phones: aa ae"})
    EXPECT_NE(listing.find(text), std::string::npos) << text;

  bool exists = false;
  const std::string copying =
      test::read_file(std::filesystem::path(db_path_).parent_path() / "COPYING", &exists);
  ASSERT_TRUE(exists);
  const std::string notice = test::read_file(std::string(SONTRA_SOURCE_DIR) + "/voices/kal/COPYING");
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

TEST_F(KalVoice, FlatPitchKeepsTheEnvelopeOfTheConstantPeriodResynthesis) {
  // At 100 Hz (one period every P samples) and with every half as long as in
  // the database, the engine plays each period once, one after the other: the
  // output is then the diphones' constant-period LPC resynthesis, with each
  // voiced period frozen into its steady state. Compare their envelopes period
  // by period, away from the joins.
  const std::vector<std::string> phones = {"pau", "s", "iy", "m", "aa", "l", "ow", "z", "pau"};
  const DatabasePtr db = open_Database(db_path_, nullptr, nullptr);
  std::vector<uint8_t> bytes;
  {
    std::ifstream in(group_, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const GroupedVoice voice = read_grouped_voice(bytes);
  auto source = [&](const std::string& l, const std::string& r) -> const GroupedDiphone& {
    for (const auto& d : voice.diphones)
      if (d.left == l && d.right == r) return d;
    throw std::runtime_error("no source diphone " + l + "-" + r);
  };

  // Diphones the engine synthesizes: (pau, first), the inner pairs, and
  // (last, pau) with the silence phone that closes the input.
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.emplace_back("pau", phones.front());
  for (size_t i = 0; i + 1 < phones.size(); ++i) pairs.emplace_back(phones[i], phones[i + 1]);
  pairs.emplace_back(phones.back(), "pau");

  std::string pho;
  for (size_t i = 0; i < phones.size(); ++i) {
    const DiphoneRow& before = row_of(*db, pairs[i].first, pairs[i].second);
    const DiphoneRow& after = row_of(*db, pairs[i + 1].first, pairs[i + 1].second);
    const int samples = before.nb_period * kP - before.boundary + after.boundary;
    pho += phones[i] + " " + std::to_string(samples / (kRate / 1000)) + " 0 100 100 100\n";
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
    const auto voicing = decide_voicing(g, y, kRate, "pau");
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
  EXPECT_LT(voiced_median, 2.0);
  EXPECT_LT(unvoiced_median, 0.5);
}

}  // namespace
}  // namespace sontra::lpcvoice
