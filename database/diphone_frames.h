// The frames of one loaded diphone: what a database's load_Diphone fills.
//
// Each reader of a database brings its own record: loading changes nothing in
// the database, so one open database can serve any number of readers (and
// threads) at once. The record also holds the working storage the loading
// needs, so a load allocates nothing.
#pragma once

#include <array>
#include <cstdint>

namespace sontra {

inline constexpr int kSlotSamples = 10000;  // most samples one diphone may load
inline constexpr int kMarkEntries = 2000;   // entries of the mark and frame arrays
inline constexpr int kMaxCodedFrame = 200;  // the coded kind's frame is one period
inline constexpr int kCodedBlock = 16384;   // coded bytes read at a time

struct DiphoneFrames {
  std::array<int16_t, kSlotSamples> samples{};      // the stored frames, one after the other
  std::array<uint8_t, kMarkEntries> frame_of_period{};  // 1-based frame where each period starts
  uint8_t frame_count = 0;
  // Working storage of the coded kind: the excitation carried from frame to
  // frame, and the coded bytes read so far.
  std::array<float, kMaxCodedFrame> excitation{};
  std::array<unsigned char, kCodedBlock> bytes{};
};

}  // namespace sontra
