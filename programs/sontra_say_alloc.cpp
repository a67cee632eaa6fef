// The English front end's libraries take every piece of memory, zeroed, from
// one function of theirs (calloc underneath) and give it back through
// another (free underneath): thousands of small pieces a sentence, made and
// freed in bursts, which the C library serves on its slow path (its calloc
// takes none of its per-thread caches, and the caches hold seven pieces a
// size). A quarter of the front end's work went there. Linked with
// --wrap=cst_safe_alloc --wrap=cst_free, their calls come here instead: each
// thread keeps the pieces given back in lists by size, up to a bound, and
// hands them out again zeroed; the rest goes to and from the C library as
// before. Every piece is still one of malloc's, so whatever frees or
// reallocates it with the C library's own calls may go on doing so. What the
// libraries' function does with other sizes (0, negative) and when memory
// runs out is left to it.
#include <malloc.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>

extern "C" void* __real_cst_safe_alloc(int size);
extern "C" void __real_cst_free(void* p);

namespace {

// Pieces of up to 1 KB are kept, at most 4 MB of them a thread.
constexpr size_t kLargest = 1024;
constexpr size_t kKeptBytes = size_t{4} << 20;

// malloc's pieces hold 16k + 8 bytes (k >= 1); a piece that holds u bytes goes
// to list (u - 8) / 16, which a request for up to 16k + 8 bytes may take.
constexpr size_t list_of_piece(size_t usable) { return (usable - 8) / 16; }
constexpr size_t list_for_request(size_t size) { return size <= 24 ? 1 : (size - 8 + 15) / 16; }

struct Piece {
  Piece* next;
};

class Pieces {
 public:
  Pieces() = default;
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;
  ~Pieces() {
    for (Piece*& list : lists_) {
      while (list) {
        Piece* p = list;
        list = p->next;
        std::free(p);
      }
    }
  }
  void* take(size_t size) {
    const size_t i = list_for_request(size);
    Piece* p = lists_[i];
    if (!p) return nullptr;
    lists_[i] = p->next;
    kept_ -= 16 * i + 8;
    return p;
  }
  bool keep(void* memory) {
    const size_t usable = malloc_usable_size(memory);
    if (usable < 24 || usable > kLargest + 8 || kept_ + usable > kKeptBytes) return false;
    const size_t i = list_of_piece(usable);
    auto* p = static_cast<Piece*>(memory);
    p->next = lists_[i];
    lists_[i] = p;
    kept_ += 16 * i + 8;
    return true;
  }

 private:
  std::array<Piece*, list_of_piece(kLargest + 8) + 1> lists_{};
  size_t kept_ = 0;  // bytes the lists can hand out
};

thread_local Pieces pieces;

// Called through a pointer the compiler cannot see through: it would turn
// malloc and memset back into calloc.
void* (*volatile const zero)(void*, int, size_t) = std::memset;

}  // namespace

extern "C" void* __wrap_cst_safe_alloc(int size) {
  if (size > 0) {
    const auto n = static_cast<size_t>(size);
    void* p = n <= kLargest ? pieces.take(n) : nullptr;
    if (!p) p = std::malloc(n);
    if (p) {
      zero(p, 0, n);
      return p;
    }
  }
  return __real_cst_safe_alloc(size);
}

extern "C" void __wrap_cst_free(void* p) {
  if (p && pieces.keep(p)) return;
  __real_cst_free(p);
}
