/*
 * Turns what a phone source hands over into lines of text that tests can compare.
 */
#include "tests/support/phone_view.h"

#include "support/errors.h"

namespace sontra::test {

std::string describe(const Phone& phone) {
  // Nine significant digits are enough to tell any two different floats apart.
  std::string text = format_message("%s %.9g", phone.name.c_str(), phone.duration);
  for (const PitchPoint& point : phone.points) {
    text += format_message(" (%.9g,%.9g)", point.position, point.frequency);
  }
  return text;
}

std::vector<std::string> engine_view(PhoneSource& source, int eofs) {
  std::vector<std::string> seen;
  try {
    // The cap ends the loop for a source that never reaches the wanted number of ends.
    for (int calls = 0; calls < 1000000; ++calls) {
      PhonePtr phone;
      const PhoneStatus status = source.next_phone(phone);
      if (status == PHONE_OK) {
        seen.push_back(describe(*phone));
      } else {
        seen.push_back(status == PHONE_EOF ? "EOF" : "FLUSH");
        // Only PHONE_EOF counts down: with eofs = 2 the first end is listed and reading goes on to
        // the second.
        if (status == PHONE_EOF && --eofs == 0) break;
      }
    }
  } catch (const FatalError& e) {
    seen.push_back(format_message("fatal %d %s", e.code, e.text.c_str()));
  }
  return seen;
}

}  // namespace sontra::test
