// Host memory behind the guest's RAM. Each arena is a private mapping of an in-memory
// file, handed to Unicorn as the backing of one or more guest regions, so host code reads
// and writes guest RAM directly (no engine call, and no permission toggling when the guest
// may only read the page).
//
// snapshot() makes the arenas' current contents the state to come back to, in the file;
// restore() puts back every page written since. A page written through the private
// mapping becomes the process's own copy, and stays one once the file's bytes are copied
// back into it: the next run's stores to it then cost no page fault. So restore() copies
// back the pages host code wrote (it keeps count), the pages of RAM whose every guest store
// the engine sees and reports (writeLog()), and, in the spans where the guest stores
// unseen, the pages the kernel says are private copies. Past kMaxCopiedPages such pages in an arena,
// or on a kernel that cannot say, restore() drops the arena's pages instead, which the
// kernel refills from the file as they are touched again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace emu {

class GuestRam {
 public:
  static constexpr uint64_t kPageSize = 0x1000;
  // An arena's private pages are copied back at every restore, whether the last run
  // wrote them or an earlier one did: past this many, emptying the arena costs less.
  static constexpr size_t kMaxCopiedPages = 128;

  enum class Restore {
    Copying,   // copy back the pages that differ from the file (falls back to Dropping
               // where the kernel cannot tell which pages are private)
    Dropping,  // drop every page of every arena
  };

  // Restorable RAM is backed by in-memory files (each first write of a page then costs a
  // copy); RAM that is never restored is plain anonymous memory.
  explicit GuestRam(bool restorable, Restore way = Restore::Copying) : restorable_(restorable), way_(way) {}
  ~GuestRam();
  GuestRam(const GuestRam&) = delete;
  GuestRam& operator=(const GuestRam&) = delete;

  // Zero-filled host memory for guest [base, base + size); page-aligned, no overlap.
  void addArena(uint64_t base, uint64_t size);
  // The guest may store into [base, base + size) unseen: restore() asks the kernel there
  // for the pages it wrote. Elsewhere only host code and the engine's own hooks write,
  // which is counted as it goes.
  void guestWritable(uint64_t base, uint64_t size);

  // The pages of RAM whose every guest store goes through a hook: the hook marks each
  // page it writes, and restore() puts back those pages without a scan.
  class WriteLog {
   public:
    // A store of `size` bytes at `offset` from the span's base.
    void mark(uint64_t offset, unsigned size) {
      const uint64_t first = firstPage_ + offset / kPageSize, last = firstPage_ + (offset + size - 1) / kPageSize;
      bits_[first / 64] |= uint64_t{1} << (first % 64);
      bits_[last / 64] |= uint64_t{1} << (last % 64);
    }

   private:
    friend class GuestRam;
    WriteLog(uint64_t* bits, uint64_t firstPage) : bits_(bits), firstPage_(firstPage) {}
    uint64_t* bits_;
    uint64_t firstPage_;
  };
  // [base, base + size) must lie in one arena. Valid as long as this GuestRam.
  WriteLog writeLog(uint64_t base, uint64_t size);

  // The host address of guest [address, address + size), or nullptr when that span is
  // not all inside one arena.
  uint8_t* host(uint64_t address, uint64_t size) const;

  bool read(uint64_t address, void* out, size_t size) const;
  bool write(uint64_t address, const void* data, size_t size);
  bool fill(uint64_t address, uint8_t value, size_t size);

  void snapshot();
  void restore();
  // How the next restore() goes: Dropping once the kernel has refused the page query.
  Restore way() const { return way_; }

 private:
  struct Arena {
    uint64_t base = 0, size = 0;
    uint8_t* host = nullptr;        // private: what the guest and host code see
    const uint8_t* file = nullptr;  // shared and read-only: the snapshot's bytes
    int fd = -1;
    // The spans [begin, end) of offsets where the guest stores unseen, in order, apart.
    std::vector<std::pair<uint64_t, uint64_t>> guestWritable;
    // A bit a page: written since the last restore by host code or a hook. Its size never
    // changes, so a WriteLog may point into it.
    std::vector<uint64_t> written;
  };
  // A run of private pages, as the kernel reports it.
  struct PageRun {
    uint64_t start, end, categories;
  };
  static constexpr size_t kPageRunsAtOnce = 64;

  const Arena* arenaAt(uint64_t address, uint64_t size) const;
  uint8_t* written(uint64_t address, uint64_t size);
  bool copyBack(Arena& arena);
  static void copyPage(Arena& arena, uint64_t page);
  static void drop(Arena& arena);
  bool copyPrivatePages(Arena& arena);
  bool copyPrivatePages(Arena& arena, uint64_t begin, uint64_t end, size_t& copied);

  bool restorable_;
  Restore way_;
  std::vector<Arena> arenas_;
  int pagemap_ = -1;  // this process's /proc/<pid>/pagemap
  int pagemapPid_ = 0;
  std::array<PageRun, kPageRunsAtOnce> runs_{};
};

}  // namespace emu
