// One x86-64 processor on Unicorn wired to a sim::Machine: port instructions, MMIO
// windows, RDMSR and INT3 go to the simulated machine; service stubs call back into the
// host; every bad access stops the run with a message that says where it happened.
//
// Guest RAM is host memory (GuestRam) mapped once with its final permissions. Device
// windows are not mapped up front: the first touch of an unmapped page asks the resolver
// what decodes there at that moment, and only a window the board decodes gets mapped;
// every access in it must still be claimed by a device. One engine serves many runs:
// snapshot() after set-up, then restore() before each further run puts back RAM and the
// registers as they were and forgets the previous board's windows: the pages a run mapped
// stay mapped for the next but dormant, reachable only once that run's own board decodes
// them (see GuestKept.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "emu/base/StopKind.h"
#include "emu/engine/BlockObserver.h"
#include "emu/engine/DebugHook.h"
#include "emu/engine/GuestRam.h"
#include "sim/Machine.h"
#include "sim/Memory.h"

struct uc_struct;
struct uc_context;

namespace emu {

struct Stop {
  StopKind kind = StopKind::EngineError;
  uint64_t rip = 0;      // the instruction that stopped the run
  uint64_t address = 0;  // the data address, for an access
  std::string message;   // one line, with symbols where the map has them
};

// A guest access the guard refused: outside SMRAM, the memory handed out and the windows
// that decode at that moment, or against the protection of the memory it hit.
struct GuardViolation {
  uint64_t address;
  unsigned size;
  const char* direction;  // "read", "write" or "instruction fetch"
  uint64_t rip;
  std::string where;  // the instruction, with its nearest symbol
  std::string what;   // for a finding of an access check: what it found, with the instruction
};

// What an access check (GuestMachine::mapChecked) makes of one guest access.
struct AccessVerdict {
  enum class Action {
    Allow,
    Note,  // allowed, and kept as a finding
    Stop,  // refused: the run stops
  };
  Action action = Action::Allow;
  StopKind kind = StopKind::EngineError;  // with Stop
  std::string what;                       // the cause, without the instruction
};

enum class RegionKind { Ram, Mmio, Guard };

struct Region {
  uint64_t base, size;
  std::string name;
  RegionKind kind;
  bool smram;         // inside SMRAM: module data may be written there
  bool exec = false;  // the guest may run code from it
};

// Guest memory for host code (the SMM core model, the report): reads and writes RAM
// directly, ignoring guest protection; an address outside RAM throws GuestFault.
struct GuestFault {
  uint64_t address;
  size_t size;
  bool write;
};

class GuestMachine : public sim::Memory {
 public:
  using Symbolizer = std::function<std::string(uint64_t)>;
  // Four register arguments (RCX, RDX, R8, R9) and the call's return address in, RAX out.
  using StubHandler = std::function<uint64_t(const uint64_t (&args)[4], uint64_t returnAddress)>;
  using AccessCheck = std::function<AccessVerdict(uint64_t address, unsigned size, bool write)>;
  static constexpr uint32_t kRead = 1, kWrite = 2, kExec = 4;

  // What decodes at an address the guest touched where nothing is mapped yet.
  struct Window {
    uint64_t base, size;
    std::string name;
    bool mmio;  // a device window; otherwise RAM of an arena, mapped read-only
  };
  using Resolver = std::function<std::optional<Window>(uint64_t address)>;

  // `restorable`: snapshot() and restore() may be used, restoring RAM the `way` given (see GuestRam).
  explicit GuestMachine(bool restorable, GuestRam::Restore way = GuestRam::Restore::Copying);
  ~GuestMachine() override;
  GuestMachine(const GuestMachine&) = delete;
  GuestMachine& operator=(const GuestMachine&) = delete;

  // The board the next run talks to.
  void attach(sim::Machine& machine) { machine_ = &machine; }
  void detach() {
    machine_ = nullptr;
    resolver_ = nullptr;
    accessCheck_ = nullptr;
  }

