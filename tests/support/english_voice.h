// A small voice with every diphone of the English front end's phones, made
// with the project's own database writer, for the front end's and
// sontra-say's tests.
#pragma once

#include <string>
#include <vector>

#include "tools/dbwriter/dbwriter.h"

namespace sontra::test {

/// Every pair of the names (left × right), two periods of 80 samples at
/// 8000 Hz each, with a waveform of its own; the silence phone is the first
/// name (the pair of the first name with itself comes last).
dbwriter::DatabaseSpec english_voice_spec(const std::vector<std::string>& names);

/// The voice over the front end's phone names, written once per test
/// program; the path.
const std::string& english_voice_path();

}  // namespace sontra::test
