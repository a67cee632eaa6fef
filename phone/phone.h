// Phones and their pitch lines, and the source the engine pulls them from.
//
// A Phone is owned by exactly one party at a time: the phone source while it
// is buffered, then the engine, which frees it once both diphones it belongs
// to have been synthesized.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sontra {

enum PhoneStatus : int { PHONE_OK = 0, PHONE_EOF = 1, PHONE_FLUSH = 2 };

/// One point of a pitch line: position in ms from the phone's start, Hz.
struct PitchPoint {
  float position = 0.0f;
  float frequency = 0.0f;
};

/// A phone: its name, duration in ms and pitch points in the order appended.
/// The point count is points.size(); the vector's storage grows as needed.
struct Phone {
  std::string name;
  float duration = 0.0f;
  std::vector<PitchPoint> points;
};

using PhonePtr = std::unique_ptr<Phone>;

/// A new phone with a copy of the name, the duration and no points.
PhonePtr make_phone(std::string_view name, float duration);
/// Releases the phone (kept for symmetry with make_phone; reset() does it).
void free_phone(PhonePtr& phone);
/// Point count to 0; storage kept.
void clear_pitch_points(Phone& phone);
/// Appends (percent / 100 × duration, frequency), in 32-bit floats: the
/// position is in ms, worked out from the phone's duration at the time of the
/// call. Example: a 80 ms phone and percent 50 give a point at 40 ms.
void append_pitch_point(Phone& phone, float percent, float frequency);
/// Unless ratio == 1.0 (compared in double): duration and positions × ratio,
/// frequencies ÷ ratio.
void scale_phone(Phone& phone, float ratio);

/// Where the engine gets its phones from. Slots in interface order.
class PhoneSource {
 public:
  virtual ~PhoneSource() = default;
  /// Drops the phones not yet handed over and starts from a fresh buffer.
  virtual void reset() = 0;
  /// Releases the phones not yet handed over; the line reader stays open.
  virtual void close() = 0;
  /// PHONE_OK with a phone now owned by the caller, or PHONE_EOF / PHONE_FLUSH.
  virtual PhoneStatus next_phone(PhonePtr& phone) = 0;
};

}  // namespace sontra