  void addArena(uint64_t base, uint64_t size) { ram_.addArena(base, size); }
  // [base, base + size) must lie in an arena; mapped now with its final permissions.
  void mapRam(uint64_t base, uint64_t size, uint32_t perms, std::string name, bool smram);
  // RAM whose every guest access is put to the access check first (the engine takes it
  // as a device window, so only accesses here pay for the look): data only, never code.
  void mapChecked(uint64_t base, uint64_t size, std::string name, bool smram);
  // The check for the run (none: every access allowed); cleared by detach().
  void setAccessCheck(AccessCheck check) { accessCheck_ = std::move(check); }
  // Unmapped on purpose: an access there is a stack overflow.
  void addGuardPage(uint64_t base, uint64_t size, std::string name);
  // A named span inside mapped memory (an image section) for messages.
  void nameSpan(uint64_t base, uint64_t size, std::string name, bool code);
  void setResolver(Resolver resolver) { resolver_ = std::move(resolver); }

  // A `ret` byte at `address` (inside mapped executable memory) that calls `handler`.
  void addStub(uint64_t address, std::string name, StubHandler handler);
  // An RDMSR (0F 32) at `address`: answered from the machine's MSRs, then skipped.
  void interceptRdmsr(uint64_t address);
  // kEngineCodeSize bytes of mapped executable memory that no run uses (call before the
  // snapshot): the engine's own code goes there (see GuestKept.cpp).
  static constexpr uint64_t kEngineCodeSize = 32;
  void setEngineCode(uint64_t address);
  void setSymbolizer(Symbolizer symbolizer) { symbolizer_ = std::move(symbolizer); }
  void observeBlocks(BlockObserver* observer) { observer_ = observer; }
  // Whether a polling loop that would read an unchanging register again and again is run
  // ahead to the read that may differ (see GuestPoll.cpp); on unless turned off.
  void runPollsAhead(bool on) { pollsAhead_ = on; }
  // The source line of an address, for where() to add after the symbol ("" for none).
  void setSourceLines(Symbolizer sourceLines) { sourceLines_ = std::move(sourceLines); }

  // The state to come back to (call once, after set-up, before the first run) and the
  // way back to it.
  void snapshot();
  void restore();

  // Calls `entry` with the MS x64 convention: args in RCX/RDX, 32 bytes of shadow space,
  // RSP 16-byte aligned at the call, `returnAddress` pushed. Runs until the return
  // address is reached, a guard stops it, or `budget` instructions have run, watching
  // every instruction: the count and the place of any stop are exact.
  Stop call(uint64_t entry, uint64_t arg0, uint64_t arg1, uint64_t stackTop, uint64_t returnAddress, uint64_t budget);
  // The same call at a fraction of the cost: instructions are counted a translation block
  // at a time, and one at a time only in the block where the budget runs out. Exact for a
  // run that returns or exhausts its budget; any other end (a guard stop, an exception, a
  // failing service) is known only to its block, so this returns nullopt and the caller
  // puts the board back and makes the call() that says exactly where.
  std::optional<Stop> callByBlocks(uint64_t entry, uint64_t arg0, uint64_t arg1, uint64_t stackTop,
                                   uint64_t returnAddress, uint64_t budget);

  // A debugger for the calls made with call() (which counts every instruction); nullptr
  // for none. It sees every instruction and data access, and the stop.
  void setDebugHook(DebugHook* hook);
  // A processor register by Unicorn's id, for a debugger: false when the engine refuses.
  bool readRegister(int id, void* value) const;
  bool writeRegister(int id, const void* value);

