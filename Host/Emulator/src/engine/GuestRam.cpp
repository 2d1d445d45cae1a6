#include "emu/engine/GuestRam.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace emu {

namespace {

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string("guest RAM: ") + what + ": " + std::strerror(errno));
}

}  // namespace

GuestRam::~GuestRam() {
  for (const Arena& arena : arenas_) {
    munmap(arena.host, arena.size);
    if (arena.fd >= 0) close(arena.fd);
  }
}

void GuestRam::addArena(uint64_t base, uint64_t size) {
  if (size == 0 || base % kPageSize || size % kPageSize) throw std::invalid_argument("guest RAM: arena not page-aligned");
  for (const Arena& other : arenas_) {
    if (base < other.base + other.size && other.base < base + size) throw std::invalid_argument("guest RAM: arenas overlap");
  }
  Arena arena;
  arena.base = base;
  arena.size = size;
  void* host = nullptr;
  if (restorable_) {
    arena.fd = memfd_create("orvalisk-guest-ram", MFD_CLOEXEC);
    if (arena.fd < 0) fail("memfd_create");
    if (ftruncate(arena.fd, static_cast<off_t>(size)) != 0) {
      close(arena.fd);
      fail("ftruncate");
    }
    host = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, arena.fd, 0);
  } else {
    host = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  if (host == MAP_FAILED) {
    if (arena.fd >= 0) close(arena.fd);
    fail("mmap");
  }
  arena.host = static_cast<uint8_t*>(host);
  arena.written.assign(size / kPageSize, false);
  arenas_.push_back(std::move(arena));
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
  for (uint64_t page = offset / kPageSize; page <= (offset + size - 1) / kPageSize; ++page) arena->written[page] = true;
  return arena->host + offset;
}

// Only pages host code wrote can differ from the file: the guest has not run yet.
void GuestRam::snapshot() {
  if (!restorable_) throw std::logic_error("guest RAM: snapshot of RAM made not to be restored");
  for (Arena& arena : arenas_) {
    for (size_t page = 0; page < arena.written.size(); ++page) {
      if (!arena.written[page]) continue;
      const off_t offset = static_cast<off_t>(page * kPageSize);
      if (pwrite(arena.fd, arena.host + offset, kPageSize, offset) != static_cast<ssize_t>(kPageSize)) fail("pwrite");
      arena.written[page] = false;
    }
  }
  restore();
}

void GuestRam::restore() {
  for (Arena& arena : arenas_) {
    if (madvise(arena.host, arena.size, MADV_DONTNEED) != 0) fail("madvise");
    arena.written.assign(arena.written.size(), false);
  }
}

}  // namespace emu
