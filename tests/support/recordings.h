// A synthetic diphone corpus for the voice builder's tests: pulse trains and
// noise through fixed formant filters, with the pulse positions known.
//
// Phones: "_" (near silence: faint noise), "a" and "i" (voiced: a pulse every
// kCorpusPeriod samples through two formant resonators each), "s" (loud
// high-passed noise). One recording per diphone, 0.2 s at 16 kHz, the phone
// boundary at 0.1 s; its index line says start 0.01 s, middle 0.1 s, end
// 0.19 s. Voiced recordings have pulses at kFirstPulse + k × kCorpusPeriod
// wherever a voiced phone is spoken.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sontra::test {

inline constexpr int kCorpusRate = 16000;
inline constexpr int kCorpusPeriod = 128;
inline constexpr int kFirstPulse = 64;
inline constexpr int kCorpusLength = 3200;  // samples per recording

/// The samples of one diphone's recording and its pulse positions.
std::vector<int16_t> corpus_recording(const std::string& left, const std::string& right,
                                      std::vector<int>* pulses = nullptr);

/// The bytes of a 16-bit WAV file (channels and bits as given, for the error
/// cases; the samples are written as 16-bit values only when bits is 16).
std::string wav_file_bytes(const std::vector<int16_t>& samples, int rate, int channels = 1,
                           int bits = 16);

/// Writes DIR/wav/L-R.wav for every pair of {_, a, i, s} except those in
/// `leave_out` ("s-i"), and DIR/index.tsv naming them. Returns the index path.
std::string write_corpus(const std::string& dir, const std::vector<std::string>& leave_out = {});

}  // namespace sontra::test
