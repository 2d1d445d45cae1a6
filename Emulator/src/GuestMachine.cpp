/*
 * Runs guest x64 code in a Unicorn engine and explains why each run ended. The owner first maps
 * memory, windows and guard pages and adds names, stubs and RDMSR intercepts, then starts the
 * guest with `call`. While the guest runs, the engine's hooks pass ports, MMIO, MSRs and
 * breakpoints to `machine_`, and calls to stub addresses to host handlers. Hooks that must end the
 * run go through `stopWith`, which keeps the first reason for `call` to return. The code hook
 * shares `lastRip_` with the others, so their messages can name the instruction under way.
 */
#include "emu/GuestMachine.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <stdexcept>

namespace emu {

namespace {

constexpr uint8_t kRdmsrLength = 2;  // 0F 32

// The longest result is "0x", 16 digits and the terminator, 19 bytes, so 24 cannot truncate.
std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

const char* accessVerb(int type) {
  switch (type) {
    case UC_MEM_READ_UNMAPPED:
    case UC_MEM_READ_PROT:
      return "read";
    case UC_MEM_WRITE_UNMAPPED:
    case UC_MEM_WRITE_PROT:
      return "write";
    // Of the invalid accesses Unicorn reports, the two fetch kinds, unmapped and protected, are
    // left for here.
    default:
      return "instruction fetch";
  }
}

const char* exceptionName(uint32_t vector) {
  switch (vector) {
    case 0: return "#DE divide error";
    case 1: return "#DB debug";
    case 6: return "#UD invalid opcode";
    case 13: return "#GP general protection";
    case 14: return "#PF page fault";
    // Software interrupts land here too, as INT n reaches the same hook with its own vector.
    default: return "interrupt";
  }
}

}  // namespace

const char* stopKindName(StopKind kind) {
  switch (kind) {
    case StopKind::Returned: return "returned";
    case StopKind::UnmappedAccess: return "unmapped-access";
    case StopKind::StackOverflow: return "stack-overflow";
    case StopKind::CodeWrite: return "code-write";
    case StopKind::ReadOnlyWrite: return "read-only-write";
    case StopKind::WriteOutsideSmram: return "write-outside-smram";
    case StopKind::FetchProtected: return "fetch-protected";
    case StopKind::Budget: return "hang";
    case StopKind::CpuException: return "cpu-exception";
    case StopKind::ServiceFault: return "service-fault";
    case StopKind::Halted: return "halted";
    case StopKind::EngineError: return "engine-error";
  }
  // Reached only by a value that is none of the enumerators; with no default case, a compiler can
  // warn when a new kind lacks a name.
  return "?";
}

// Unicorn calls plain functions; each finds its GuestMachine through the user pointer.
//
// Every instruction goes through `code`: it keeps the exact address of the instruction
// under way, which is what a guard message must name (inside a memory hook Unicorn's RIP
// is the start of the translation block), and an exact count for the budget. A block hook
// is no cheaper here: the loops that run the longest are polls of one or two instructions
// per block.
struct GuestMachine::Hooks {
  static void code(uc_engine*, uint64_t address, uint32_t, void* user) {
    auto* self = static_cast<GuestMachine*>(user);
    self->lastRip_ = address;
    // With a budget of 3, the fourth instruction makes the count 4, is refused, and the count goes
    // back to 3. Nothing in `call` resets the count, so a later call carries on from the earlier
    // total.
    if (++self->instructions_ > self->budget_) {
      --self->instructions_;  // the instruction at `address` does not run
      self->stopWith(StopKind::Budget, address,
                     "instruction budget of " + std::to_string(self->budget_) + " exhausted at " + self->where(address) +
                         ": the module never got back (a hang, e.g. polling a device that never answers)");
    }
  }

  static uint32_t portIn(uc_engine*, uint32_t port, int size, void* user) {
    auto* self = static_cast<GuestMachine*>(user);
    return static_cast<uint32_t>(self->machine_.portRead(static_cast<uint16_t>(port), static_cast<unsigned>(size)));
  }

  static void portOut(uc_engine*, uint32_t port, int size, uint32_t value, void* user) {
    auto* self = static_cast<GuestMachine*>(user);
    self->machine_.portWrite(static_cast<uint16_t>(port), static_cast<unsigned>(size), value);
  }

  static uint64_t mmioRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
    auto* window = static_cast<MmioWindow*>(user);
    // Unicorn passes an offset into the window, while the machine wants a guest address: offset
    // 0x10 in a window at 0x80000000 becomes 0x80000010.
    return window->self->machine_.mmioRead(window->base + offset, size);
  }

