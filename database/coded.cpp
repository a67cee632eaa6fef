#include "database/coded.h"

#include <bit>
#include <cmath>

#include "database/raw_frames.h"
#include "engine/diphone_slot.h"
#include "support/byte_order.h"
#include "support/errors.h"

namespace sontra {

namespace {

constexpr int64_t kCountsBytes = 12;

int16_t index_bits_of(int16_t codebook_size) {
  for (int16_t k = 0; k < 15; ++k)
    if ((1 << k) == codebook_size) return k;
  return -1;
}

float float_at(const unsigned char* p) {
  return std::bit_cast<float>(static_cast<uint32_t>(le32_at(p)));
}

}  // namespace

int16_t coded_sample(float y) {
  if (!std::isfinite(y)) return 0;
  // fmod is exact, so this is the truncated value modulo 2^16, whatever its size.
  const float wrapped = std::fmod(std::trunc(y), 65536.0f);
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<int32_t>(wrapped)));
}

CodedTables new_CodedTables() { return CodedTables{}; }

int ReadCodedTables(const Database& db, CodedTables& t, std::FILE* stream, int32_t position) {
  if (std::fseek(stream, position, SEEK_SET) != 0) damaged_database(db, "coded tables cut short");
  unsigned char counts[kCountsBytes];
  if (std::fread(counts, 1, sizeof counts, stream) != sizeof counts)
    damaged_database(db, "coded tables cut short");
  t.frame_size = le16_at(counts);
  t.vector_size = le16_at(counts + 2);
  t.codebook_size = le16_at(counts + 4);
  t.scale_count = le16_at(counts + 6);
  t.gain_count = le16_at(counts + 8);
  t.filter_count = le16_at(counts + 10);

  t.index_bits = index_bits_of(t.codebook_size);
  if (t.index_bits < 0) fatal_error(ERR_POWER_OF_TWO, "PANIC :Need a power of 2");
  // A negative count asks for an impossible allocation.
  if (t.frame_size < 0 || t.vector_size < 0 || t.scale_count < 0 || t.gain_count < 0 ||
      t.filter_count < 0)
    out_of_memory();

  const int64_t values = int64_t{t.codebook_size} * t.vector_size;
  const int64_t table_bytes =
      4 * (int64_t{t.gain_count} + t.scale_count + t.filter_count) + 2 * values;
  if (position + kCountsBytes + table_bytes > db.file_size)
    damaged_database(db, "coded tables cut short");
  if (t.vector_size == 0) damaged_database(db, "coded vector size 0");
  if (t.frame_size != db.period_length)
    damaged_database(db, "coded frame size differs from the period length");

  std::vector<unsigned char> bytes(static_cast<size_t>(table_bytes));
  if (std::fread(bytes.data(), 1, bytes.size(), stream) != bytes.size())
    damaged_database(db, "coded tables cut short");
  const unsigned char* p = bytes.data();

  t.excitation.assign(static_cast<size_t>(t.frame_size), 0.0f);
  t.gains.resize(static_cast<size_t>(t.gain_count));
  for (float& g : t.gains) g = float_at(p), p += 4;
  t.scales.resize(static_cast<size_t>(t.scale_count));
  for (float& s : t.scales) s = float_at(p), p += 4;
  t.coef1.resize(static_cast<size_t>(t.filter_count));
  t.coef2.resize(static_cast<size_t>(t.filter_count));
  for (int16_t i = 0; i < t.filter_count; ++i, p += 4) {
    t.coef1[static_cast<size_t>(i)] = static_cast<float>(le16_at(p)) / 10240.0f;
    t.coef2[static_cast<size_t>(i)] = static_cast<float>(le16_at(p + 2)) / 10240.0f;
  }
  t.codebook.resize(static_cast<size_t>(values));
  for (float& v : t.codebook) v = static_cast<float>(le16_at(p)), p += 2;
  t.codes.assign(static_cast<size_t>(t.frame_size / t.vector_size), 0);
  return 1;
}

int read_CodedDiphone(CodedDatabase& db, DiphoneSlot& slot) {
  CodedTables& t = db.coded_tables;
  const int frames = map_DiphonePeriods(db, slot);
  const int N = t.frame_size;
  const int B = t.vector_size;
  const int n = N / B;
  if (int64_t{frames} * N > kSlotSamples) report_DiphoneTooLong(db, slot);
  if (frames > kMaxFrames) damaged_database(db, "diphone with more than 255 frames");

  std::fill(t.excitation.begin(), t.excitation.end(), 0.0f);
  float y1 = 0.0f;
  float y2 = 0.0f;
  std::FILE* f = db.db_stream.get();
  const int64_t position = int64_t{db.data_offset} + slot.diphone->sample_pos;
  if (frames > 0 &&
      (position < 0 || std::fseek(f, static_cast<long>(position), SEEK_SET) != 0))
    report_ReadingFailure(db, slot);

  float* excitation = t.excitation.data();
  int16_t* codes = t.codes.data();
  for (int frame = 0; frame < frames; ++frame) {
    unsigned char w[2];
    if (std::fread(w, 1, 2, f) != 2) report_ReadingFailure(db, slot);
    const uint16_t word = le16u_at(w);
    const int sub_blocks = word >> 12;
    const int g = (word >> 8) & 15;
    const int p = word & 255;
    if (g >= t.gain_count || p >= t.filter_count)
      damaged_database(db, "coded frame uses a gain or filter beyond its table");

    const float gain = t.gains[static_cast<size_t>(g)];
    for (int i = 0; i < N; ++i) excitation[i] = excitation[i] * gain;

    for (int k = 0; k < sub_blocks; ++k) {
      if (read_le16_array(codes, n, f) < n) report_ReadingFailure(db, slot);
      for (int v = 0; v < n; ++v) {
        const auto code = static_cast<uint16_t>(codes[v]);
        const int s = code >> t.index_bits;
        const int c = code & (t.codebook_size - 1);
        if (s >= t.scale_count) damaged_database(db, "coded frame uses a scale beyond its table");
        const float scale = t.scales[static_cast<size_t>(s)];
        const float* vector = t.codebook.data() + static_cast<ptrdiff_t>(c) * B;
        float* target = excitation + static_cast<ptrdiff_t>(v) * B;
        for (int j = 0; j < B; ++j) target[j] = scale * vector[j] + target[j];
      }
    }

    const float c1 = t.coef1[static_cast<size_t>(p)];
    const float c2 = t.coef2[static_cast<size_t>(p)];
    int16_t* out = slot.samples.data() + static_cast<ptrdiff_t>(frame) * N;
    for (int i = 0; i < N; ++i) {
      const float y = (excitation[i] - y1 * c1) - y2 * c2;
      out[i] = coded_sample(y);
      y2 = y1;
      y1 = y;
    }
  }
  return 1;
}

void close_CodedDatabase(CodedDatabase& db) {
  db.coded_tables = CodedTables{};
  close_RawDatabase(db);
}

int CodedDatabase::load_Diphone(DiphoneSlot& slot) { return read_CodedDiphone(*this, slot); }
void CodedDatabase::close_Database() { close_CodedDatabase(*this); }

DatabasePtr init_CodedDatabase(DatabasePtr header) {
  auto db = std::make_unique<CodedDatabase>(std::move(*header));
  db->coded_tables = new_CodedTables();
  ReadDiphoneTable(*db, TableLayout::kStrings);
  ReadPeriodTypes(*db);
  ReadDatabaseInfo(*db);
  ReadCodedTables(*db, db->coded_tables, db->db_stream.get(), db->data_offset);
  return db;
}

}  // namespace sontra
