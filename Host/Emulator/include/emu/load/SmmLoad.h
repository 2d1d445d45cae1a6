// One load of a driver image the way an SMM core does it, on a fresh simulated board (a new
// one, or the last load's put back as built when the configuration is the same):
// check and relocate the image into SMRAM, lay out the DXE and SMM tables, call
// _ModuleEntryPoint with the image handle and the system table, and keep everything the
// run left behind for the report.
//
// What does not depend on the board (the checked image, its symbols, the engine with the
// image, stack and service stubs in place) is a LoadEngine. A load made from options
// alone has an engine of its own; loads made on a shared engine run one after another on
// it, each from the same starting state, for callers that run many (a fuzzer):
//
//   emu::LoadEngine engine(imagePath, mapPath);
//   for (...) { emu::SmmLoad load(engine, options); load.run(); ... }
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/engine/GuestMachine.h"
#include "emu/image/PeImage.h"
#include "emu/image/SymbolMap.h"
#include "emu/load/Place.h"
#include "pdb/FunctionIndex.h"
#include "pdb/SourceLines.h"
#include "sim/board/BoardMemory.h"
#include "sim/board/Platform.h"
#include "sim/smm/SmmCore.h"

namespace emu {

namespace layout = sim::board_memory;

// What a load keeps of the board's records however long it runs: the most recent accesses
// (8 MiB of them) and the first breakpoints; past these only their counts grow, so a hang
// of any budget needs the memory of a short one.
inline constexpr size_t kTraceRecordsKept = size_t{1} << 18;
inline constexpr size_t kBreakpointsKept = 1024;

struct LoadOptions {
  std::string imagePath;
  std::string mapPath;  // empty: no symbols
  std::string pdbPath;  // empty: no source lines (places are named from the map alone)
  // Every instruction counted, so that each access of the trace knows the instruction that
  // made it (accessSites()); a run at about a fifth of the speed.
  bool accessSites = false;
  sim::PlatformConfig platform;
  sim::SmmCoreConfig smmCore;
  uint64_t instructionBudget = kDefaultInstructionBudget;
  BlockObserver* blocks = nullptr;  // told of every block the load runs
  size_t traceRecordsKept = kTraceRecordsKept;
  // Polling loops on registers that cannot change yet are run ahead (GuestMachine's
  // runPollsAhead): the same report at a fraction of the time. Off only to compare.
  bool pollsAhead = true;
};

// The PDB at `path`, read once per process and shared by every engine; nullptr, and why
// in *error, when it cannot be read.
std::shared_ptr<const pdb::SourceLines> sharedSourceLines(const std::string& path, std::string* error);
// Its functions alone, read once per process the same way: what naming a place by its
// function needs, without the line tables.
std::shared_ptr<const pdb::FunctionIndex> sharedFunctionIndex(const std::string& path, std::string* error);

class LoadEngine {
 public:
  // Reads and checks the image (and map); throws LoadError naming what is wrong.
  LoadEngine(std::string imagePath, std::string mapPath, std::string pdbPath = "")
      : LoadEngine(std::move(imagePath), std::move(mapPath), std::move(pdbPath), true) {}
  ~LoadEngine();
  LoadEngine(const LoadEngine&) = delete;
  LoadEngine& operator=(const LoadEngine&) = delete;

  const std::string& imagePath() const { return imagePath_; }
  const std::string& mapPath() const { return mapPath_; }
  const PeImage& image() const { return image_; }
  // What the engine did over every load on it so far.
  const GuestMachine::Work& guestWork() const { return guest_.work(); }
  const std::optional<SymbolMap>& symbols() const { return symbols_; }
  // The PDB's lines, read when a place is first named (nullptr without a PDB, or when it
  // cannot be read: the command line checks it before any load).
  const pdb::SourceLines* sourceLines() const;
  size_t rdmsrSites() const { return rdmsrSites_; }

 private:
  friend class SmmLoad;
  // An engine for one load only keeps no snapshot to come back to.
  LoadEngine(std::string imagePath, std::string mapPath, std::string pdbPath, bool shared);
  void mapMemory();
  void loadImage();
  void installStubs();
  // "IoWrite32 (IoLibX64.cpp:42), inlined in ..." for an address in the image, else "".
  std::string sourceText(uint64_t address) const;
  // "Function+0x12": the PDB's function (its names read as written, where the map's are
  // mangled), else the map's symbol, else "".
  std::string symbolText(uint64_t address) const;
  // Before a load: the state the engine was in before its first load, wired to the
  // load's board and core; after it, wired to nothing.
  void begin(sim::Machine& machine, sim::SmmCore& core);
  void end();
  // A board of `config` as built: the last load's, reset, when it had the same
  // configuration, else a new one. keepBoard() takes a load's board back when it ends.
  std::unique_ptr<sim::Platform> board(const sim::PlatformConfig& config);
  void keepBoard(std::unique_ptr<sim::Platform> board) { spareBoard_ = std::move(board); }

