// The English front end's libraries take every piece of memory, zeroed, from
// one function of theirs (calloc underneath) and give it back through
// another (free underneath): thousands of small pieces a sentence, made and
// freed in bursts, which the C library serves on its slow path (its calloc
// takes none of its per-thread caches, and those hold seven pieces a size).
// A quarter of the front end's work went there. Linked with
// --wrap=cst_safe_alloc --wrap=cst_free, their calls come here instead: each
// thread keeps the pieces given back in lists by size, up to a bound, and
// hands them out again zeroed; new pieces still come from calloc, and
// pieces past the bound go back to free. Every piece is one of the C
// library's, so whatever frees or reallocates it with the C library's own
// calls may go on doing so. What the libraries' function does with other
// sizes (0, negative) and when memory runs out is left to it.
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

// A thread's lists. Plain data, so that they stay usable to the thread's
// very end: pieces given back after the lists were emptied (by whatever the
// thread's last destructors free) go to free.
struct Lists {
  std::array<Piece*, list_of_piece(kLargest + 8) + 1> heads{};
  size_t kept = 0;  // bytes the lists can hand out
  bool emptying_set = false;
  bool closed = false;
};
thread_local Lists lists;

// Empties the lists when the thread ends.
struct Emptying {
  ~Emptying() {
    lists.closed = true;
    for (Piece*& head : lists.heads) {
      while (head) {
        Piece* p = head;
        head = p->next;
        std::free(p);
      }
    }
    lists.kept = 0;
  }
};

void* take(size_t size) {
  const size_t i = list_for_request(size);
  Piece* p = lists.heads[i];
  if (!p) return nullptr;
  lists.heads[i] = p->next;
  lists.kept -= 16 * i + 8;
  return p;
}

bool keep(void* memory) {
  if (lists.closed) return false;
  const size_t usable = malloc_usable_size(memory);
  if (usable < 24 || usable > kLargest + 8 || lists.kept + usable > kKeptBytes) return false;
  if (!lists.emptying_set) {
    thread_local Emptying emptying;  // made now, so that it runs at the thread's end
    (void)emptying;
    lists.emptying_set = true;
  }
  const size_t i = list_of_piece(usable);
  auto* p = static_cast<Piece*>(memory);
  p->next = lists.heads[i];
  lists.heads[i] = p;
  lists.kept += 16 * i + 8;
  return true;
}

}  // namespace

extern "C" void* __wrap_cst_safe_alloc(int size) {
  if (size > 0) {
    const auto n = static_cast<size_t>(size);
    if (void* p = n <= kLargest ? take(n) : nullptr) return std::memset(p, 0, n);
    if (void* p = std::calloc(n, 1)) return p;
  }
  return __real_cst_safe_alloc(size);
}

extern "C" void __wrap_cst_free(void* p) {
  if (p && keep(p)) return;
  __real_cst_free(p);
}
