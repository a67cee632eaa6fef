// What an engine would receive from a phone source, as text, for tests.
#pragma once

#include <string>
#include <vector>

#include "phone/phone.h"

namespace sontra::test {

/// "name duration (position,frequency)...", every float with 9 digits.
std::string describe(const Phone& phone);

/// Every phone and status the source hands over, up to the given number of
/// PHONE_EOF; a fatal report ends the list with "fatal <code> <text>".
std::vector<std::string> engine_view(PhoneSource& source, int eofs = 1);

}  // namespace sontra::test
