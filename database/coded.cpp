/*
 * Decodes a database whose diphones are stored as codebook-coded excitation and two-coefficient
 * filters, giving 16-bit samples. Opening a database reads its header parts first and then the
 * tables of gains, scales, filter coefficients and codebook vectors, which every later decode
 * looks up. Loading a diphone maps its periods, then rebuilds its frames in order through a small
 * read buffer. The excitation and the filter's last two outputs carry over from frame to frame, so
 * a frame can't be decoded without those before it. Samples and working buffers are in the
 * caller's slot, which each load overwrites.
 */
#include "database/coded.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "database/raw_frames.h"
#include "support/byte_order.h"
#include "support/errors.h"

namespace sontra {

namespace {

// Six 16-bit counts.
constexpr int64_t kCountsBytes = 12;

// Gives the exponent of a power of two up to 16384, the largest an int16_t holds: 1024 gives 10.
// Zero, negative and other sizes give -1.
int16_t index_bits_of(int16_t codebook_size) {
  for (int16_t k = 0; k < 15; ++k)
    if ((1 << k) == codebook_size) return k;
  return -1;
}

float float_at(const unsigned char* p) {
  return std::bit_cast<float>(static_cast<uint32_t>(le32_at(p)));
}

// Reads a diphone's coded bytes in order, a block at a time, into the
// reader's own buffer.
class CodedBytes {
 public:
  using Buffer = std::array<unsigned char, kCodedBlock>;
  CodedBytes(const Database& db, int64_t position, size_t block, Buffer& buffer)
      : db_(db), position_(position), block_(std::min(block, buffer.size())), buffer_(buffer) {}

  // The next k bytes (k at most the buffer's size), or null when the file
  // ends before them.
  const unsigned char* take(size_t k) {
    // The pointer returned is into the shared buffer and holds only until the next call, since a
    // refill moves the bytes. Decode one item before taking the next.
    if (k > buffer_.size()) return nullptr;
    if (end_ - at_ < k && !refill(k)) return nullptr;
    const unsigned char* p = buffer_.data() + at_;
    at_ += k;
    return p;
  }

 private:
  // Moves the unread bytes to the front and reads on behind them, so an item split across two
  // blocks comes out whole. It asks for a full block but succeeds with k bytes, because the last
  // block may run past the end of the file.
  bool refill(size_t k) {
    const size_t kept = end_ - at_;
    std::copy(buffer_.begin() + static_cast<ptrdiff_t>(at_),
              buffer_.begin() + static_cast<ptrdiff_t>(end_), buffer_.begin());
    // Must come before at_ is reset: position_ has to stay the file position of the buffer's first
    // byte.
    position_ += static_cast<int64_t>(at_);
    at_ = 0;
    end_ = kept;
    const size_t wanted = std::max(k, block_);
    end_ += read_DatabaseBytes(db_, buffer_.data() + end_, wanted - end_,
                               position_ + static_cast<int64_t>(end_));
    return end_ >= k;
  }

