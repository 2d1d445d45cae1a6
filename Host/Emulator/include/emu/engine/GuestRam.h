// Host memory behind the guest's RAM. Each arena is a private mapping of an in-memory
// file, handed to Unicorn as the backing of one or more guest regions, so host code reads
// and writes guest RAM directly (no engine call, and no permission toggling when the guest
// may only read the page).
//
// snapshot() makes the arenas' current contents the state to come back to; restore()
// drops every page written since, which the kernel then refills from the file on the next
// touch: a restore costs in proportion to the pages a run dirtied, not to the RAM mapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace emu {

class GuestRam {
 public:
  static constexpr uint64_t kPageSize = 0x1000;

  // Restorable RAM is backed by in-memory files (each first write of a page then costs a
  // copy); RAM that is never restored is plain anonymous memory.
  explicit GuestRam(bool restorable) : restorable_(restorable) {}
  ~GuestRam();
  GuestRam(const GuestRam&) = delete;
  GuestRam& operator=(const GuestRam&) = delete;

  // Zero-filled host memory for guest [base, base + size); page-aligned, no overlap.
  void addArena(uint64_t base, uint64_t size);

  // The host address of guest [address, address + size), or nullptr when that span is
  // not all inside one arena.
  uint8_t* host(uint64_t address, uint64_t size) const;

  bool read(uint64_t address, void* out, size_t size) const;
  bool write(uint64_t address, const void* data, size_t size);
  bool fill(uint64_t address, uint8_t value, size_t size);

  void snapshot();
  void restore();

 private:
  struct Arena {
    uint64_t base = 0, size = 0;
    uint8_t* host = nullptr;
    int fd = -1;
    std::vector<bool> written;  // pages host code wrote since the last snapshot
  };
  const Arena* arenaAt(uint64_t address, uint64_t size) const;
  uint8_t* written(uint64_t address, uint64_t size);

  bool restorable_;
  std::vector<Arena> arenas_;
};

}  // namespace emu