  uint64_t instructions() const { return instructions_; }
  // What the engine did for the calls counted by block since it was made (a benchmark
  // gives a bare engine the same work): blocks run, and blocks translated with the
  // instructions in them; and the runs of polling loops counted without running them.
  struct Work {
    uint64_t blocks = 0, translatedBlocks = 0, translatedInstructions = 0;
    uint64_t blocksRunAhead = 0, instructionsRunAhead = 0;
  };
  const Work& work() const { return work_; }
  uint64_t rax() const;
  const std::vector<GuardViolation>& violations() const { return violations_; }
  // What the access check noted and let pass, one per instruction and cause (the first
  // kFindingsKept of them).
  static constexpr size_t kFindingsKept = 64;
  const std::vector<GuardViolation>& findings() const { return findings_; }
  // The name of what lies at an address: a named span (an image section, the stack, the
  // pool), else its region, else "unmapped".
  std::string regionName(uint64_t address) const;
  // "0x7f101234 (Foo+0x12)", then " at Foo (Foo.cpp:42)" with source lines.
  std::string where(uint64_t address) const;
  // The same for the return address of a call, with the source line of the call itself.
  std::string calledFrom(uint64_t returnAddress) const;
  // The address and its name alone, as where() begins: "0x7f100010 (Function+0x10)".
  std::string named(uint64_t address) const;
  // The instruction under way: exact while counting instructions (call()), else the
  // start of its block.
  uint64_t currentInstruction() const { return lastRip_; }

  void read(uint64_t address, void* out, size_t size) const override;
  void write(uint64_t address, const void* data, size_t size) override;
  // `size` bytes of `value` into RAM that holds no code.
  void fill(uint64_t address, uint8_t value, size_t size);

 private:
  struct Hooks;
  struct Span {
    uint64_t base, size;
    std::string name;
    bool code;
  };
  struct CheckedRam {
    GuestMachine* self;
    uint64_t base;
    uint8_t* host;
    GuestRam::WriteLog written;
  };
  struct MmioPage {
    GuestMachine* self;
    uint64_t base;
    bool live = true;  // kept from an earlier run: claimed only once the resolver says it decodes
  };
  struct StubEntry {
    uint64_t address;
    std::string name;
    StubHandler handler;
  };

  // What the block hook knows of a translation block it has seen.
  struct BlockCount {
    uint64_t address = 0;
    uint32_t size = 0, instructions = 0;
  };
  enum class Counting { Blocks, Instructions };

  const Region* regionAt(uint64_t address) const;
  std::string whereWithLine(uint64_t address, uint64_t lineAddress) const;
  const Span* spanAt(uint64_t address) const;
  const StubEntry* stubAt(uint64_t address) const;
  bool mapOnDemand(int type, uint64_t address);
  void stopWith(StopKind kind, uint64_t address, std::string message);
  void refuse(int type, uint64_t address, int size);
  // The access check's word on a guest access to checked RAM: false when it is refused.
  bool checkAccess(uint64_t address, unsigned size, bool write);
  Stop classifyAccess(int type, uint64_t address, int size) const;
  void check(int err, const char* what) const;
  void start(uint64_t arg0, uint64_t arg1, uint64_t stackTop, uint64_t returnAddress, uint64_t budget);
  Stop finish(int err, uint64_t returnAddress);
  Stop finishBudgetInBlock(uint64_t returnAddress);
  void countBy(Counting counting);
  void addSiteHooks();
  uint32_t blockInstructions(uint64_t address, uint32_t size);
  void forgetTranslations();
  void pollAhead(uint16_t port, unsigned width, uint64_t value);
  uint32_t pollLoopInstructions(uint64_t address, uint32_t size) const;

  // What the block hook reads and writes for every block the guest runs, side by side.
  // Counting by block: the per-instruction hook exists only while counting instructions
  // (its mere presence puts a call before every translated instruction). The stubs and
  // RDMSR sites have hooks of their own, on just those addresses.
  Counting counting_ = Counting::Blocks;
  bool runningEngineCode_ = false;  // the counting hooks stand aside
  // An RDMSR answered in the middle of a block resumes in a block of its own that is the
  // rest of the first one, already counted.
  uint64_t resumeAt_ = 0, resumeEnd_ = 0;
  uint64_t instructions_ = 0;
  uint64_t budget_ = 0;
  uint64_t until_ = 0;                   // the return address: the hooks stop the run before it
  uint64_t lastRip_ = 0;                 // exact while counting instructions, else the block under way
  uint64_t blockEnd_ = 0;                // end of the block under way
  std::vector<BlockCount> blockCounts_;  // direct-mapped by address
  BlockObserver* observer_ = nullptr;
  Work work_;