  const Database& db_;
  int64_t position_;  // file position of buffer_[0]
  size_t block_;
  Buffer& buffer_;
  size_t at_ = 0;
  size_t end_ = 0;
};


}  // namespace

int16_t coded_sample(float y) {
  // Converting a NaN or infinity to an integer is undefined, so these become silence.
  if (!std::isfinite(y)) return 0;
  // fmod is exact, so this is the truncated value modulo 2^16, whatever its size.
  const float wrapped = std::fmod(std::trunc(y), 65536.0f);
  // Goes through int32_t because converting a negative float straight to an unsigned type is
  // undefined. 40000.0 wraps to -25536; nothing is clipped.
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

  // Sizes are worked out in 64 bits and held against the file size before anything is allocated by
  // them.
  const int64_t values = int64_t{t.codebook_size} * t.vector_size;
  const int64_t table_bytes =
      4 * (int64_t{t.gain_count} + t.scale_count + t.filter_count) + 2 * values;
  if (position + kCountsBytes + table_bytes > db.file_size)
    damaged_database(db, "coded tables cut short");
  // The decoder divides the frame size by this.
  if (t.vector_size == 0) damaged_database(db, "coded vector size 0");
  if (t.frame_size != db.period_length)
    damaged_database(db, "coded frame size differs from the period length");

  std::vector<unsigned char> bytes(static_cast<size_t>(table_bytes));
  if (std::fread(bytes.data(), 1, bytes.size(), stream) != bytes.size())
    damaged_database(db, "coded tables cut short");
  const unsigned char* p = bytes.data();

  t.gains.resize(static_cast<size_t>(t.gain_count));
  for (float& g : t.gains) g = float_at(p), p += 4;
  t.scales.resize(static_cast<size_t>(t.scale_count));
  for (float& s : t.scales) s = float_at(p), p += 4;
  t.coef1.resize(static_cast<size_t>(t.filter_count));
  t.coef2.resize(static_cast<size_t>(t.filter_count));
  for (int16_t i = 0; i < t.filter_count; ++i, p += 4) {
    // Fixed point, 10240 being 1.0: a stored -15360 gives -1.5. Each filter takes four bytes, its
    // two coefficients side by side.
    t.coef1[static_cast<size_t>(i)] = static_cast<float>(le16_at(p)) / 10240.0f;
    t.coef2[static_cast<size_t>(i)] = static_cast<float>(le16_at(p + 2)) / 10240.0f;
  }
  t.codebook.resize(static_cast<size_t>(values));
  for (float& v : t.codebook) v = static_cast<float>(le16_at(p)), p += 2;
  return 1;
}

int read_CodedDiphone(const CodedDatabase& db, const DiphoneRow& diphone,
                      std::string_view left_phone, std::string_view right_phone,
                      DiphoneFrames& slot) {
  const CodedTables& t = db.coded_tables;
  const int frames = map_DiphonePeriods(db, diphone, slot);
  const int N = t.frame_size;
  const int B = t.vector_size;
  const int n = N / B;
  // Both limits are checked before any sample is written; the product is 64-bit so that it can't
  // overflow.
  if (int64_t{frames} * N > kSlotSamples) report_DiphoneTooLong(db, diphone);
  if (frames > kMaxFrames) damaged_database(db, "diphone with more than 255 frames");
  const auto failure = [&] { report_ReadingFailure(db, diphone, left_phone, right_phone); };

  static_assert(kMaxCodedFrame >= kMaxPeriodLength);
  float* excitation = slot.excitation.data();
  // The first frame scales what the previous one left, so it must start from silence.
  std::fill(excitation, excitation + N, 0.0f);
  float y1 = 0.0f;
  float y2 = 0.0f;
  // sample_pos counts from the start of the coded tables, not from their end.
  const int64_t position = int64_t{db.data_offset} + diphone.sample_pos;
  if (frames > 0 && position < 0) failure();
  // At most a word and fifteen sub-blocks per frame.
  const size_t most = static_cast<size_t>(frames) * (2 + 30 * static_cast<size_t>(n));
  CodedBytes bytes(db, position, most, slot.bytes);
  const size_t block_bytes = 2 * static_cast<size_t>(n);

  for (int frame = 0; frame < frames; ++frame) {
    const unsigned char* w = bytes.take(2);
    if (!w) failure();
    // The word holds the sub-block count in its top 4 bits, the gain index in the next 4 and the
    // filter index in the low 8: 0x2315 means 2 sub-blocks, gain 3, filter 21.
    const uint16_t word = le16u_at(w);
    const int sub_blocks = word >> 12;
    const int g = (word >> 8) & 15;
    const int p = word & 255;
    if (g >= t.gain_count || p >= t.filter_count)
      damaged_database(db, "coded frame uses a gain or filter beyond its table");

    const float gain = t.gains[static_cast<size_t>(g)];
    // The previous frame's excitation, scaled, is the base that the sub-blocks add to. A frame
    // with no sub-blocks is just this fading or growing repeat.
    for (int i = 0; i < N; ++i) excitation[i] = excitation[i] * gain;

    for (int k = 0; k < sub_blocks; ++k) {
      const unsigned char* codes = bytes.take(block_bytes);
      if (!codes) failure();
      for (int v = 0; v < n; ++v) {
        const uint16_t code = le16u_at(codes + 2 * v);
        // With a codebook of 1024, code 3077 is scale 3 and vector 5. The mask below works only
        // because the size is a power of two.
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
      // The recursion keeps the unrounded float y, not the wrapped sample, so rounding and
      // overflow in the output don't feed back.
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

int CodedDatabase::load_Diphone(const DiphoneRow& diphone, std::string_view left_phone,
                               std::string_view right_phone, DiphoneFrames& frames) const {
  return read_CodedDiphone(*this, diphone, left_phone, right_phone, frames);
}
void CodedDatabase::close_Database() { close_CodedDatabase(*this); }

DatabasePtr init_CodedDatabase(DatabasePtr header) {
  auto db = std::make_unique<CodedDatabase>(std::move(*header));
  db->coded_tables = new_CodedTables();
  ReadDiphoneTable(*db, TableLayout::kStrings);
  ReadPeriodTypes(*db);
  ReadDatabaseInfo(*db);
  // Comes last, as it needs the data offset, period length and file size already in place.
  ReadCodedTables(*db, db->coded_tables, db->db_stream.get(), db->data_offset);
  return db;
}

}  // namespace sontra
