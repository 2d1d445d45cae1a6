#include "emu/engine/GuestMachine.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "GuestHooks.h"
#include "GuestText.h"
#include "emu/base/Text.h"

namespace emu {

namespace {

// Goes bit by bit, so the machine's own flags need not have the values of Unicorn's; no flag at
// all gives 0, which is UC_PROT_NONE.
uint32_t unicornPerms(uint32_t perms) {
  uint32_t prot = 0;
  if (perms & GuestMachine::kRead) prot |= UC_PROT_READ;
  if (perms & GuestMachine::kWrite) prot |= UC_PROT_WRITE;
  if (perms & GuestMachine::kExec) prot |= UC_PROT_EXEC;
  return prot;
}

}  // namespace

uint32_t GuestMachine::Hooks::portIn(uc_engine*, uint32_t port, int size, void* user) {
  auto* self = static_cast<GuestMachine*>(user);
  const uint64_t value = self->machine_->portRead(static_cast<uint16_t>(port), static_cast<unsigned>(size));
  // pollAhead comes after the read because it takes the value the guest is about to receive.
  self->pollAhead(static_cast<uint16_t>(port), static_cast<unsigned>(size), value);
  return static_cast<uint32_t>(value);
}

void GuestMachine::Hooks::portOut(uc_engine*, uint32_t port, int size, uint32_t value, void* user) {
  auto* self = static_cast<GuestMachine*>(user);
  self->machine_->portWrite(static_cast<uint16_t>(port), static_cast<unsigned>(size), value);
}

// A mapped window page stays mapped for the rest of the run; whether a device claims
// the access is asked every time, since the module opens and closes paths as it goes.
uint64_t GuestMachine::Hooks::mmioRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
  auto* page = static_cast<MmioPage*>(user);
  GuestMachine& self = *page->self;
  // A page kept from an earlier run can still be mapped in the engine while dormant. Its first
  // access has to go through mapOnDemand, which asks the resolver and wakes the page; if that
  // fails, the read is refused and gives 0 without a device having seen it.
  if (!page->live && !self.mapOnDemand(UC_MEM_READ_UNMAPPED, page->base + offset)) {
    self.refuse(UC_MEM_READ_UNMAPPED, page->base + offset, static_cast<int>(size));
    return 0;
  }
  const uint64_t value = self.machine_->mmioRead(page->base + offset, size);
  // The device model is asked first and judged afterwards, because claimed looks at the trace
  // entry that this access left behind.
  if (!claimed(self)) self.refuse(UC_MEM_READ_UNMAPPED, page->base + offset, static_cast<int>(size));
  return value;
}

void GuestMachine::Hooks::mmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  auto* page = static_cast<MmioPage*>(user);
  GuestMachine& self = *page->self;
  if (!page->live && !self.mapOnDemand(UC_MEM_WRITE_UNMAPPED, page->base + offset)) {
    self.refuse(UC_MEM_WRITE_UNMAPPED, page->base + offset, static_cast<int>(size));
    return;
  }
  self.machine_->mmioWrite(page->base + offset, size, value);
  if (!claimed(self)) self.refuse(UC_MEM_WRITE_UNMAPPED, page->base + offset, static_cast<int>(size));
}

// Checked RAM reads and writes its host memory once the check lets the access pass.
uint64_t GuestMachine::Hooks::checkedRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
  auto* ram = static_cast<CheckedRam*>(user);
  uint64_t value = 0;
  if (ram->self->checkAccess(ram->base + offset, size, false)) std::memcpy(&value, ram->host + offset, size);
  return value;
}

void GuestMachine::Hooks::checkedWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  auto* ram = static_cast<CheckedRam*>(user);
  if (!ram->self->checkAccess(ram->base + offset, size, true)) return;
  std::memcpy(ram->host + offset, &value, size);
  ram->written.mark(offset, size);  // restore() puts back just the pages the guest wrote here
}

// Looks at the newest trace entry, so it must be called straight after the access it is about. An
// empty trace, or an entry without a device name, counts as unclaimed.
bool GuestMachine::Hooks::claimed(const GuestMachine& self) {
  const auto& trace = self.machine_->trace().all();
  return !trace.empty() && !trace.back().device.empty();
}

