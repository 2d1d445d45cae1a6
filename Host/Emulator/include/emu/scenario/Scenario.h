// A scenario: the platform state a load runs on (HOB list, CMOS, devices present or
// preset, BSP or AP, the SMM core's configuration and faults) and the outcome expected of
// it. Read from JSON; every key is checked, and a bad file is refused with its name, the
// field and the reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "emu/base/StopKind.h"
#include "sim/board/Platform.h"
#include "sim/smm/SmmCore.h"

namespace emu {

// What a scenario's run must show; every field left unset is not checked.
// A service call as an expectation names it: the service, and any of the protocol GUID it
// names, its Size argument, the status it answered and the function that made it.
struct CallPattern {
  std::string service;
  std::optional<std::string> protocol;  // the GUID as reports name it (gDataBlock1ProtocolGuid)
  std::optional<uint64_t> size;
  std::optional<uint64_t> status;
  std::optional<std::string> from;  // the caller's function, as its symbol starts
  std::string text;                 // the pattern as the verdict quotes it
};

struct Expectation {
  std::optional<std::string> outcome;  // a StopKind name: "returned", "hang", "stack-overflow", ...
  std::optional<uint64_t> status;
  // Protocol GUIDs per handle, in installation order, handles in creation order.
  std::optional<std::vector<std::vector<std::string>>> handles;
  // Each data-block protocol's interface holds the first bytes of its HOB's data.
  std::optional<bool> copiesMatchHobs;
  std::optional<uint64_t> liveSmramAllocations;
  std::optional<uint64_t> smramFrees;
  std::optional<uint64_t> breakpoints;
  std::optional<bool> uartsIdentical;
  std::vector<std::string> uartContains;
  std::optional<std::string> uartEquals;  // the whole transcript of 0x3F8
  std::vector<std::string> logContains;
  std::optional<std::string> logEquals;  // the whole decoded log ("" for nothing)
  std::vector<std::string> servicesNotCalled;
  std::vector<CallPattern> calls;    // each matches at least one call of the log
  std::vector<CallPattern> noCalls;  // none matches any call
  std::optional<uint64_t> unexpectedCalls;
  std::optional<uint64_t> violations;
  std::optional<uint64_t> uninitialisedReads;  // reads of pool bytes nothing wrote; default 0
  // Accesses per device name ("superio", "uart0", ...), as the report counts them.
  std::vector<std::pair<std::string, uint64_t>> accesses;
};

struct Scenario {
  std::string name;  // the file's stem
  std::string file;
  std::string description;
  sim::PlatformConfig platform;
  sim::SmmCoreConfig smmCore;
  uint64_t instructionBudget = kDefaultInstructionBudget;
  Expectation expect;

  // Throws LoadError "<file>: <field>: <why>"; fromFile refuses a path that is no
  // regular file (a directory) the same way.
  static Scenario fromFile(const std::string& path);
  static Scenario fromJson(const std::string& text, const std::string& file);
  // The typical load: every device cold, the three HOBs present, mask 0xFFFFFFFF.
  static Scenario typical();
};

// The print-level mask as the module reads it: CMOS 0x7A..0x7D, least significant first.
void setPrintLevelMask(sim::PlatformConfig& platform, uint32_t mask);

// Every key a scenario file may hold, what it takes and what it sets (--help-scenario).
std::string scenarioFileHelp();

// The typical HOB list: the three data-block HOBs with a longer data part than each block,
// counting bytes, so a wrong length or offset of a copy shows.
std::vector<uint8_t> typicalHobList();

}  // namespace emu
