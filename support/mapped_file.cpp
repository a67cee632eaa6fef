#include "support/mapped_file.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace sontra {

namespace {

// The guard of the copy running on this thread, if any.
thread_local sigjmp_buf* active_guard = nullptr;

struct sigaction previous_action;

void on_sigbus(int signal_number, siginfo_t* info, void* context) {
  if (sigjmp_buf* guard = active_guard) {
    active_guard = nullptr;
    siglongjmp(*guard, 1);
  }
  // Not a guarded copy: whoever handled SIGBUS before handles it now.
  if ((previous_action.sa_flags & SA_SIGINFO) != 0 && previous_action.sa_sigaction != nullptr) {
    previous_action.sa_sigaction(signal_number, info, context);
    return;
  }
  if ((previous_action.sa_flags & SA_SIGINFO) == 0 && previous_action.sa_handler != SIG_DFL &&
      previous_action.sa_handler != SIG_IGN) {
    previous_action.sa_handler(signal_number);
    return;
  }
  // The default action: the faulting access runs again and ends the process
  // as it would have without this handler.
  signal(SIGBUS, SIG_DFL);
}

void install_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = on_sigbus;
    // SA_NODEFER: the jump out of the handler leaves SIGBUS unblocked, so a
    // guarded copy needs no system call to save and restore the mask.
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previous_action);
  });
}

// False when the copy met a page the file no longer has.
bool guarded_copy(void* destination, const void* source, size_t n) {
  sigjmp_buf guard;
  if (sigsetjmp(guard, 0) != 0) return false;
  active_guard = &guard;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(destination, source, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  active_guard = nullptr;
  return true;
}

}  // namespace

MappedFile MappedFile::map(int fd, int64_t size) {
  MappedFile file;
  if (fd < 0 || size <= 0) return file;
  void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return file;
  install_handler();
  file.data_ = static_cast<const unsigned char*>(p);
  file.size_ = size;
  return file;
}

MappedFile::MappedFile(MappedFile&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    release();
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

MappedFile::~MappedFile() { release(); }

void MappedFile::release() {
  if (data_) munmap(const_cast<unsigned char*>(data_), static_cast<size_t>(size_));
  data_ = nullptr;
  size_ = 0;
}

int64_t MappedFile::copy(void* destination, size_t n, int64_t offset) const {
  if (!data_ || offset < 0 || offset >= size_) return 0;
  const int64_t available = size_ - offset;
  const size_t count = static_cast<int64_t>(n) < available ? n : static_cast<size_t>(available);
  if (!guarded_copy(destination, data_ + offset, count)) return -1;
  return static_cast<int64_t>(count);
}

}  // namespace sontra
