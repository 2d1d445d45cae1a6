#include "emu/engine/GuestRam.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace emu {

namespace {

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string("guest RAM: ") + what + ": " + std::strerror(errno));
}

// The kernel's page query on /proc/<pid>/pagemap (Linux 6.7): the runs of pages in
// [start, end) whose categories match, a page matching when, after the bits in
// `inverted` are flipped, it has every bit of `required` and one of `anyOf`.
struct PageScan {
  uint64_t size = sizeof(PageScan), flags = 0, start = 0, end = 0, walkEnd = 0, runs = 0, maxRuns = 0, maxPages = 0;
  uint64_t inverted = 0, required = 0, anyOf = 0, returned = 0;
};
constexpr uint64_t kPageIsFile = 1u << 2, kPageIsPresent = 1u << 3, kPageIsSwapped = 1u << 4, kPageIsZero = 1u << 5;
constexpr unsigned long kPagemapScan = _IOWR('f', 16, PageScan);
static_assert(sizeof(PageScan) == 96);

}  // namespace

GuestRam::~GuestRam() {
  for (const Arena& arena : arenas_) {
    munmap(arena.host, arena.size);
    if (arena.file) munmap(const_cast<uint8_t*>(arena.file), arena.size);
    if (arena.fd >= 0) close(arena.fd);
  }
  if (pagemap_ >= 0) close(pagemap_);
}

void GuestRam::addArena(uint64_t base, uint64_t size) {
  if (size == 0 || base % kPageSize || size % kPageSize)
    throw std::invalid_argument("guest RAM: arena not page-aligned");
  for (const Arena& other : arenas_) {
    if (base < other.base + other.size && other.base < base + size)
      throw std::invalid_argument("guest RAM: arenas overlap");
  }
  Arena arena;
  arena.base = base;
  arena.size = size;
  arena.written.assign((size / kPageSize + 63) / 64, 0);
  if (!restorable_) {
    void* host = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (host == MAP_FAILED) fail("mmap");
    arena.host = static_cast<uint8_t*>(host);
    arenas_.push_back(std::move(arena));
    return;
  }
  arena.fd = memfd_create("orvalisk-guest-ram", MFD_CLOEXEC);
  if (arena.fd < 0) fail("memfd_create");
  void* host = MAP_FAILED;
  void* file = MAP_FAILED;
  if (ftruncate(arena.fd, static_cast<off_t>(size)) == 0) {
    host = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, arena.fd, 0);
    if (host != MAP_FAILED) file = mmap(nullptr, size, PROT_READ, MAP_SHARED, arena.fd, 0);
  }
  if (file == MAP_FAILED) {
    const int error = errno;
    if (host != MAP_FAILED) munmap(host, size);
    close(arena.fd);
    errno = error;
    fail("map the arena");
  }
  arena.host = static_cast<uint8_t*>(host);
  arena.file = static_cast<const uint8_t*>(file);
  arenas_.push_back(std::move(arena));
}

void GuestRam::guestWritable(uint64_t base, uint64_t size) {
  for (Arena& arena : arenas_) {
    if (base >= arena.base + arena.size || arena.base >= base + size) continue;
    uint64_t begin = std::max(base, arena.base) - arena.base,
             end = std::min(base + size, arena.base + arena.size) - arena.base;
    begin &= ~(kPageSize - 1);
    end = (end + kPageSize - 1) & ~(kPageSize - 1);
    // Spans that touch or overlap become one, so that each restore asks the kernel once.
    auto& spans = arena.guestWritable;
    auto at = std::lower_bound(spans.begin(), spans.end(), std::pair{begin, end});
    while (at != spans.begin() && std::prev(at)->second >= begin) --at;
    while (at != spans.end() && at->first <= end) {
      begin = std::min(begin, at->first);
      end = std::max(end, at->second);
      at = spans.erase(at);
    }
    spans.insert(at, {begin, end});
  }
}

GuestRam::WriteLog GuestRam::writeLog(uint64_t base, uint64_t size) {
  auto* arena = const_cast<Arena*>(arenaAt(base, size));
  if (!arena) throw std::invalid_argument("guest RAM: a write log outside the arenas");
  return WriteLog(arena->written.data(), (base - arena->base) / kPageSize);
}

const GuestRam::Arena* GuestRam::arenaAt(uint64_t address, uint64_t size) const {
  for (const Arena& arena : arenas_) {
    if (address >= arena.base && address - arena.base <= arena.size && size <= arena.size - (address - arena.base)) {
      return &arena;
    }
  }
  return nullptr;
}

uint8_t* GuestRam::host(uint64_t address, uint64_t size) const {
  const Arena* arena = arenaAt(address, size);
  return arena ? arena->host + (address - arena->base) : nullptr;
}

bool GuestRam::read(uint64_t address, void* out, size_t size) const {
  const uint8_t* from = host(address, size);
  if (!from) return false;
  if (size) std::memcpy(out, from, size);
  return true;
}

bool GuestRam::write(uint64_t address, const void* data, size_t size) {
  uint8_t* to = written(address, size);
  if (to && size) std::memcpy(to, data, size);
  return to != nullptr;
}

bool GuestRam::fill(uint64_t address, uint8_t value, size_t size) {
  uint8_t* to = written(address, size);
  if (to && size) std::memset(to, value, size);
  return to != nullptr;
}

