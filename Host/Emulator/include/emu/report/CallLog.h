// The service calls a load made, in order, as a reviewer reads them: which slot of which
// table, the arguments decoded (GUIDs by name, sizes, memory types, pointers with the
// memory they point into), the result and what the call handed back, and the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emu/load/Place.h"

namespace emu {

class SmmLoad;

struct CallArgument {
  std::string name;  // as the service's declaration names it: "Protocol", "Size"
  uint64_t value;
  std::string text;   // decoded: "gEfiSmmAccess2ProtocolGuid", "248", "0x7f10a0b8 (mSmramRanges) in image .data"
  std::string brief;  // the same without where a pointer points: "0x7f10a0b8"
};

struct CallFacts {
  unsigned number;      // 1-based, in the order the calls were made
  std::string service;  // the name scenarios use: "SmmAllocatePool"
  std::string kind;     // "boot-service", "smst", "protocol", "stale-interface", "unexpected-slot"
  std::string slot;     // "EFI_SMM_SYSTEM_TABLE2.SmmAllocatePool (+0x50)"
  std::vector<CallArgument> arguments;
  uint64_t status;
  bool faulted;  // the status was injected
  // What the call left in its pointer out-parameter, decoded as a pointer.
  std::optional<uint64_t> out;
  std::string outText;
  Place caller;  // the return address, with the source line of the call
  uint64_t timeNs;
  uint64_t accessIndex;  // the board's accesses recorded before the call
};

// The calls the core kept (its first SmmCore::kCallsKept).
std::vector<CallFacts> callLog(const SmmLoad& load);
// "SmmAllocatePool(PoolType=EfiRuntimeServicesData, Size=248, Buffer=0x7f10a0b8 ...)", or
// briefly "SmmAllocatePool(EfiRuntimeServicesData, 248, 0x7f10a0b8)".
std::string callSignature(const CallFacts& call, bool brief = false);
// "EFI_SUCCESS", "EFI_NOT_FOUND (injected)", with what the call handed back.
std::string callResult(const CallFacts& call, bool brief = false);

}  // namespace emu
