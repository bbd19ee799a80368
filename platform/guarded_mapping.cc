#include "platform/guarded_mapping.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "platform/files.h"

namespace vorn {
namespace {

// One open mapping as the handler sees it: [begin, end) of the process's
// addresses, 0 and 0 while the entry is free.
struct GuardedRange {
  std::atomic<bool> taken{false};
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<bool> cut_short{false};
};

GuardedRange g_ranges[kMaxGuardedMappings];
struct sigaction g_previous {};
// Set once, by the first Open; GiveBack may read it on any thread at the
// same time, so it is atomic (and lock-free, as the handler reads it too).
std::atomic<uintptr_t> g_page_bytes{4096};
std::once_flag g_installed;

void PassOn(int signal_number, siginfo_t* info, void* context) {
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(signal_number, info, context);
    return;
  }
  if ((g_previous.sa_flags & SA_SIGINFO) == 0 && g_previous.sa_handler != SIG_DFL &&
      g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(signal_number);
    return;
  }
  // The default action, by the fault that repeats once this returns.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
}

void OnBusError(int signal_number, siginfo_t* info, void* context) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (GuardedRange& range : g_ranges) {
    const uintptr_t begin = range.begin.load(std::memory_order_acquire);
    if (begin == 0 || at < begin || at >= range.end.load(std::memory_order_acquire)) continue;
    // Zeros in place of the page the file no longer has; the read that
    // faulted runs again on them.
    const uintptr_t page_bytes = g_page_bytes.load(std::memory_order_relaxed);
    void* page = reinterpret_cast<void*>(at & ~(page_bytes - 1));
    if (mmap(page, page_bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      range.cut_short.store(true, std::memory_order_release);
      return;
    }
  }
  PassOn(signal_number, info, context);
}

void InstallHandler() {
  g_page_bytes.store(static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)), std::memory_order_relaxed);
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &g_previous);
}

}  // namespace

CGuardedMapping::~CGuardedMapping() { Close(); }

bool CGuardedMapping::Open(const std::string& path) {
  Close();
  std::call_once(g_installed, InstallHandler);
  size_t size = 0;
  const int fd = OpenRegularFileToMap(path, &size);
  if (fd < 0) return false;
  if (size == 0) {
    ::close(fd);
    return true;
  }
  int slot = -1;
  for (size_t i = 0; i < kMaxGuardedMappings && slot < 0; ++i) {
    bool free = false;
    if (g_ranges[i].taken.compare_exchange_strong(free, true)) slot = static_cast<int>(i);
  }
  if (slot < 0) {
    ::close(fd);
    return false;
  }
  // Not populated: pages put in place at once would all be resident until
  // the readers give them back, where each is now mapped as a read comes to
  // it (the kernel maps the cached pages around each fault: about a
  // millisecond of faults for a pass over 160 MB).
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) {
    ::close(fd);
    g_ranges[slot].taken.store(false);
    return false;
  }
  ::madvise(data, size, MADV_WILLNEED);
  GuardedRange& range = g_ranges[slot];
  range.cut_short.store(false);
  range.end.store(reinterpret_cast<uintptr_t>(data) + size, std::memory_order_release);
  range.begin.store(reinterpret_cast<uintptr_t>(data), std::memory_order_release);
  data_ = data;
  size_ = size;
  fd_ = fd;
  slot_ = slot;
  return true;
}

void CGuardedMapping::Close() {
  if (slot_ >= 0) {
    GuardedRange& range = g_ranges[slot_];
    range.begin.store(0, std::memory_order_release);
    range.end.store(0, std::memory_order_release);
    ::munmap(data_, size_);
    range.taken.store(false);
  }
  if (fd_ >= 0) ::close(fd_);
  data_ = nullptr;
  size_ = 0;
  fd_ = -1;
  slot_ = -1;
}

bool CGuardedMapping::ReadAt(size_t offset, void* out, size_t size) const {
  auto* into = static_cast<char*>(out);
  while (size > 0) {
    if (fd_ < 0) return false;
    const ssize_t got = ::pread(fd_, into, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    offset += static_cast<size_t>(got);
    size -= static_cast<size_t>(got);
  }
  return true;
}

std::string_view CGuardedMapping::bytes() const {
  return std::string_view(static_cast<const char*>(data_), size_);
}

bool CGuardedMapping::cut_short() const {
  return slot_ >= 0 && g_ranges[slot_].cut_short.load(std::memory_order_acquire);
}

void CGuardedMapping::GiveBack(const void* begin, const void* end) {
  const uintptr_t from = reinterpret_cast<uintptr_t>(begin);
  const uintptr_t to = reinterpret_cast<uintptr_t>(end);
  if (to <= from) return;
  for (const GuardedRange& range : g_ranges) {
    // Read as the handler reads them: a range being opened has its end
    // before its beginning, one being closed loses its beginning first.
    const uintptr_t mapped_begin = range.begin.load(std::memory_order_acquire);
    if (mapped_begin == 0) continue;
    // Set by the first Open, before any range: read after one is seen.
    const uintptr_t page = g_page_bytes.load(std::memory_order_relaxed);
    const uintptr_t mapped_end = range.end.load(std::memory_order_acquire);
    // Whole pages only: a partial page at either edge may hold bytes a
    // reader has yet to pass (the file's last page, mapped whole, is all
    // the file's once its end is passed).
    const uintptr_t first = (std::max(from, mapped_begin) + page - 1) & ~(page - 1);
    const uintptr_t last =
        to >= mapped_end ? (mapped_end + page - 1) & ~(page - 1) : to & ~(page - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  }
}

}  // namespace vorn
