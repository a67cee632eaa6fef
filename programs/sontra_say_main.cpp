// The sontra-say program: English text to speech.
#include <dlfcn.h>
#include <unistd.h>

#include "say/say.h"

// The English front end's libraries end the process with exit() when they
// run out of memory. This definition takes the place of the C library's for
// every library the program loads, so that during a run such an exit ends it
// as a failed run (see say_library_exit); otherwise the C library's exit()
// does what it always does.
extern "C" [[noreturn]] void exit(int status) noexcept {
  sontra::say_library_exit();
  using Exit = void (*)(int);
  const auto real = reinterpret_cast<Exit>(dlsym(RTLD_NEXT, "exit"));
  if (real) real(status);
  _exit(status);
}

int main(int argc, char** argv) { return sontra::say_main(argc, argv); }
