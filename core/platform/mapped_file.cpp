#include "platform/mapped_file.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <utility>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {

// The ranges mapped now, for the bus-error handler. A slot is taken with
// `used`, then published by setting `begin`; the handler only reads.
struct Slot {
  std::atomic<bool> used{false};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> damaged{false};
};
constexpr int SLOTS = 64;
Slot g_slots[SLOTS];
std::uintptr_t g_page = 4096;
struct sigaction g_previous {};

void on_bus_error(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  // Only a fault the system reports (not a signal another process sent) has an address.
  const auto addr = info->si_code > 0 ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
  for (Slot& slot : g_slots) {
    const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    if (begin == 0 || addr == 0 || addr < begin || addr >= slot.end.load(std::memory_order_acquire)) continue;
    // Zeros in place of the pages the file no longer has, from the one read
    // to the end of the range; the read is then made again and succeeds.
    const std::uintptr_t from = addr & ~(g_page - 1);
    void* zeros = ::mmap(reinterpret_cast<void*>(from), slot.end.load(std::memory_order_acquire) - from, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros == MAP_FAILED) break;
    slot.damaged.store(true, std::memory_order_release);
    errno = saved_errno;
    return;
  }
  errno = saved_errno;
  // Not a mapping of ours: what was there before handles it.
  if ((g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_sigaction) {
    g_previous.sa_sigaction(sig, info, context);
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN && g_previous.sa_handler) {
    g_previous.sa_handler(sig);
  } else {
    // The default action: a fault meets it again as this returns, and a
    // signal sent is sent again (it is held until then).
    ::sigaction(SIGBUS, &g_previous, nullptr);
    if (info->si_code <= 0) ::raise(sig);
  }
}

bool guard_installed() {
  static const bool installed = [] {
    if (const long page = ::sysconf(_SC_PAGESIZE); page > 0) g_page = static_cast<std::uintptr_t>(page);
    struct sigaction sa {};
    sa.sa_sigaction = on_bus_error;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(SIGBUS, &sa, &g_previous) == 0;
  }();
  return installed;
}

int take_slot(std::uintptr_t begin, std::uintptr_t end) {
  for (int i = 0; i < SLOTS; ++i) {
    bool expected = false;
    if (!g_slots[i].used.compare_exchange_strong(expected, true)) continue;
    g_slots[i].damaged.store(false);
    g_slots[i].end.store(end, std::memory_order_release);
    g_slots[i].begin.store(begin, std::memory_order_release);
    return i;
  }
  return -1;
}

}  // namespace

std::optional<MappedFile> MappedFile::map(int fd, std::size_t size) {
  if (size == 0 || !guard_installed()) return std::nullopt;
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (at == MAP_FAILED) return std::nullopt;
  const auto begin = reinterpret_cast<std::uintptr_t>(at);
  const int slot = take_slot(begin, begin + ((size + g_page - 1) & ~(g_page - 1)));
  if (slot < 0) {
    ::munmap(at, size);
    return std::nullopt;
  }
  return MappedFile(static_cast<const char*>(at), size, slot);
}

MappedFile::MappedFile(MappedFile&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), slot_(std::exchange(o.slot_, -1)) {}

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
  if (this != &o) {
    release();
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    slot_ = std::exchange(o.slot_, -1);
  }
  return *this;
}

MappedFile::~MappedFile() { release(); }

bool MappedFile::damaged() const { return slot_ >= 0 && g_slots[slot_].damaged.load(std::memory_order_acquire); }

void MappedFile::release() {
  if (slot_ >= 0) {
    Slot& slot = g_slots[slot_];
    slot.begin.store(0, std::memory_order_release);
    slot.end.store(0, std::memory_order_release);
    slot.used.store(false, std::memory_order_release);
    slot_ = -1;
  }
  if (data_) ::munmap(const_cast<char*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace platform