  sim::Machine* machine_ = nullptr;
  uc_struct* uc_ = nullptr;
  GuestRam ram_;  // unmapped after the destructor has closed the engine that maps it
  std::vector<Region> regions_;
  std::vector<std::pair<uint64_t, uint64_t>> execSpans_;  // [base, end) of every executable region
  std::vector<Span> spans_;
  std::vector<std::unique_ptr<MmioPage>> mmio_;
  std::vector<StubEntry> stubs_;  // by address
  std::vector<uint64_t> rdmsrSites_;
  // The per-instruction hook looks at these ranges before it looks anything up.
  uint64_t stubFirst_ = ~uint64_t{0}, stubLast_ = 0;
  uint64_t rdmsrFirst_ = ~uint64_t{0}, rdmsrLast_ = 0;
  Symbolizer symbolizer_, sourceLines_;
  DebugHook* debug_ = nullptr;
  size_t accessHook_ = 0;  // a uc_hook, while debug_ is set
  Resolver resolver_;
  AccessCheck accessCheck_;
  std::vector<std::unique_ptr<CheckedRam>> checked_;
  std::vector<GuardViolation> violations_, findings_;
  bool stopped_ = false;
  bool returned_ = false;       // the call reached its return address (the hooks stop it there)
  size_t instructionHook_ = 0;  // a uc_hook, while counting instructions
  bool siteHooks_ = false;
  std::unordered_set<uint64_t> translated_;  // block addresses, for work_
  uint64_t countInstructionsFrom_ = 0;       // the block that stopped the run to be counted one by one
  uint64_t budgetEndsIn_ = 0;                // its end, when the budget runs out inside it
  // The last port read counted by block: the block it was made in, the blocks run and the
  // accesses recorded up to it, and what it read.
  struct PollWatch {
    uint64_t block = 0, blocks = 0, accesses = 0, value = 0;
    uint16_t port = 0;
    unsigned width = 0;
  };
  PollWatch pollWatch_;
  bool pollsAhead_ = true;
  bool blockCountLost_ = false;  // a resumed block was not the rest of the one before
  Stop stop_;
  // Code the host rewrote since the snapshot ([begin, end) each): a restore puts the old
  // bytes back behind the engine's back, so their translations go too. Dropping only these
  // ranges, not every translation, spares the engine clearing its whole code buffer.
  std::vector<std::pair<uint64_t, uint64_t>> rewrittenCode_;
  // What snapshot() saw: mappings past these counts belong to one run.
  size_t snapshotRegions_ = 0;
  uc_context* snapshotContext_ = nullptr;

  // Mappings a run made past the snapshot stay mapped when it ends: unmapping and mapping
  // them again rebuilds the engine's whole memory map each time, a good part of a short
  // load. Kept, they are dormant (RAM without access, MMIO pages whose hooks refuse) until
  // a later run maps the same span or its resolver says it decodes (see GuestKept.cpp).
  static constexpr uint32_t kNoTlbEntry = ~uint32_t{0}, kTlbAnyAccess = ~uint32_t{0} - 1;
  struct Kept {
    uint64_t base, size;
    MmioPage* page;  // null: RAM
    uint32_t prot;   // the engine's protection while live
    bool live;
    // What an entry the TLB may hold for RAM gives: kNoTlbEntry, a protection, or
    // kTlbAnyAccess (see flushStaleTlb()).
    uint32_t tlbProt = kNoTlbEntry;
  };
  Kept* keptAt(uint64_t address);
  bool mapKeptRam(uint64_t base, uint64_t size, uint32_t prot);
  bool wake(Kept& kept, const Window& window);
  void dropKept(uint64_t base, uint64_t size);
  void putKeptToSleep();
  void flushStaleTlb();
  void flushTlb(const Kept& dormant);
  static int asUnmapped(int type);
  std::vector<Kept> kept_;
  uint64_t engineCode_ = 0;
};

}  // namespace emu
