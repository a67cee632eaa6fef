// The voice builder's outside inputs: index files, pitch-mark files and WAV
// recordings, the recordings then through pitch-mark estimation, LPC
// analysis and the constant-period frames.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_targets.h"
#include "tools/voicebuild/voicebuild.h"
#include "tools/voicekit/lpc.h"
#include "tools/voicekit/pitch_marks.h"
#include "tools/voicekit/wav.h"

namespace sontra::fuzz {

int fuzz_voice_index(Input input) {
  if (input.size() > kMaxInput) input = input.first(kMaxInput);
  // The first byte only selects the parser (5 % 3 = 2 gives pitch marks) and is not part of the
  // text; an empty input takes mode 0 with empty text.
  const uint8_t mode = input.empty() ? 0 : input[0] % 3;
  const std::string_view text(reinterpret_cast<const char*>(input.data()) + (input.empty() ? 0 : 1),
                              input.empty() ? 0 : input.size() - 1);
  try {
    if (mode == 2) {
      const auto marks = voicebuild::parse_pitch_marks(text, "marks");
      // Equal neighbours pass here, unlike the estimated marks in fuzz_recording, which must
      // strictly increase.
      if (!std::is_sorted(marks.begin(), marks.end())) std::abort();
      return 0;
    }
    const auto entries = mode == 0 ? voicebuild::parse_tsv_index(text, "index", "dir")
                                   : voicebuild::parse_festvox_index(text, "index", "wav", "pm");
    // An accepted entry needs both names and 0 <= start < middle < end; negating the whole
    // condition makes a NaN time abort as well.
    for (const auto& e : entries)
      if (e.left.empty() || e.right.empty() || !(e.start >= 0.0 && e.start < e.middle && e.middle < e.end))
        std::abort();
  } catch (const voicebuild::BuildError&) {
    return 1;
  }
  return 0;
}

int fuzz_recording(Input input) {
  if (input.size() > kMaxInput) input = input.first(kMaxInput);
  voicekit::Wav wav;
  try {
    wav = voicekit::parse_wav(input);
  } catch (const voicekit::WavError&) {
    return 1;
  }
  // A few thousand samples are enough to reach every path of the analysis.
  const size_t n = std::min<size_t>(wav.samples.size(), 1500);
  const std::vector<float> signal(wav.samples.begin(), wav.samples.begin() + static_cast<std::ptrdiff_t>(n));
  const auto marks = voicekit::estimate_pitch_marks(signal, wav.sample_rate);
  // The flags are sliced below with mark indexes, so both lists must have the same length.
  if (marks.marks.size() != marks.voiced.size()) std::abort();
  for (size_t i = 0; i < marks.marks.size(); ++i)
    if (marks.marks[i] < 0 || static_cast<size_t>(marks.marks[i]) >= n ||
        (i > 0 && marks.marks[i] <= marks.marks[i - 1]))
      std::abort();
  const int count = static_cast<int>(marks.marks.size());
  // Mark 0 is left out, so three marks are the least that work: first, middle and last become 1, 2
  // and 2. From 41 marks on they stay at 1, 21 and 40.
  if (count < 3) return 0;
  // The middle diphone of the recording, at a period length near its own.
  const int first = 1, last = std::min(count - 1, 40), middle = (first + last + 1) / 2;
  if (middle <= first || middle > last) return 0;
  auto d = voicekit::analyse_diphone(signal, marks.marks, first, middle, last, 8, wav.sample_rate);
  // The + 1 takes in the flag of the last mark itself, giving last - first + 1 flags.
  std::vector<bool> voiced(marks.voiced.begin() + first, marks.voiced.begin() + last + 1);
  voicekit::ConvertedDiphone c;
  // A hundredth of a second in samples, kept within 16 to 200: 16000 Hz gives 160, while 44100 Hz
  // would give 441 and is cut to 200.
  const int period = std::clamp(wav.sample_rate / 100, 16, 200);
  // A negative result skips the frame check; otherwise the stored frames must match the number the
  // types call for.
  if (voicekit::convert_to_fit(d, voiced, 8, wav.sample_rate, period, c) >= 0 &&
      c.stored_frames(period) != voicekit::expected_frame_count(c.types))
    std::abort();
  return 0;
}

}  // namespace sontra::fuzz