  static void mmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto* window = static_cast<MmioWindow*>(user);
    window->self->machine_.mmioWrite(window->base + offset, size, value);
  }

  static void interrupt(uc_engine* uc, uint32_t vector, void* user) {
    auto* self = static_cast<GuestMachine*>(user);
    uint64_t rip = 0;
    uc_reg_read(uc, UC_X86_REG_RIP, &rip);
    if (vector == 3) {
      // A debugger takes the breakpoint and resumes after it; RIP is already past INT3.
      self->machine_.breakpoint(rip - 1);
      // Returning without a stop lets the guest go on after the breakpoint; other vectors end the
      // run, since no guest handler is invoked for them here.
      return;
    }
    self->stopWith(StopKind::CpuException, self->lastRip_,
                   std::string("CPU exception ") + std::to_string(vector) + " (" + exceptionName(vector) + ") at " +
                       self->where(self->lastRip_));
  }

  static bool badAccess(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
    auto* self = static_cast<GuestMachine*>(user);
    Stop stop = self->classifyAccess(type, address, size);
    self->stopWith(stop.kind, address, stop.message);
    // False tells Unicorn the access was not repaired, so `uc_emu_start` also returns an error;
    // `call` looks at `stopped_` first, and the message built here wins over that error.
    return false;
  }

  // Runs just before the RET at the stub's address, so RSP still points to the caller's return
  // address and the first four arguments are still in the registers of the Microsoft x64
  // convention. The handler does the service's work on the host, its result goes into RAX, and the
  // RET then takes the guest back.
  static void stub(uc_engine* uc, uint64_t, uint32_t, void* user) {
    auto* entry = static_cast<StubEntry*>(user);
    GuestMachine* self = entry->self;
    const int argRegs[4] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
    uint64_t args[4] = {};
    for (int i = 0; i < 4; ++i) uc_reg_read(uc, argRegs[i], &args[i]);
    uint64_t returnAddress = 0, rsp = 0;
    uc_reg_read(uc, UC_X86_REG_RSP, &rsp);
    // Exceptions have to end here: they must not unwind through Unicorn's C frames, so each
    // becomes a service fault that `call` returns.
    try {
      returnAddress = self->load<uint64_t>(rsp);
      uint64_t status = entry->handler(args);
      uc_reg_write(uc, UC_X86_REG_RAX, &status);
    } catch (const GuestFault& fault) {
      self->stopWith(StopKind::ServiceFault, fault.address,
                     entry->name + " called from " + self->where(returnAddress) + " with an argument pointing to " +
                         "unmapped guest memory: " + std::string(fault.write ? "write" : "read") + " of " +
                         std::to_string(fault.size) + " bytes at " + hex(fault.address));
    } catch (const std::exception& error) {
      self->stopWith(StopKind::ServiceFault, entry->address,
                     entry->name + " called from " + self->where(returnAddress) + " failed: " + error.what());
    }
  }

  static void rdmsr(uc_engine* uc, uint64_t address, uint32_t, void* user) {
    auto* self = static_cast<GuestMachine*>(user);
    uint64_t rcx = 0;
    uc_reg_read(uc, UC_X86_REG_RCX, &rcx);
    const uint64_t value = self->machine_.readMsr(static_cast<uint32_t>(rcx));
    // RDMSR returns its value in EDX:EAX and clears the upper halves of both registers:
    // 0x0000000100000002 gives RAX 2 and RDX 1. Moving RIP past the instruction keeps the engine
    // from running its own RDMSR over these results.
    const uint64_t low = value & 0xFFFFFFFFu, high = value >> 32, next = address + kRdmsrLength;
    uc_reg_write(uc, UC_X86_REG_RAX, &low);
    uc_reg_write(uc, UC_X86_REG_RDX, &high);
    uc_reg_write(uc, UC_X86_REG_RIP, &next);
  }
};

GuestMachine::GuestMachine(sim::Machine& machine) : machine_(machine) {
  check(uc_open(UC_ARCH_X86, UC_MODE_64, &uc_), "uc_open");
  uc_hook hook;
  // A range whose begin is above its end, here 1 and 0, makes Unicorn apply the hook to every
  // address.
  check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::code), this, 1, 0), "code hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&Hooks::portIn), this, 1, 0, UC_X86_INS_IN),
        "IN hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&Hooks::portOut), this, 1, 0, UC_X86_INS_OUT),
        "OUT hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Hooks::interrupt), this, 1, 0), "INTR hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Hooks::badAccess), this, 1, 0),
        "memory guard hook");
}

GuestMachine::~GuestMachine() {
  if (uc_) uc_close(uc_);
}

