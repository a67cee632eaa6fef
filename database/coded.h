// The coded database kind: every frame is decoded from codes instead of
// being stored as samples.
//
// The data area starts with the decoder tables (six 16-bit counts, the gains
// and scales as IEEE single-precision bits, the filters as two 16-bit values
// each scaled by 1/10240, the codebook as 16-bit values), followed by the
// frames of every diphone. A frame is a 16-bit word (bits 15..12 the number
// K of sub-blocks, 11..8 the gain index, 7..0 the filter index) and K
// sub-blocks of frame_size / vector_size 16-bit codes; a code's low
// index_bits bits pick a code vector, the bits above pick its scale.
//
// Decoding, all in single precision and in this order: the excitation
// carried over from the previous frame is scaled by the frame's gain, every
// code adds scale × code vector to its part of the excitation, and a
// second-order all-pole filter turns the excitation into samples. Excitation
// and filter memories start from zero for every diphone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "database/database.h"
#include "database/diphone_frames.h"

namespace sontra {

struct CodedTables {
  int16_t frame_size = 0;
  std::vector<float> codebook;      // codebook_size × vector_size, vector after vector
  int16_t vector_size = 0;
  int16_t codebook_size = 0;        // a power of two, 1..16384
  int16_t index_bits = 0;           // log2(codebook_size)
  std::vector<float> coef1;
  std::vector<float> coef2;
  int16_t filter_count = 0;
  std::vector<float> gains;
  int16_t gain_count = 0;
  std::vector<float> scales;
  int16_t scale_count = 0;
};

class CodedDatabase : public Database {
 public:
  explicit CodedDatabase(Database&& header) : Database(std::move(header)) {}
  CodedTables coded_tables;

  int load_Diphone(const DiphoneRow& diphone, std::string_view left_phone,
                   std::string_view right_phone, DiphoneFrames& frames) const override;
  void close_Database() override;
};

CodedTables new_CodedTables();

/// Reads the decoder tables at position (the data area's start). Ends with
/// -70 when codebook_size is not a power of two, -1 for a negative count, and
/// damaged_database when the tables run past the end of the file, when
/// vector_size is 0, or when frame_size differs from the period length.
/// Returns 1.
int ReadCodedTables(const Database& db, CodedTables& tables, std::FILE* stream, int32_t position);

/// The coded kind's load_Diphone: the diphone's bytes are read at their
/// position (in blocks, as the frames need them) into frames.bytes and
/// decoded into frames.samples; the excitation lives in frames too, so the
/// database is only read. Returns 1.
int read_CodedDiphone(const CodedDatabase& db, const DiphoneRow& diphone,
                      std::string_view left_phone, std::string_view right_phone,
                      DiphoneFrames& frames);

void close_CodedDatabase(CodedDatabase& db);

/// A filtered value as a stored sample: truncated toward zero, then its low
/// 16 bits (no clipping: 40000 becomes -25536). Values beyond the integer
/// range wrap the same way, as the exact integer would; NaN becomes 0.
int16_t coded_sample(float y);

}  // namespace sontra
