// The text description read by the sontra-dbwriter front end: one statement
// per line, turned into a DatabaseSpec. The format is documented in
// kDescriptionHelp, which the front end prints for --help.
#pragma once

#include <string>

#include "tools/dbwriter/dbwriter.h"

namespace sontra::dbwriter {

extern const char* const kDescriptionHelp;

/// Parses a description. Throws std::runtime_error naming the line at fault.
DatabaseSpec parse_description(const std::string& text);

}  // namespace sontra::dbwriter