// Turns a failed engine call during setup into an exception that names the step, as in "unicorn:
// map RAM: ..." followed by Unicorn's own text.
void GuestMachine::check(int err, const char* what) const {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(static_cast<uc_err>(err)));
}

// Unicorn takes only a base and size that are multiples of 4 KiB. The region is recorded after the
// mapping succeeds, and its `smram` flag later decides how a forbidden write into it is reported.
void GuestMachine::mapRam(uint64_t base, uint64_t size, uint32_t perms, std::string name, bool smram) {
  uint32_t prot = 0;
  if (perms & kRead) prot |= UC_PROT_READ;
  if (perms & kWrite) prot |= UC_PROT_WRITE;
  if (perms & kExec) prot |= UC_PROT_EXEC;
  check(uc_mem_map(uc_, base, size, prot), "map RAM");
  regions_.push_back({base, size, std::move(name), RegionKind::Ram, smram});
}

// Changes pages that are already mapped, in whole 4 KiB units. The entry in `regions_` keeps its
// name and flags, so messages about the range read as before.
void GuestMachine::protect(uint64_t base, uint64_t size, uint32_t perms) {
  uint32_t prot = 0;
  if (perms & kRead) prot |= UC_PROT_READ;
  if (perms & kWrite) prot |= UC_PROT_WRITE;
  if (perms & kExec) prot |= UC_PROT_EXEC;
  check(uc_mem_protect(uc_, base, size, prot), "protect");
}

void GuestMachine::mapMmio(uint64_t base, uint64_t size, std::string name) {
  // Unicorn keeps the raw pointer for its callbacks, so each window has its own heap object;
  // stored by value, it would move when the vector grows.
  mmio_.push_back(std::make_unique<MmioWindow>(MmioWindow{this, base}));
  check(uc_mmio_map(uc_, base, size, &Hooks::mmioRead, mmio_.back().get(), &Hooks::mmioWrite, mmio_.back().get()),
        "map MMIO window");
  regions_.push_back({base, size, std::move(name), RegionKind::Mmio, false});
}

// Nothing is mapped in the engine: touching the page has to fault, and the record lets
// `classifyAccess` call that a stack overflow instead of an unmapped access.
void GuestMachine::addGuardPage(uint64_t base, uint64_t size, std::string name) {
  regions_.push_back({base, size, std::move(name), RegionKind::Guard, true});
}

// Affects messages and classification only, not access rights; `code` makes a forbidden write into
// the span count as a code write. Where spans overlap, the one added first is found.
void GuestMachine::nameSpan(uint64_t base, uint64_t size, std::string name, bool code) {
  spans_.push_back({base, size, std::move(name), code});
}

// The address must already be mapped, or writing the RET throws GuestFault. The hook covers that
// single byte, so it fires once per call of the service, and the entry is on the heap because
// Unicorn holds its pointer.
void GuestMachine::addStub(uint64_t address, std::string name, StubHandler handler) {
  const uint8_t ret = 0xC3;
  write(address, &ret, 1);
  nameSpan(address, 1, name, false);
  stubs_.push_back(std::make_unique<StubEntry>(StubEntry{this, address, std::move(name), std::move(handler)}));
  uc_hook hook;
  check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::stub), stubs_.back().get(), address,
                    address),
        "stub hook");
}

// The address must be the first byte of an RDMSR: the hook skips two bytes there without looking
// at them.
void GuestMachine::interceptRdmsr(uint64_t address) {
  uc_hook hook;
  check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::rdmsr), this, address, address),
        "RDMSR hook");
}

