// The libFuzzer entry point of one target, chosen at compile time by
// SONTRA_FUZZ_TARGET (numbers in CMakeLists.txt).
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  sontra::fuzz::silence_warnings();
  return 0;
}

// The outcome of the last input (the fatal code, or 0); the replay main
// prints it with -v.
extern "C" {
int sontra_fuzz_last_code = 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const sontra::fuzz::Input input(data, size);
#if SONTRA_FUZZ_TARGET == 1
  sontra_fuzz_last_code = sontra::fuzz::fuzz_pho_source(input);
#elif SONTRA_FUZZ_TARGET == 2
  sontra_fuzz_last_code = sontra::fuzz::fuzz_database(input);
#elif SONTRA_FUZZ_TARGET == 3
  sontra_fuzz_last_code = sontra::fuzz::fuzz_run(input, 0);
#elif SONTRA_FUZZ_TARGET == 4
  sontra_fuzz_last_code = sontra::fuzz::fuzz_run(input, 1);
#elif SONTRA_FUZZ_TARGET == 10
  sontra_fuzz_last_code = sontra::fuzz::fuzz_ssml(input);
#elif SONTRA_FUZZ_TARGET == 11
  sontra_fuzz_last_code = sontra::fuzz::fuzz_speechd_protocol(input);
#elif SONTRA_FUZZ_TARGET == 20
  sontra_fuzz_last_code = sontra::fuzz::fuzz_voice_profile(input);
#elif SONTRA_FUZZ_TARGET == 21
  sontra_fuzz_last_code = sontra::fuzz::fuzz_cluster_pho(input);
#elif SONTRA_FUZZ_TARGET == 40
  sontra_fuzz_last_code = sontra::fuzz::fuzz_text_session(input);
#elif SONTRA_FUZZ_TARGET == 30
  sontra_fuzz_last_code = sontra::fuzz::fuzz_voice_index(input);
#elif SONTRA_FUZZ_TARGET == 31
  sontra_fuzz_last_code = sontra::fuzz::fuzz_recording(input);
#elif SONTRA_FUZZ_TARGET == 50
  sontra_fuzz_last_code = sontra::fuzz::fuzz_text(input);
#else
#error "SONTRA_FUZZ_TARGET names no target"
#endif
  return 0;
}
