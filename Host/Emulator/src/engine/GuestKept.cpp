// The mappings a run made past the snapshot, kept mapped for the runs after it. A kept
// mapping is live while the run that mapped it (or a later one that maps the same span or
// finds it decoding) goes on, and dormant otherwise: RAM then has no access at all, so
// every touch comes to the memory guard, which treats it as the unmapped access it would
// have been; an MMIO page's hooks ask the resolver before any device sees the access.
#include <unicorn/unicorn.h>

#include <array>
#include <memory>

#include "GuestHooks.h"
#include "emu/base/Text.h"

namespace emu {

namespace {

// mov rax, cr4; xor rax, PGE; mov cr4, rax; xor rax, PGE; mov cr4, rax; hlt
constexpr std::array<uint8_t, 22> kFlushTlbCode = {0x0F, 0x20, 0xE0, 0x48, 0x35, 0x80, 0x00, 0x00, 0x00, 0x0F, 0x22,
                                                   0xE0, 0x48, 0x35, 0x80, 0x00, 0x00, 0x00, 0x0F, 0x22, 0xE0, 0xF4};
// The HLT ends the run (the engine's exit addresses are on and none is set, so the stop
// address uc_emu_start is given means nothing; the constructor says why).
static_assert(kFlushTlbCode.size() <= GuestMachine::kEngineCodeSize);

constexpr size_t kMaxKept = 64;

// From 2.1 the TLB can be emptied by a call of its own, and a stale entry matters only once
// the guest runs again.
constexpr bool kFlushBeforeRun = UC_API_MAJOR > 2 || (UC_API_MAJOR == 2 && UC_API_MINOR >= 1);

}  // namespace

GuestMachine::Kept* GuestMachine::keptAt(uint64_t address) {
  for (Kept& kept : kept_) {
    if (address >= kept.base && address - kept.base < kept.size) return &kept;
  }
  return nullptr;
}

// The span mapped again with `prot`: true when it was kept, as it is, from an earlier run.
// Dormant kept mappings in the way of a span of another shape go.
bool GuestMachine::mapKeptRam(uint64_t base, uint64_t size, uint32_t prot) {
  for (Kept& kept : kept_) {
    if (kept.base == base && kept.size == size && !kept.page && !kept.live) {
      check(uc_mem_protect(uc_, base, size, prot), "protect kept RAM");
      kept.prot = prot;
      kept.live = true;
      return true;
    }
  }
  dropKept(base, size);
  return false;
}

// A dormant kept page that decodes again as `window` says.
bool GuestMachine::wake(Kept& kept, const Window& window) {
  if (kept.live) return false;  // mapped in this run already: the access was refused on its merits
  if (window.mmio != (kept.page != nullptr) || kept.size != GuestRam::kPageSize) {
    // What decodes here is not what was kept: an MMIO page cannot be unmapped from inside
    // its own hook, so say so rather than guess (the loader's windows never change kind).
    stopWith(StopKind::EngineError, kept.base,
             "the page at " + hex(kept.base) + " was kept from an earlier run as " + (kept.page ? "MMIO" : "RAM") +
                 " and now decodes as " + (window.mmio ? "MMIO" : "RAM"));
    return false;
  }
  if (kept.page)
    kept.page->live = true;
  else
    check(uc_mem_protect(uc_, kept.base, kept.size, kept.prot), "protect kept RAM");
  kept.live = true;
  return true;
}

// Between runs, on the host's side of the engine: nothing is in flight.
void GuestMachine::dropKept(uint64_t base, uint64_t size) {
  for (size_t i = kept_.size(); i-- > 0;) {
    const Kept& kept = kept_[i];
    if (kept.live || kept.base >= base + size || base >= kept.base + kept.size) continue;
    check(uc_mem_unmap(uc_, kept.base, kept.size), "unmap kept memory");
    if (kept.page) {
      std::erase_if(mmio_, [&](const std::unique_ptr<MmioPage>& page) { return page.get() == kept.page; });
    }
    kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void GuestMachine::putKeptToSleep() {
  const Kept* ram = nullptr;
  for (Kept& kept : kept_) {
    if (!kept.live) continue;
    if (kept.page) {
      kept.page->live = false;
    } else {
      check(uc_mem_protect(uc_, kept.base, kept.size, UC_PROT_NONE), "protect kept RAM");
      if (kept.tlbProt != kTlbAnyAccess) kept.tlbProt = kept.prot;
      ram = &kept;
    }
    kept.live = false;
  }
  // From 2.1 the flush waits for the next run (flushStaleTlb): most loads map the same
  // spans again before they start, and their entries are then as good as new.
  if (!kFlushBeforeRun && ram) flushTlb(*ram);
  // Boards that put their windows somewhere new each run (a fuzzer's) would keep adding
  // pages to the map, and every one makes the engine's map and this list longer: past a
  // bound, the next run starts from the snapshot's map again.
  if (kept_.size() > kMaxKept) dropKept(0, ~uint64_t{0});
}

// The engine checks a page's protection when it fills its TLB, and this Unicorn's
// uc_mem_protect does not empty the TLB: the last run's entries would still reach the
// pages just put to sleep. Nor has it a call for that alone (its "flush TLB" control drops
// every translation and leaves the TLB), and writing CR4 from the host only stores the
// value. The guest's own MOV to CR4 does what hardware does when CR4.PGE changes: the
// engine's code toggles PGE twice, which empties the TLB and leaves CR4 as it was. Without
// room for that code, making a page writable and then not again changes the memory map's
// read-only flags, on which the engine empties its TLB too, at two rebuilds of the map.
void GuestMachine::flushTlb(const Kept& dormant) {
#if UC_API_MAJOR > 2 || (UC_API_MAJOR == 2 && UC_API_MINOR >= 1)
  // From 2.1 the control empties the TLB and drops no translation.
  (void)dormant;
  check(uc_ctl_flush_tlb(uc_), "flush the TLB");
  return;
#endif
  if (!engineCode_) {
    check(uc_mem_protect(uc_, dormant.base, dormant.size, UC_PROT_WRITE), "protect kept RAM");
    check(uc_mem_protect(uc_, dormant.base, dormant.size, UC_PROT_NONE), "protect kept RAM");
    return;
  }
  runningEngineCode_ = true;
  const uc_err err = uc_emu_start(uc_, engineCode_, 0, 0, 0);
  runningEngineCode_ = false;
  check(err, "flush the TLB");
}

// Before a run, from 2.1: the TLB is emptied only when it may hold an entry for a kept RAM
// page that now allows less than the entry (asleep, or woken with other permissions).
// 2.1 also fills an entry for an access its protection refused, which the next run would
// read through without a fault: a page the guest touched asleep counts as any access.
void GuestMachine::flushStaleTlb() {
  if (!kFlushBeforeRun) return;
  bool stale = false;
  for (const Kept& kept : kept_) {
    if (!kept.page && kept.tlbProt != kNoTlbEntry && (!kept.live || kept.prot != kept.tlbProt)) stale = true;
  }
  if (!stale) return;
  flushTlb(kept_.front());
  for (Kept& kept : kept_) kept.tlbProt = kNoTlbEntry;
}

void GuestMachine::setEngineCode(uint64_t address) {
  write(address, kFlushTlbCode.data(), kFlushTlbCode.size());
  nameSpan(address, kEngineCodeSize, "the engine's own code", true);
  engineCode_ = address;
}

int GuestMachine::asUnmapped(int type) {
  switch (type) {
    case UC_MEM_READ_PROT:
      return UC_MEM_READ_UNMAPPED;
    case UC_MEM_WRITE_PROT:
      return UC_MEM_WRITE_UNMAPPED;
    case UC_MEM_FETCH_PROT:
      return UC_MEM_FETCH_UNMAPPED;
    default:
      return type;
  }
}

}  // namespace emu