// The host memory of [address, address + size), its pages marked written.
uint8_t* GuestRam::written(uint64_t address, uint64_t size) {
  auto* arena = const_cast<Arena*>(arenaAt(address, size));
  if (!arena) return nullptr;
  const uint64_t offset = address - arena->base;
  if (size == 0) return arena->host + offset;
  for (uint64_t page = offset / kPageSize; page <= (offset + size - 1) / kPageSize; ++page) {
    arena->written[page / 64] |= uint64_t{1} << (page % 64);
  }
  return arena->host + offset;
}

// Only pages host code wrote can differ from the file: the guest has not run yet. Every
// arena starts empty of private pages.
void GuestRam::snapshot() {
  if (!restorable_) throw std::logic_error("guest RAM: snapshot of RAM made not to be restored");
  for (Arena& arena : arenas_) {
    for (size_t word = 0; word < arena.written.size(); ++word) {
      for (uint64_t bits = arena.written[word]; bits; bits &= bits - 1) {
        const off_t offset = static_cast<off_t>((word * 64 + static_cast<size_t>(std::countr_zero(bits))) * kPageSize);
        if (pwrite(arena.fd, arena.host + offset, kPageSize, offset) != static_cast<ssize_t>(kPageSize)) fail("pwrite");
      }
    }
    drop(arena);
  }
}

void GuestRam::restore() {
  for (Arena& arena : arenas_) {
    if (way_ == Restore::Dropping || !copyBack(arena)) drop(arena);
  }
}

// The file's bytes back into the pages of `arena` that may differ from them; false when
// dropping the arena's pages is the way back.
bool GuestRam::copyBack(Arena& arena) {
  if (!arena.guestWritable.empty() && !copyPrivatePages(arena)) return false;
  for (size_t word = 0; word < arena.written.size(); ++word) {
    for (uint64_t bits = arena.written[word]; bits; bits &= bits - 1) {
      copyPage(arena, word * 64 + static_cast<size_t>(std::countr_zero(bits)));
    }
    arena.written[word] = 0;
  }
  return true;
}

void GuestRam::copyPage(Arena& arena, uint64_t page) {
  std::memcpy(arena.host + page * kPageSize, arena.file + page * kPageSize, kPageSize);
}

void GuestRam::drop(Arena& arena) {
  if (madvise(arena.host, arena.size, MADV_DONTNEED) != 0) fail("madvise");
  arena.written.assign(arena.written.size(), 0);
}

// Copies the file's bytes back into the pages of `arena`'s guest-writable spans that are
// the process's own copies rather than the file's (present or swapped out, and neither the
// file's page nor the shared zero page), as the kernel reports them a batch of runs at a
// time. False when there are more than kMaxCopiedPages of them, or no kernel query (from
// then on every restore drops). The query walks every page table entry of the span it is
// given, so it is given just the spans, not the whole arena.
bool GuestRam::copyPrivatePages(Arena& arena) {
  // The descriptor belongs to the process that opened it: a forked child opens its own.
  if (pagemap_ < 0 || pagemapPid_ != getpid()) {
    if (pagemap_ >= 0) close(pagemap_);
    pagemapPid_ = getpid();
    pagemap_ = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (pagemap_ < 0) {
      way_ = Restore::Dropping;
      return false;
    }
  }
  size_t copied = 0;
  for (const auto& [begin, end] : arena.guestWritable) {
    if (!copyPrivatePages(arena, begin, end, copied)) return false;
  }
  return true;
}

// The same for the offsets [begin, end) of `arena`, `copied` pages copied so far.
bool GuestRam::copyPrivatePages(Arena& arena, uint64_t begin, uint64_t end, size_t& copied) {
  const auto host = reinterpret_cast<uint64_t>(arena.host);
  PageScan scan;
  scan.start = host + begin;
  scan.end = host + end;
  scan.runs = reinterpret_cast<uint64_t>(runs_.data());
  scan.maxRuns = runs_.size();
  scan.inverted = scan.required = kPageIsFile | kPageIsZero;
  scan.anyOf = kPageIsPresent | kPageIsSwapped;
  scan.returned = kPageIsPresent | kPageIsSwapped;
  for (;;) {
    scan.maxPages = kMaxCopiedPages + 1 - copied;
    long runs;
    do {
      runs = ioctl(pagemap_, kPagemapScan, &scan);
    } while (runs < 0 && errno == EINTR);
    if (runs < 0) {
      if (errno != ENOTTY && errno != EINVAL && errno != EOPNOTSUPP) fail("PAGEMAP_SCAN");
      way_ = Restore::Dropping;
      return false;
    }
    for (long i = 0; i < runs; ++i) {
      for (uint64_t page = (runs_[i].start - host) / kPageSize; page < (runs_[i].end - host) / kPageSize; ++page) {
        copyPage(arena, page);
        arena.written[page / 64] &= ~(uint64_t{1} << (page % 64));
        ++copied;
      }
    }
    if (copied > kMaxCopiedPages) return false;
    if (scan.walkEnd >= scan.end) return true;
    // Out of room for runs: on from where the walk stopped.
    if (scan.walkEnd <= scan.start) return false;
    scan.start = scan.walkEnd;
  }
}

}  // namespace emu
