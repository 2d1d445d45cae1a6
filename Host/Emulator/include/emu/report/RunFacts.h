// What a load left behind, gathered once from the run: the facts the verdict judges and
// the reports render.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "emu/load/Place.h"
#include "emu/load/SmmLoad.h"
#include "emu/report/CallLog.h"
#include "emu/scenario/Scenario.h"

namespace emu {

struct ProtocolFacts {
  std::string name;  // gDataBlock1ProtocolGuid, or the registry form
  std::string guid;
  uint64_t interface;
  std::vector<uint8_t> bytes;  // the pool block behind the interface (16 bytes if none)
};

struct HandleFacts {
  uint64_t handle;
  std::vector<ProtocolFacts> protocols;
};

struct UartFacts {
  uint16_t port;  // where the module addresses it
  bool present;
  std::optional<uint16_t> answersAt;
  uint32_t baud;
  uint16_t divisor;
  std::string format;  // "8N1"
  bool fifoEnabled;
  std::string transcript;
  uint64_t lost;
};

struct LogicalDeviceFacts {
  uint8_t number;
  bool active;
  uint16_t base;
  uint8_t irq;
};

struct PortWrite {
  uint16_t port;
  uint64_t value;
};

struct BreakpointFacts {
  Place place;
  uint64_t timeNs;
  std::vector<PortWrite> portCodesBefore;  // diagnostic port writes since the previous breakpoint
  std::vector<PortWrite> portCodesAfter;   // ... and up to the next one
};

struct TraceRow {
  std::string access;  // "W port 0x3f8/1 = 0x41"
  std::string device;  // the device that decoded it; empty when none did
  uint64_t timeNs;
  std::optional<Place> place;  // the instruction that made it, when the run kept it
};

struct RunFacts {
  std::string scenario, description;
  std::string imagePath;
  uint64_t preferredBase, loadBase;
  uint32_t imageSize;
  std::optional<BuildId> buildId;
  size_t relocations, rdmsrSites;
  Stop stop;
  std::optional<Place> stopPlace;  // where a run that did not return stopped
  uint64_t status;
  std::vector<HandleFacts> handles;
  std::vector<sim::PoolBlock> livePool;
  std::vector<sim::PoolBlock> poolFrees;
  std::vector<std::string> violations;  // the first ones the core kept
  uint64_t violationCount;              // every one
  std::vector<std::pair<std::string, unsigned>> serviceCalls;
  std::vector<CallFacts> calls;  // in order: the first ones the core kept
  uint64_t callCount;            // every one
  // Reads of SMRAM pool bytes never written since their block was allocated: what each
  // read and the instruction (one per instruction), the first ones kept.
  std::vector<std::string> uninitialisedReads;
  bool unservedSuccess;                   // an injected success served nothing (SmmCore::unservedSuccess)
  std::vector<sim::Fault> unfiredFaults;  // configured faults whose call never came
  std::vector<UartFacts> uarts;
  bool uartsIdentical;
  std::vector<LogicalDeviceFacts> superIo;
  bool superIoPresent;
  std::optional<std::string> logText;        // nullopt: no log area to decode
  std::string logShown;                      // what reports print of it: at most its first 4 KiB
  std::string logShownNote;                  // what was left out of it and why, if anything
  std::string logNote;                       // presence, index, what was left out, or why nothing was decoded
  std::vector<BreakpointFacts> breakpoints;  // the first ones the board kept
  uint64_t breakpointCount;                  // every INT3 reached
  std::vector<std::pair<std::string, uint64_t>> accessCounts;
  uint64_t instructions, stackHighWater, stackSize, modeledTimeNs;
  std::vector<TraceRow> trace;  // only when asked for: the accesses the board kept
  uint64_t traceDropped;        // the oldest accesses, beyond the board's trace limit
};

// The trace is kept only when asked for (it can run to many thousand lines).
RunFacts collectFacts(SmmLoad& load, const Scenario& scenario, bool withTrace);

// The image's own name: its PDB's as the CodeView record names it ("Orvalisk" for
// Orvalisk.pdb, whatever the file is called), else its file's name without the extension.
std::string imageName(const RunFacts& facts);

}  // namespace emu
