// The two editions of the program share every algorithm; what differs is a
// handful of policy points, gathered here so each can be tested side by side.
#pragma once

namespace sontra {

struct Edition {
  const char* name;         // edition string of the banner, e.g. "3.01d"
  const char* max_version;  // highest database version accepted

  // Engine policy.
  // The earlier edition turns the voice ratio into its phones while reading
  // them, so its engine must not scale them a second time.
  bool engine_scales_phones = true;
  // period_at in the earlier edition's form: T = pos / (SR / 1000) and
  // trunc((1 / F) × SR), all in float (differs only by rounding).
  bool float_period_at = false;
  // The earlier edition names the phones as the pho file gave them in the
  // pitch panic and saturation reports, not the database row in use.
  bool reports_slot_phones = false;
};

inline constexpr Edition kEdition301{"3.01d", "3.01d"};
inline constexpr Edition kEdition206{.name = "2.06a",
                                     .max_version = "2.06a",
                                     .engine_scales_phones = false,
                                     .float_period_at = true,
                                     .reports_slot_phones = true};

}  // namespace sontra