void GuestMachine::Hooks::interrupt(uc_engine* uc, uint32_t vector, void* user) {
  auto* self = static_cast<GuestMachine*>(user);
  uint64_t rip = 0;
  uc_reg_read(uc, UC_X86_REG_RIP, &rip);
  if (vector == 3) {
    // A debugger takes the breakpoint and resumes after it; RIP is already past INT3.
    self->machine_->breakpoint(rip - 1);
    if (self->debug_) self->debug_->breakpointInstruction(rip - 1);
    // Returning without a stop lets the guest run on behind the INT3; the other vectors end the
    // run.
    return;
  }
  self->stopWith(StopKind::CpuException, self->lastRip_,
                 std::string("CPU exception ") + std::to_string(vector) + " (" + exceptionName(vector) + ") at " +
                     self->where(self->lastRip_));
}

bool GuestMachine::Hooks::badAccess(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  auto* self = static_cast<GuestMachine*>(user);
  int kind = type;
  // A kept page that does not decode now is as unmapped as before a run first mapped it.
  if (Kept* kept = self->keptAt(address); kept && !kept->live) {
    kind = asUnmapped(type);
    if (!kept->page) kept->tlbProt = kTlbAnyAccess;  // the engine may fill an entry all the same
  }
  if (self->mapOnDemand(kind, address)) {
    // Unicorn goes on with the access it reported: a read after an unmapped access or of a
    // kept page now readable, but a write to a kept page is a write to read-only memory.
    if (type != UC_MEM_WRITE_PROT) return true;
    kind = type;
  }
  self->refuse(kind, address, size);
  return false;
}

void GuestMachine::Hooks::stub(uc_engine* uc, GuestMachine& self, const StubEntry& entry) {
  const int argRegs[4] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
  uint64_t args[4] = {};
  for (int i = 0; i < 4; ++i) uc_reg_read(uc, argRegs[i], &args[i]);
  uint64_t returnAddress = 0, rsp = 0;
  uc_reg_read(uc, UC_X86_REG_RSP, &rsp);
  try {
    returnAddress = self.load<uint64_t>(rsp);
    uint64_t status = entry.handler(args, returnAddress);
    uc_reg_write(uc, UC_X86_REG_RAX, &status);
  } catch (const GuestFault& fault) {
    self.stopWith(StopKind::ServiceFault, fault.address,
                  entry.name + " called from " + self.where(returnAddress) + " with an argument pointing to " +
                      "unmapped guest memory: " + std::string(fault.write ? "write" : "read") + " of " +
                      std::to_string(fault.size) + " bytes at " + hex(fault.address));
  } catch (const std::exception& error) {
    self.stopWith(StopKind::ServiceFault, entry.address,
                  entry.name + " called from " + self.where(returnAddress) + " failed: " + error.what());
  }
}

void GuestMachine::Hooks::rdmsr(uc_engine* uc, GuestMachine& self, uint64_t address) {
  uint64_t rcx = 0;
  uc_reg_read(uc, UC_X86_REG_RCX, &rcx);
  const uint64_t value = self.machine_->readMsr(static_cast<uint32_t>(rcx));
  // RDMSR returns its result in EDX:EAX: 0x123456789 gives 0x23456789 in RAX and 1 in RDX. Writing
  // the full 64-bit registers clears their upper halves, as the instruction does. RIP moves past
  // the two opcode bytes so that the engine does not execute them itself.
  const uint64_t low = value & 0xFFFFFFFFu, high = value >> 32, next = address + kRdmsrLength;
  uc_reg_write(uc, UC_X86_REG_RAX, &low);
  uc_reg_write(uc, UC_X86_REG_RDX, &high);
  uc_reg_write(uc, UC_X86_REG_RIP, &next);
}

