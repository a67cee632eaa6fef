// The two editions of the program share every algorithm; what differs is a
// handful of policy points, gathered here so each can be tested side by side.
#pragma once

namespace sontra {

struct Edition {
  const char* name;         // edition string of the banner, e.g. "3.01d"
  const char* max_version;  // highest database version accepted
};

inline constexpr Edition kEdition301{"3.01d", "3.01d"};
inline constexpr Edition kEdition206{"2.06a", "2.06a"};

}  // namespace sontra
