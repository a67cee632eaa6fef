// Pitch marks found in a waveform, for recordings that come without them.
//
// The method is autocorrelation-guided peak picking:
//   1. the local period: every 5 ms, the normalised autocorrelation of the
//      low-passed signal over a 40 ms window; its best lag within the allowed
//      pitch range (the shortest local peak that comes within 10 % of the
//      best, so that a double period is never taken for the period) is the
//      period, and the frame is voiced when that peak exceeds a threshold,
//      the frame is not near silence and a fifth of its energy or more lies
//      below the low-pass cut-off (a fricative's lies above it). The track is
//      median-smoothed and voiced runs shorter than 15 ms are dropped;
//   2. the excitation: the LPC residual of the signal (order rate/1000 + 2,
//      25 ms frames), smoothed over half a millisecond; its sharp pulses mark
//      the glottal closures. Its polarity is the one whose peaks are larger
//      over all voiced frames;
//   3. the marks: in every voiced run, start at the strongest pulse whose
//      period repeats (correlation above the voicing threshold with the
//      period before or after it) and step forward and backward by the local
//      period, taking the strongest pulse within ±30 % of the expected place
//      as long as its period repeats; what the steps did not reach is marked
//      the same way in turn;
//   4. unvoiced stretches (and silence) get evenly spaced marks, the gap
//      between their voiced neighbours divided into equal steps near the
//      median voiced period (10 ms when fewer than four periods are voiced).
#pragma once

#include <span>
#include <vector>

namespace sontra::voicekit {

struct PitchMarkOptions {
  double min_f0 = 50.0;    // Hz: longest period looked for
  double max_f0 = 400.0;   // Hz: shortest period looked for
  double voicing = 0.4;    // autocorrelation peak above which a frame is voiced
};

struct PitchMarks {
  std::vector<int> marks;     // sample positions, increasing
  std::vector<bool> voiced;   // per mark: found on a pulse (true) or filled in
};

/// Pitch marks of a whole recording.
PitchMarks estimate_pitch_marks(std::span<const float> signal, int sample_rate,
                                const PitchMarkOptions& options = {});

}  // namespace sontra::voicekit