GuestMachine::GuestMachine(bool restorable, GuestRam::Restore way) : ram_(restorable, way) {
  check(uc_open(UC_ARCH_X86, UC_MODE_64, &uc_), "uc_open");
  // A run stops at its return address by the hooks, not by Unicorn's exit address: Unicorn
  // translates the block there as one that stops and drops it again after every run (with
  // any block of no instructions on its page), so each run would translate it anew. With
  // exits enabled and none set, the `until` of uc_emu_start is ignored and nothing is dropped.
  check(uc_ctl_exits_enable(uc_), "exits");
  uc_hook hook;
  check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Hooks::block), this, 1, 0), "block hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&Hooks::portIn), this, 1, 0, UC_X86_INS_IN),
        "IN hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&Hooks::portOut), this, 1, 0, UC_X86_INS_OUT),
        "OUT hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Hooks::interrupt), this, 1, 0), "INTR hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Hooks::badAccess), this, 1, 0),
        "memory guard hook");
}

GuestMachine::~GuestMachine() {
  // The context goes before the engine it was allocated from.
  if (snapshotContext_) uc_context_free(snapshotContext_);
  if (uc_) uc_close(uc_);
}

void GuestMachine::check(int err, const char* what) const {
  if (err != UC_ERR_OK)
    throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(static_cast<uc_err>(err)));
}

// Maps host-backed RAM into the engine and lists it as a region. After a snapshot it first tries
// to wake the same span from an earlier run; a new mapping is put on the kept list as live, so
// that restore can put it to sleep.
void GuestMachine::mapRam(uint64_t base, uint64_t size, uint32_t perms, std::string name, bool smram) {
  uint8_t* host = ram_.host(base, size);
  if (!host) throw std::invalid_argument("guest RAM at " + hex(base) + " has no host memory behind it");
  if (perms & kWrite) ram_.guestWritable(base, size);
  // Past the snapshot a mapping belongs to one run, and is kept for the next.
  if (!snapshotContext_ || !mapKeptRam(base, size, unicornPerms(perms))) {
    check(uc_mem_map_ptr(uc_, base, size, unicornPerms(perms), host), "map RAM");
    if (snapshotContext_) kept_.push_back({base, size, nullptr, unicornPerms(perms), true});
  }
  // Listed even when the mapping was reused, because restore cuts the region list back to its
  // length at the snapshot.
  regions_.push_back({base, size, std::move(name), RegionKind::Ram, smram, (perms & kExec) != 0});
  if (perms & kExec) execSpans_.emplace_back(base, base + size);
}

void GuestMachine::mapChecked(uint64_t base, uint64_t size, std::string name, bool smram) {
  uint8_t* host = ram_.host(base, size);
  if (!host) throw std::invalid_argument("guest RAM at " + hex(base) + " has no host memory behind it");
  checked_.push_back(std::make_unique<CheckedRam>(CheckedRam{this, base, host, ram_.writeLog(base, size)}));
  check(uc_mmio_map(uc_, base, size, &Hooks::checkedRead, checked_.back().get(), &Hooks::checkedWrite,
                    checked_.back().get()),
        "map checked RAM");
  regions_.push_back({base, size, std::move(name), RegionKind::Ram, smram, false});
}

bool GuestMachine::checkAccess(uint64_t address, unsigned size, bool write) {
  if (!accessCheck_ || stopped_) return !stopped_;
  AccessVerdict verdict = accessCheck_(address, size, write);
  if (verdict.action == AccessVerdict::Action::Allow) return true;
  if (counting_ == Counting::Blocks) {
    // Only the block is known here: the call is made again, instruction by instruction,
    // to name the instruction.
    if (verdict.action == AccessVerdict::Action::Note) {
      blockCountLost_ = true;
      uc_emu_stop(uc_);
      return true;
    }
    stopWith(verdict.kind, address, verdict.what);
    return false;
  }
  GuardViolation found{address,
                       size,
                       write ? "write" : "read",
                       lastRip_,
                       where(lastRip_),
                       verdict.what + " by the instruction at " + where(lastRip_)};
  if (verdict.action == AccessVerdict::Action::Note) {
    const bool seen = std::any_of(findings_.begin(), findings_.end(), [&](const GuardViolation& f) {
      return f.rip == lastRip_ && f.direction == found.direction;
    });
    if (!seen && findings_.size() < kFindingsKept) findings_.push_back(std::move(found));
    return true;
  }
  violations_.push_back(found);
  stopWith(verdict.kind, address, found.what);
  return false;
}