const Region* GuestMachine::regionAt(uint64_t address) const {
  for (const auto& region : regions_) {
    // Subtracting instead of computing `base + size` keeps a region at the top of the address
    // space working: 0xFFFFFFFFFFFFF000 plus 0x1000 would wrap to 0 and match nothing.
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

// Prefers the symbolizer's answer, then a named span, then the enclosing region, from the most
// exact to the least; with none of them the bare address is returned.
std::string GuestMachine::where(uint64_t address) const {
  std::string text = hex(address);
  std::string symbol = symbolizer_ ? symbolizer_(address) : std::string();
  if (symbol.empty()) {
    if (const Span* span = spanAt(address)) symbol = span->name;
    else if (const Region* region = regionAt(address)) symbol = region->name;
  }
  return symbol.empty() ? text : text + " (" + symbol + ")";
}

Stop GuestMachine::classifyAccess(int type, uint64_t address, int size) const {
  const std::string access = std::string(accessVerb(type)) + " of " + std::to_string(size) + (size == 1 ? " byte" : " bytes") +
                             " at " + hex(address);
  const std::string by = " by the instruction at " + where(lastRip_);
  const Region* region = regionAt(address);
  // Tested before the access type, because a guard page is unmapped and would otherwise be
  // reported as a plain unmapped access.
  if (region && region->kind == RegionKind::Guard) {
    return {StopKind::StackOverflow, lastRip_, address,
            "stack overflow into the guard page (" + access + ")" + by};
  }
  switch (type) {
    // Goes from the narrowest explanation to the widest: code span, other read-only SMRAM, then
    // memory outside SMRAM. A code span may lie within an SMRAM region, so the order matters.
    case UC_MEM_WRITE_PROT: {
      const Span* span = spanAt(address);
      if (span && span->code) {
        return {StopKind::CodeWrite, lastRip_, address, "write into the image's code " + where(address) + ", " + access + by};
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
    // The unmapped kinds end up here. For a fetch, the code hook has not yet seen the target, so
    // `lastRip_` is still the instruction that jumped there. Addresses below 0x1000 are called
    // null pointers because a field reached through one, say at 0x18, faults just above zero.
    default:
      return {StopKind::UnmappedAccess, lastRip_, address,
              "unmapped " + access + (type == UC_MEM_FETCH_UNMAPPED ? " reached from the instruction at " + where(lastRip_) : by) +
                  (address < 0x1000 ? " (a null pointer)" : "")};
  }
}

void GuestMachine::stopWith(StopKind kind, uint64_t address, std::string message) {
  if (stopped_) return;  // the first stop is the cause; later ones are its echo
  stopped_ = true;
  stop_ = {kind, lastRip_, address, std::move(message)};
  uc_emu_stop(uc_);
}

uint64_t GuestMachine::rax() const {
  uint64_t value = 0;
  uc_reg_read(uc_, UC_X86_REG_RAX, &value);
  return value;
}

Stop GuestMachine::call(uint64_t entry, uint64_t arg0, uint64_t arg1, uint64_t stackTop, uint64_t returnAddress,
                        uint64_t budget) {
  budget_ = budget;
  // Without this, a stop left from an earlier call would make `stopWith` ignore the new one and be
  // returned again.
  stopped_ = false;
  // RSP 16-byte aligned at the call, then the call pushes the return address; the 32
  // bytes above it are the callee's shadow space.
  constexpr uint64_t kShadowSpace = 32;
  // A `stackTop` of 0x7F011000 gives 0x7F010FE0 after the shadow space and 0x7F010FD8 after the
  // pushed address, so RSP is 8 modulo 16 on entry, as a compiled callee expects.
  uint64_t rsp = ((stackTop - kShadowSpace) & ~uint64_t{15}) - 8;
  store<uint64_t>(rsp, returnAddress);
  uc_reg_write(uc_, UC_X86_REG_RSP, &rsp);
  uc_reg_write(uc_, UC_X86_REG_RCX, &arg0);
  uc_reg_write(uc_, UC_X86_REG_RDX, &arg1);

  // The return address is also the end address, so the engine halts when the entry point's RET
  // lands there, before executing anything at it. The two zeros set no time or instruction limit;
  // the code hook enforces the budget.
  const uc_err err = uc_emu_start(uc_, entry, returnAddress, 0, 0);
  uint64_t rip = 0;
  uc_reg_read(uc_, UC_X86_REG_RIP, &rip);
  if (stopped_) return stop_;
  if (err != UC_ERR_OK) {
    return {err == UC_ERR_INSN_INVALID ? StopKind::CpuException : StopKind::EngineError, lastRip_, 0,
            std::string(err == UC_ERR_INSN_INVALID ? "invalid instruction" : uc_strerror(err)) + " at " + where(lastRip_)};
  }
  // With no stop and no error, RIP tells a normal return from a halt: an end anywhere but at the
  // return address is taken as HLT.
  if (rip == returnAddress) {
    return {StopKind::Returned, rip, 0, "returned with RAX " + hex(rax())};
  }
  return {StopKind::Halted, lastRip_, 0, "HLT at " + where(lastRip_) + ": the processor halted"};
}

// Host-side access that does not go through the guard hook, so a bad range surfaces as GuestFault
// rather than a stop. The fault carries the start and size of the whole request, not the first
// byte that failed.
void GuestMachine::read(uint64_t address, void* out, size_t size) const {
  if (uc_mem_read(uc_, address, out, size) != UC_ERR_OK) throw GuestFault{address, size, false};
}

void GuestMachine::write(uint64_t address, const void* data, size_t size) {
  if (uc_mem_write(uc_, address, data, size) != UC_ERR_OK) throw GuestFault{address, size, true};
}

}  // namespace emu
