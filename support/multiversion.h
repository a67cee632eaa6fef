// Functions built twice, plain and for AVX2, the loader picking the version
// the machine can run. A thread-sanitized build keeps the plain version only:
// the picking code runs before the sanitizer's runtime is ready.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define SONTRA_TARGET_CLONES
#define SONTRA_MULTIVERSION 0
#else
#define SONTRA_TARGET_CLONES __attribute__((target_clones("avx2", "default")))
#define SONTRA_MULTIVERSION 1
#endif