std::string GuestMachine::regionName(uint64_t address) const {
  if (const Span* span = spanAt(address)) return span->name;
  if (const Region* region = regionAt(address)) return region->name;
  return "unmapped";
}

// Maps nothing. The entry in the region list is what lets classifyAccess report a fault at these
// addresses as a stack overflow instead of a plain unmapped access.
void GuestMachine::addGuardPage(uint64_t base, uint64_t size, std::string name) {
  regions_.push_back({base, size, std::move(name), RegionKind::Guard, true});
}

void GuestMachine::nameSpan(uint64_t base, uint64_t size, std::string name, bool code) {
  spans_.push_back({base, size, std::move(name), code});
}

// Writes a one-byte RET for the guest to execute after the handler, so the address must already
// have RAM behind it or write throws GuestFault. The list stays sorted for the binary search in
// stubAt; a second stub at the same address is inserted before the first and is the one found.
void GuestMachine::addStub(uint64_t address, std::string name, StubHandler handler) {
  const uint8_t ret = 0xC3;
  write(address, &ret, 1);
  nameSpan(address, 1, name, false);
  auto at = std::lower_bound(stubs_.begin(), stubs_.end(), address,
                             [](const StubEntry& entry, uint64_t a) { return entry.address < a; });
  stubs_.insert(at, StubEntry{address, std::move(name), std::move(handler)});
  stubFirst_ = std::min(stubFirst_, address);
  stubLast_ = std::max(stubLast_, address);
}

void GuestMachine::interceptRdmsr(uint64_t address) {
  // Kept in ascending order, with the lowest and highest site tracked beside it.
  rdmsrSites_.insert(std::lower_bound(rdmsrSites_.begin(), rdmsrSites_.end(), address), address);
  rdmsrFirst_ = std::min(rdmsrFirst_, address);
  rdmsrLast_ = std::max(rdmsrLast_, address);
}

const GuestMachine::StubEntry* GuestMachine::stubAt(uint64_t address) const {
  auto at = std::lower_bound(stubs_.begin(), stubs_.end(), address,
                             [](const StubEntry& entry, uint64_t a) { return entry.address < a; });
  return at != stubs_.end() && at->address == address ? &*at : nullptr;
}

// Only data accesses map a window; code never runs from one.
bool GuestMachine::mapOnDemand(int type, uint64_t address) {
  if (!resolver_ || (type != UC_MEM_READ_UNMAPPED && type != UC_MEM_WRITE_UNMAPPED)) return false;
  const std::optional<Window> window = resolver_(address);
  // Subtracting the base, once the address is known not to lie below it, avoids the overflow that
  // base + size could have at the top of the address space.
  if (!window || address < window->base || address - window->base >= window->size) return false;
  // Maps the one page around the address, not the whole window: with 4 KiB pages, 0x12345 gives
  // 0x12000. Further pages of the window follow when they are touched.
  const uint64_t page = address & ~(GuestRam::kPageSize - 1);
  const RegionKind kind = window->mmio ? RegionKind::Mmio : RegionKind::Ram;
  // A kept page is still mapped in the engine, and mapping over it would fail, so it is woken
  // instead.
  if (Kept* kept = keptAt(page)) {
    if (!wake(*kept, *window)) return false;
    regions_.push_back({page, GuestRam::kPageSize, window->name, kind, false});
    return true;
  }
  if (window->mmio) {
    // Unicorn holds the raw pointer as the hooks' user data, so each page is allocated on its own
    // and stays put when the vector grows.
    mmio_.push_back(std::make_unique<MmioPage>(MmioPage{this, page}));
    if (uc_mmio_map(uc_, page, GuestRam::kPageSize, &Hooks::mmioRead, mmio_.back().get(), &Hooks::mmioWrite,
                    mmio_.back().get()) != UC_ERR_OK) {
      mmio_.pop_back();
      return false;
    }
  } else {
    uint8_t* host = ram_.host(page, GuestRam::kPageSize);
    // Window RAM is mapped read-only, so a later write to it comes back to the memory guard as
    // WRITE_PROT.
    if (!host || uc_mem_map_ptr(uc_, page, GuestRam::kPageSize, UC_PROT_READ, host) != UC_ERR_OK) return false;
  }
  // Before the first snapshot a mapped page is part of the base state and is not put to sleep
  // between runs.
  if (snapshotContext_) {
    kept_.push_back({page, GuestRam::kPageSize, window->mmio ? mmio_.back().get() : nullptr, UC_PROT_READ, true});
  }
  regions_.push_back({page, GuestRam::kPageSize, window->name, kind, false});
  return true;
}

