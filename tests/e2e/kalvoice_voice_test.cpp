// The real kal voice, converted by sontra-kalvoice and spoken by sontra.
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

#include "database/database.h"
#include "engine/diphone_slot.h"
#include "tests/support/programs.h"
#include "tools/kalvoice/kalvoice.h"

namespace sontra::kalvoice {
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

}  // namespace
}  // namespace sontra::kalvoice
