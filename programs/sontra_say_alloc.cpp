// The English front end's libraries take every piece of memory, zeroed, from
// one function of theirs (calloc underneath): a quarter of the front end's
// work, as the C library's calloc takes none of the per-thread caches that
// malloc takes. Linked with --wrap=cst_safe_alloc, their calls come here and
// take malloc's fast path, zeroed by hand; the libraries free with free() as
// before. What their own function does with other sizes (0, negative) and
// when memory runs out is left to it.
#include <cstdlib>
#include <cstring>

extern "C" void* __real_cst_safe_alloc(int size);

namespace {
// Called through a pointer the compiler cannot see through: it would turn
// malloc and memset back into calloc.
void* (*volatile const zero)(void*, int, size_t) = std::memset;
}  // namespace

extern "C" void* __wrap_cst_safe_alloc(int size) {
  if (size > 0) {
    if (void* p = std::malloc(static_cast<size_t>(size))) {
      zero(p, 0, static_cast<size_t>(size));
      return p;
    }
  }
  return __real_cst_safe_alloc(size);
}