void GuestMachine::snapshot() {
  ram_.snapshot();
  // Code rewritten up to now is part of the snapshot, so restore has nothing to undo for it.
  rewrittenCode_.clear();
  snapshotRegions_ = regions_.size();
  // Allocated once and reused by later snapshots. Elsewhere a non-null context also serves as the
  // sign that a snapshot has been taken.
  if (!snapshotContext_) check(uc_context_alloc(uc_, &snapshotContext_), "context alloc");
  check(uc_context_save(uc_, snapshotContext_), "context save");
}

void GuestMachine::restore() {
  if (!snapshotContext_) throw std::logic_error("GuestMachine::restore without a snapshot");
  putKeptToSleep();
  regions_.resize(snapshotRegions_);
  std::erase_if(execSpans_, [this](const auto& span) { return !regionAt(span.first); });
  ram_.restore();
  if (!rewrittenCode_.empty()) blockCounts_.assign(blockCounts_.size(), BlockCount{});
  for (const auto& [begin, end] : rewrittenCode_) check(uc_ctl_remove_cache(uc_, begin, end), "drop translations");
  rewrittenCode_.clear();
  check(uc_context_restore(uc_, snapshotContext_), "context restore");
  violations_.clear();
  findings_.clear();
  instructions_ = 0;
  lastRip_ = 0;
}

// The first match wins, so where regions overlap the one added earlier is reported.
const Region* GuestMachine::regionAt(uint64_t address) const {
  for (const auto& region : regions_) {
    if (address >= region.base && address - region.base < region.size) return &region;
  }
  return nullptr;
}

const GuestMachine::Span* GuestMachine::spanAt(uint64_t address) const {
  for (const auto& span : spans_) {
    if (address >= span.base && address - span.base < span.size) return &span;
  }
  return nullptr;
}

std::string GuestMachine::where(uint64_t address) const { return whereWithLine(address, address); }

// The line of a call is the line of its last byte: a return address may begin the next line.
std::string GuestMachine::calledFrom(uint64_t returnAddress) const {
  return whereWithLine(returnAddress, returnAddress ? returnAddress - 1 : 0);
}

std::string GuestMachine::whereWithLine(uint64_t address, uint64_t lineAddress) const {
  const std::string text = named(address);
  const std::string source = sourceLines_ ? sourceLines_(lineAddress) : std::string();
  return source.empty() ? text : text + " at " + source;
}

std::string GuestMachine::named(uint64_t address) const {
  std::string text = hex(address);
  std::string symbol = symbolizer_ ? symbolizer_(address) : std::string();
  if (symbol.empty()) {
    if (const Span* span = spanAt(address))
      symbol = span->name;
    else if (const Region* region = regionAt(address))
      symbol = region->name;
  }
  if (!symbol.empty()) text += " (" + symbol + ")";
  return text;
}

void GuestMachine::refuse(int type, uint64_t address, int size) {
  if (stopped_) return;
  violations_.push_back({address, static_cast<unsigned>(size), accessVerb(type), lastRip_, where(lastRip_), {}});
  Stop stop = classifyAccess(type, address, size);
  stopWith(stop.kind, address, stop.message);
}

