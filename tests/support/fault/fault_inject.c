/* Loaded into a program under test (LD_PRELOAD) to make the system fail where
 * it rarely does:
 *   SONTRA_FAIL_CALLOC_AFTER=N   every calloc(count, 1) after the first N
 *                                returns NULL (the English front end's
 *                                libraries allocate so; the C library's
 *                                own calloc(1, size) calls, which it cannot
 *                                survive failing, go on)
 *   SONTRA_FAIL_THREADS_AFTER=N  every pthread_create after the first N fails
 *                                with EAGAIN
 * Unset variables change nothing. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>

extern void* __libc_calloc(size_t count, size_t size);

static long limit_of(const char* name) {
  const char* text = getenv(name);
  return text && *text ? atol(text) : -1;
}

static atomic_long callocs = 0;
static atomic_long threads = 0;

void* calloc(size_t count, size_t size) {
  static long limit = -2;
  if (limit == -2) limit = limit_of("SONTRA_FAIL_CALLOC_AFTER");
  if (limit >= 0 && size == 1 && atomic_fetch_add(&callocs, 1) >= limit) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_calloc(count, size);
}

typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  static create_fn real = NULL;
  if (!real) real = (create_fn)dlsym(RTLD_NEXT, "pthread_create");
  const long limit = limit_of("SONTRA_FAIL_THREADS_AFTER");
  if (limit >= 0 && atomic_fetch_add(&threads, 1) >= limit) return EAGAIN;
  return real(thread, attr, start, arg);
}
