// The sontra206 program: the run of the earlier edition, its fatal reports
// turned into the message on standard error and the exit status.
#include <cstdio>
#include <new>
#include <span>

#include "driver/run.h"
#include "support/errors.h"

int main(int argc, char** argv) {
  try {
    return sontra::run_sontra(std::span<char* const>(argv, static_cast<size_t>(argc)),
                              sontra::standard_streams(), sontra::kDriver206);
  } catch (const sontra::FatalError& e) {
    std::fwrite(e.text.data(), 1, e.text.size(), stderr);  // no prefix, no line end added
    std::fflush(stderr);
    return e.code;  // a shell sees 256 + code
  } catch (const std::bad_alloc&) {
    std::fputs("FATAL: out of memory\n", stderr);
    std::fflush(stderr);
    return sontra::ERR_OUT_OF_MEMORY;
  }
}