Stop GuestMachine::classifyAccess(int type, uint64_t address, int size) const {
  const std::string access = std::string(accessVerb(type)) + " of " + std::to_string(size) +
                             (size == 1 ? " byte" : " bytes") + " at " + hex(address);
  const std::string by = " by the instruction at " + where(lastRip_);
  const Region* region = regionAt(address);
  if (region && region->kind == RegionKind::Guard) {
    return {StopKind::StackOverflow, lastRip_, address, "stack overflow into the guard page (" + access + ")" + by};
  }
  switch (type) {
    case UC_MEM_WRITE_PROT: {
      const Span* span = spanAt(address);
      if (span && span->code) {
        return {StopKind::CodeWrite, lastRip_, address,
                "write into the image's code " + where(address) + ", " + access + by};
      }
      if (region && region->smram) {
        return {StopKind::ReadOnlyWrite, lastRip_, address,
                "write into read-only image memory " + where(address) + ", " + access + by};
      }
      return {StopKind::WriteOutsideSmram, lastRip_, address,
              "write outside SMRAM and the device windows, into " + (region ? region->name : std::string("memory")) +
                  " (read-only for the module), " + access + by};
    }
    case UC_MEM_FETCH_PROT:
      return {StopKind::FetchProtected, lastRip_, address, "execution of non-code memory " + where(address) + by};
    case UC_MEM_READ_PROT:
      return {StopKind::FetchProtected, lastRip_, address, "read of unreadable memory, " + access + by};
    default:
      if (region && region->kind == RegionKind::Mmio) {
        return {StopKind::UnmappedAccess, lastRip_, address,
                access + " in the " + region->name + ", where no device decodes now" + by};
      }
      return {StopKind::UnmappedAccess, lastRip_, address,
              "unmapped " + access +
                  (type == UC_MEM_FETCH_UNMAPPED ? " reached from the instruction at " + where(lastRip_) : by) +
                  (address < 0x1000 ? " (a null pointer)" : "")};
  }
}

void GuestMachine::stopWith(StopKind kind, uint64_t address, std::string message) {
  if (stopped_) return;  // the first stop is the cause; later ones are its echo
  stopped_ = true;
  stop_ = {kind, lastRip_, address, std::move(message)};
  // The debugger is told after stop_ is filled in and before the engine is asked to halt, so it
  // can look at the complete stop.
  if (debug_) debug_->stopping(stop_);
  uc_emu_stop(uc_);
}

// A range that RAM cannot serve throws GuestFault; inside a stub handler that becomes a
// ServiceFault stop naming the address.
void GuestMachine::read(uint64_t address, void* out, size_t size) const {
  if (!ram_.read(address, out, size)) throw GuestFault{address, size, false};
}

void GuestMachine::write(uint64_t address, const void* data, size_t size) {
  if (!ram_.write(address, data, size)) throw GuestFault{address, size, true};
  // Most writes are the SMM core's tables, nowhere near code: a look at the few code
  // regions, not at every region.
  for (const auto& [base, end] : execSpans_) {
    // Overlap of two half-open ranges. With code at 0x1000 to 0x2000, four bytes at 0xFFE reach
    // 0x1002 and count, while four at 0xFFC end at 0x1000 and do not. A write of size 0 is left
    // out.
    if (size && address < end && base < address + size) {
      check(uc_ctl_remove_cache(uc_, address, address + size), "drop translations");
      blockCounts_.assign(blockCounts_.size(), BlockCount{});
      // Remembered so that restore can drop translations made from these new bytes once the old
      // ones are back.
      if (snapshotContext_) rewrittenCode_.emplace_back(address, address + size);
    }
  }
}

void GuestMachine::fill(uint64_t address, uint8_t value, size_t size) {
  if (!ram_.fill(address, value, size)) throw GuestFault{address, size, true};
}

}  // namespace emu

// LeakSanitizer's suppressions for the sanitized build, picked up by name from any program
// that holds an engine. Unicorn 2.1.1 loses the array of its unmapped regions that its
// engine set-up (uc_init_engine) makes: 32 bytes per engine, none of them ours. Unicorn is
// built without frame pointers, so the report's stack ends in its bundled glib's
// g_array_new, which nothing but Unicorn calls in these programs.
extern "C" const char* __lsan_default_suppressions() { return "leak:g_array_new\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
