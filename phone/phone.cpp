#include "phone/phone.h"

namespace sontra {

PhonePtr make_phone(std::string_view name, float duration) {
  auto phone = std::make_unique<Phone>();
  phone->name.assign(name.data(), name.size());
  phone->duration = duration;
  // Room for the placeholder, one point of its own and the closing point a
  // phone gets as an anchor, so the common phone never regrows its points.
  phone->points.reserve(4);
  return phone;
}

void free_phone(PhonePtr& phone) { phone.reset(); }

void clear_pitch_points(Phone& phone) { phone.points.clear(); }

void append_pitch_point(Phone& phone, float percent, float frequency) {
  // Percent first, then the duration: the rounding of the two products is part
  // of the output.
  const float position = (percent / 100.0f) * phone.duration;
  phone.points.push_back(PitchPoint{position, frequency});
}

void scale_phone(Phone& phone, float ratio) {
  if (static_cast<double>(ratio) == 1.0) return;
  phone.duration = phone.duration * ratio;
  for (PitchPoint& point : phone.points) {
    point.position = point.position * ratio;
    point.frequency = point.frequency / ratio;
  }
}

}  // namespace sontra
