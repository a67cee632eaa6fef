// The sontra-say program: English text in, speech out, through the public
// interface's text to speech (include/sontra/).
//
// The run never ends the process itself: it returns the exit status of a
// normal end and lets a FatalError propagate (code 1 for a failed run, 2 for
// a command line that cannot be used), which main turns into the message and
// the status.
#pragma once

#include <span>

#include "support/streams.h"

namespace sontra {

/// The whole program: argv as main receives it.
int run_say(std::span<char* const> argv, const StandardStreams& streams);

/// What the program's main does: runs it on the standard streams and prints
/// a fatal report on standard error.
int say_main(int argc, char** argv);

/// Where the program sends the exit() calls of the English front end's
/// libraries, which end the process when they run out of memory (from any
/// thread, several at once). During a run it removes the temporary files,
/// says so and ends the process with status 1 (once, whichever thread comes
/// first); outside a run it returns, for the usual exit.
void say_library_exit();

}  // namespace sontra
