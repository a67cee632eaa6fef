// Pitch-synchronous LPC diphones and their constant-period frames: the part
// of voice making that every voice tool shares.
//
// A diphone is described by its pitch marks, one set of LPC predictor
// coefficients per mark and the excitation (the LPC residual) that drives
// them. The converter of grouped residual-LPC voices reads all three from its
// source; the builder of voices from recordings finds the marks and computes
// the coefficients and the residual itself (analyse_diphone).
//
// A database needs every period exactly P samples long, so each diphone is
// re-synthesized at a constant period:
//   - a voiced period becomes the periodic steady state of its own LPC filter
//     driven by its residual grain folded into P samples: the stored frame
//     repeats seamlessly and carries that frame's envelope only;
//   - unvoiced periods come from one continuous signal, built by moving the
//     residual grains to spacing P and filtering them frame by frame, and are
//     stored the way the loader maps unvoiced periods (two frames read as 2P).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sontra::voicekit {

/// One diphone as pitch marks, LPC coefficients and excitation.
struct LpcDiphone {
  std::string left, right;       // the two phone names
  int middle_frame = 0;          // m: frame m + 1 is the mark nearest the phone boundary
  std::vector<float> times;      // one per frame: pitch mark in seconds from the residual's start
  std::vector<float> coefs;      // times.size() × order predictor coefficients a1..a_order
  std::vector<float> residual;   // excitation, one value per sample
  int frame_count() const { return static_cast<int>(times.size()); }
};

/// Sample position of each frame's pitch mark: round(time × rate).
std::vector<int> mark_samples(const LpcDiphone& d, int sample_rate);

/// LPC synthesis at the original timing: y[k] = e[k] + Σ a_i·y[k−i], frame j
/// used from the midpoint before its mark to the midpoint after it (the last
/// frame to the end of the residual), filter memory carried across frames.
std::vector<float> resynthesize(const LpcDiphone& d, int order, int sample_rate);

/// Predictor coefficients a1..a_order of x by the autocorrelation method
/// (Levinson-Durbin), x weighted by a Hann window first. Silence or a
/// degenerate window gives all zeros (the residual is then the signal).
std::vector<float> lpc_coefficients(std::span<const float> x, int order);

/// The diphone of `signal` between the marks first and last (sample
/// positions in `marks`, increasing): coefficients per mark from a Hann
/// window over the two periods around it, and the residual by inverse
/// filtering, so that resynthesize gives back the signal from one mark before
/// `first` to one mark after `last` (the period before and after the diphone,
/// as the converter's sources hold them). `middle` is the mark nearest the
/// phone boundary (first < middle <= last).
LpcDiphone analyse_diphone(std::span<const float> signal, std::span<const int> marks, int first,
                           int middle, int last, int order, int sample_rate);

/// Per frame, how much a period looks voiced in the signal y at the
/// original timing: the normalised correlation (means removed) of the period
/// ending at the frame's mark with the next as many samples, and the
/// period's rms.
struct PeriodCues {
  std::vector<double> correlation;
  std::vector<double> rms;
};
PeriodCues period_cues(const LpcDiphone& d, std::span<const float> y, int sample_rate);

/// A diphone at constant period, ready for the database.
struct ConvertedDiphone {
  std::string left, right;
  int boundary = 0;               // (middle_frame + 1) × P
  std::vector<uint8_t> types;     // per period: 2 voiced, 0 unvoiced
  std::vector<float> frames;      // stored frames back to back, P samples each, before gain
  int stored_frames(int period_length) const {
    return static_cast<int>(frames.size()) / period_length;
  }
};

/// Number of stored frames the loader expects for these period types: one per
/// period, one more where an unvoiced period is followed by a voiced one, and
/// one more after a final unvoiced period.
int expected_frame_count(std::span<const uint8_t> types);

/// Steady-state periodic response of 1/A(z), A(z) = 1 − Σ a_k z^−k, to the
/// excitation x repeated with period x.size(): the exact periodic output, so
/// the frame can be tiled without a seam.
std::vector<float> periodic_response(std::span<const float> x, std::span<const float> a);

/// Drops the mark at the centre of the diphone's longer half (never the
/// first, the last or the two around the phone boundary), with its
/// coefficients: the diphone becomes one period shorter. Returns the frame
/// dropped, or -1 when nothing can be dropped.
int drop_centre_mark(LpcDiphone& d);

/// Marks the `span`-th period from each end of a diphone as the last one a
/// join's smoothing reaches (type 3), where the periods up to it are voiced.
void limit_join_span(std::vector<uint8_t>& types, int span);

/// Builds the constant-period frames of one diphone (see the file comment).
ConvertedDiphone convert_diphone(const LpcDiphone& d, const std::vector<bool>& voiced,
                                 int order, int sample_rate, int period_length);

/// Most samples one diphone may hold in a database (the loader's slot).
inline constexpr int kMaxDiphoneSamples = 10000;

/// convert_diphone, dropping periods from the middle of the longer half
/// (drop_centre_mark, with their voicing) until the diphone fits a database:
/// at most 255 periods and stored frames and kMaxDiphoneSamples samples.
/// Returns how many periods were dropped, or -1 when it cannot be made to fit.
int convert_to_fit(LpcDiphone& d, std::vector<bool>& voiced, int order, int sample_rate,
                   int period_length, ConvertedDiphone& out);

/// The continuous constant-period resynthesis of a diphone: every frame's
/// residual grain moved to (j + 1)·P and filtered with its own coefficients.
/// Unvoiced stored frames are cut from it; tests compare rendered speech to it.
std::vector<float> constant_period_signal(const LpcDiphone& d, const std::vector<bool>& voiced,
                                          int order, int sample_rate, int period_length);

}  // namespace sontra::voicekit