  bool shared_;
  std::string imagePath_, mapPath_, pdbPath_;
  PeImage image_;
  std::optional<SymbolMap> symbols_;
  mutable std::shared_ptr<const pdb::SourceLines> sourceLines_;
  mutable bool sourceLinesRead_ = false;
  mutable std::shared_ptr<const pdb::FunctionIndex> functions_;
  mutable bool functionsRead_ = false;
  GuestMachine guest_;
  sim::ServiceEntries entries_;
  size_t rdmsrSites_ = 0;
  sim::SmmCore* core_ = nullptr;               // the current load's, for the stubs
  sim::Machine* machine_ = nullptr;            // its board's, for the time of each call
  std::unique_ptr<sim::Platform> spareBoard_;  // the last load's
  unsigned loads_ = 0;
};

class SmmLoad {
 public:
  // A load with an engine of its own; throws LoadError naming what is wrong.
  explicit SmmLoad(LoadOptions options);
  // A load on a shared engine (the options' image and map paths are the engine's). One
  // load at a time per engine; the engine outlives it.
  SmmLoad(LoadEngine& engine, LoadOptions options);
  ~SmmLoad();
  SmmLoad(const SmmLoad&) = delete;
  SmmLoad& operator=(const SmmLoad&) = delete;

  // Runs the entry point once. A run that stops anywhere but at its return or its budget
  // is made twice: counted by block, then from a fresh board instruction by instruction
  // for the exact place and count (see GuestMachine::callByBlocks).
  // With a debugger, the run is the exact one from the start, counting every instruction.
  const Stop& run(DebugHook* debugger = nullptr);
  GuestMachine& guest() { return engine_->guest_; }
  const GuestMachine& guest() const { return engine_->guest_; }

  const LoadOptions& options() const { return options_; }
  const Stop& stop() const { return stop_; }
  bool returned() const { return stop_.kind == StopKind::Returned; }
  uint64_t status() const { return status_; }  // RAX at the return

  sim::Platform& platform() { return *platform_; }
  const sim::Platform& platform() const { return *platform_; }
  sim::SmmCore& core() { return *core_; }
  const sim::SmmCore& core() const { return *core_; }
  const PeImage& image() const { return engine_->image(); }
  const std::optional<SymbolMap>& symbols() const { return engine_->symbols(); }
  uint64_t imageBase() const { return layout::kImageBase; }
  size_t rdmsrSites() const { return engine_->rdmsrSites(); }

  uint64_t instructions() const { return engine_->guest_.instructions(); }
  const GuestMachine::Work& engineWork() const { return engine_->guest_.work(); }
  // Guest accesses the guard refused (each also stopped the run).
  const std::vector<GuardViolation>& guardViolations() const { return engine_->guest_.violations(); }
  // Reads of pool bytes never written since their block was allocated (each let pass).
  const std::vector<GuardViolation>& uninitialisedReads() const { return engine_->guest_.findings(); }
  // Bytes of stack below the entry point's frame that the run ever wrote.
  uint64_t stackHighWater() const;
  std::vector<uint8_t> guestBytes(uint64_t address, size_t size) const { return engine_->guest_.bytes(address, size); }
  std::string where(uint64_t address) const { return engine_->guest_.where(address); }
  // The address with its symbol and source line, for the reports.
  Place place(uint64_t address) const;
  // The return address of a call with its symbol, and the source line of the call itself
  // (a return address may already begin the next line).
  Place callerPlace(uint64_t returnAddress) const;
  // With LoadOptions::accessSites: the instruction behind each record the board's trace
  // keeps, in the order of trace().all() (0 for one the run did not make).
  const std::vector<uint64_t>& accessSites() const { return accessSites_; }

 private:
  void prepare();
  void reload();
  // A guest access to the SMST's page or the pool, judged by the heap guard (PoolGuard.cpp).
  AccessVerdict checkAccess(uint64_t address, unsigned size, bool write);

  std::unique_ptr<LoadEngine> ownEngine_;
  LoadEngine* engine_;
  LoadOptions options_;
  std::unique_ptr<sim::Platform> platform_;
  std::unique_ptr<sim::SmmCore> core_;
  Stop stop_;
  uint64_t status_ = 0;
  std::vector<uint64_t> accessSites_;
  size_t accessSitesFirst_ = 0;  // the trace's number of accessSites_[0]
};

}  // namespace emu
