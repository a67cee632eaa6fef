/*
 * Builds small voices as in-memory specs and turns them into temporary database files for tests.
 * The raw voice is the base: the eight-byte and sixteen-byte voices copy it and change its layout
 * fields, while the coded voice is put together on its own. A spec goes through write_fixture to
 * the writer's build_database, then to write_bytes, which asks temp_path for the location. The
 * rest serves checks on reports: expected error texts, and a capture object that redirects the
 * error sink while it lives.
 */
#include "tests/support/db_fixtures.h"

#include <unistd.h>

#include <filesystem>

namespace sontra::db_fixtures {

using dbwriter::CodedFrame;
using dbwriter::CodedTablesSpec;
using dbwriter::DatabaseSpec;
using dbwriter::RowLayout;

namespace {

std::vector<int16_t> counting(int from, int to) {
  std::vector<int16_t> v;
  for (int i = from; i <= to; ++i) v.push_back(static_cast<int16_t>(i));
  return v;
}

}  // namespace

DatabaseSpec raw_voice() {
  DatabaseSpec spec;
  spec.freq = 8000;
  spec.period_length = 4;
  // Rows, types and samples must agree: 2 + 2 + 1 periods need five types, and 2 + 3 + 1 frames of
  // 4 samples need the 24 values.
  spec.main_rows = {{"_", "a", 5, 2, 2}, {"a", "_", 6, 2, 3}, {"_", "_", 2, 1, 1}};
  spec.copy_rows = {{"a", "_", "b", "_"}};
  spec.period_types = {2, 2, 0, 2, 2};
  spec.samples = counting(1, 24);
  spec.info_strings = {"tiny", "test"};
  return spec;
}

DatabaseSpec eight_byte_voice() {
  DatabaseSpec spec = raw_voice();
  spec.version = "2.04z";
  spec.kind = 0;
  spec.layout = RowLayout::kEightByte;
  return spec;
}

DatabaseSpec sixteen_byte_voice() {
  DatabaseSpec spec = raw_voice();
  spec.version = "2.01a";
  spec.kind = 0;
  spec.layout = RowLayout::kSixteenByte;
  spec.copy_rows.clear();
  // Positions are stored: samples and first periods as the running sums give them.
  spec.main_rows[0].sample_pos = 0;
  spec.main_rows[0].first_period = 0;
  // Row 0 has 2 frames of 4 samples, so row 1 starts at 8; its 3 frames put row 2 at 8 + 12 = 20.
  spec.main_rows[1].sample_pos = 8;
  spec.main_rows[1].first_period = 2;
  spec.main_rows[2].sample_pos = 20;
  spec.main_rows[2].first_period = 4;
  spec.period_types = {6, 2, 5, 3, 2};  // 6 and 3 voiced, 5 unvoiced
  return spec;
}

DatabaseSpec coded_voice() {
  DatabaseSpec spec;
  spec.kind = 3;
  spec.freq = 8000;
  spec.period_length = 4;
  CodedTablesSpec tables;
  tables.frame_size = 4;
  tables.vector_size = 2;
  tables.gains = {0.0f, 0.5f};
  tables.scales = {0.5f, 2.0f};
  tables.filters = {{-5120, 0}, {0, 0}};
  tables.codebook = {100, -100, 50, 50};
  // The tables go in first: frames are appended behind them, and each append returns the position
  // its row keeps in sample_pos.
  spec.data_bytes = dbwriter::coded_tables_bytes(tables);
  // _-a: one voiced period, one frame: the worked example.
  const CodedFrame example{0, 0, {{dbwriter::coded_code(0, 1, 1), dbwriter::coded_code(1, 0, 1)}}, {}};
  dbwriter::MainRow silence_a{"_", "a", 2, 1, 1};
  silence_a.sample_pos = dbwriter::append_coded_frames(spec.data_bytes, {example});
  // _-_: types U then V: frames 1 and 3 of three; the middle frame has no codes.
  dbwriter::MainRow silence{"_", "_", 2, 2, 3};
  silence.sample_pos = dbwriter::append_coded_frames(
      spec.data_bytes, {example, {1, 1, {}, {}}, {1, 1, {{dbwriter::coded_code(0, 0, 1), 0}}, {}}});
  spec.main_rows = {silence_a, silence};
  spec.copy_rows = {{"_", "a", "b", "_"}};
  spec.period_types = {2, 0, 2};
  spec.info_strings = {"coded"};
  return spec;
}

std::string temp_path(std::string_view name) {
  // Made once per process; the process id keeps test programs running side by side apart.
  static const std::filesystem::path dir = [] {
    std::filesystem::path d = std::filesystem::path(SONTRA_BINARY_DIR) / "test_tmp" /
                              ("db_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  // Null when no test is running, and the name then gets no prefix. Parametrized tests have
  // slashes in their names, which would otherwise point into directories nobody created:
  // "Suite/A.Case/0." becomes "Suite_A.Case_0.".
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string prefix = info ? std::string(info->test_suite_name()) + "." + info->name() + "." : "";
  for (char& c : prefix)
    if (c == '/') c = '_';
  return (dir / (prefix + std::string(name))).string();
}

std::string write_fixture(const DatabaseSpec& spec, std::string_view name) {
  return write_bytes(dbwriter::build_database(spec), name);
}

std::string write_bytes(const std::vector<uint8_t>& bytes, std::string_view name) {
  const std::string path = temp_path(name);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    ADD_FAILURE() << "cannot write " << path;
    return path;
  }
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

std::string format_error_text(const std::string& path) {
  return "Binary number format error\nYou are probably using a version of " + path +
         " incompatible\nwith your machine architecture.\n"
         "Get the right one from the SONTRA project homepage :\n   " +
         kHomePage + "\n";
}

std::string version_error_text() {
  return std::string("This program is not compatible with your database\n"
                     "Get the last version of sontra at www address :\n    ") +
         kHomePage + "\n";
}

std::string kind_error_text() {
  return std::string("This program can't decode your database\n"
                     "Get the last version of sontra at www address :\n    ") +
         kHomePage + "\n";
}

// file_ is declared before previous_, so the stream exists by the time set_error_sink receives it.
WarningCapture::WarningCapture() : file_(std::tmpfile()), previous_(set_error_sink(file_)) {}

WarningCapture::~WarningCapture() {
  // The old sink comes back before the file is closed, so no report can reach a closed stream.
  // Nested captures must end in reverse order.
  set_error_sink(previous_ == stderr ? nullptr : previous_);
  if (file_) std::fclose(file_);
}

std::string WarningCapture::text() const {
  std::string out;
  if (!file_) return out;
  std::fflush(file_);
  // Writing leaves the position at the end, so it equals the size.
  const long end = std::ftell(file_);
  std::rewind(file_);
  out.resize(static_cast<size_t>(end < 0 ? 0 : end));
  const size_t got = std::fread(out.data(), 1, out.size(), file_);
  out.resize(got);
  // Back to the end, so that later warnings are added behind the text; C also requires a
  // reposition between reading and writing one stream.
  std::fseek(file_, 0, SEEK_END);
  return out;
}

}  // namespace sontra::db_fixtures
