// The standard streams a run uses, so that tests can give it others.
#pragma once

#include <cstdio>

namespace sontra {

/// The streams a run reads and writes in place of standard input and output.
/// The banner, the usage text, option-value errors, -i listings and audio
/// sent to "-" all go to out. Diagnostics go to stderr (fatal reports through
/// main, warnings through the error sink, the option scanner's own lines).
struct StandardStreams {
  std::FILE* in = nullptr;
  std::FILE* out = nullptr;
};

/// stdin and stdout.
inline StandardStreams standard_streams() { return StandardStreams{stdin, stdout}; }

}  // namespace sontra
