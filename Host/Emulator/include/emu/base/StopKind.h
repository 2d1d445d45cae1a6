// How a run of the guest ended, and the instruction budget past which it counts as a hang:
// what the engine reports and scenario files name, without the engine's headers.
#pragma once

#include <cstdint>

namespace emu {

enum class StopKind {
  Returned,           // the entry point returned to the sentinel
  UnmappedAccess,     // read, write or fetch where nothing is mapped or decodes
  StackOverflow,      // an access into the guard page below the stack
  CodeWrite,          // a write into the image's code
  ReadOnlyWrite,      // a write into a read-only part of the image (headers, constants)
  WriteOutsideSmram,  // a write into mapped memory outside SMRAM and the device windows
  FetchProtected,     // execution of memory that is not code
  PoolOverrun,        // an access past a pool block's end: its alignment gap or the redzone after it
  PoolUnderrun,       // an access into the redzone before a pool block
  UseAfterFree,       // an access into a freed pool block (kept out of reuse for a while)
  UnallocatedPool,    // an access into SMRAM pool that no block holds
  TableWrite,         // a write into a table the SMM core owns (the SMST)
  Budget,             // the instruction budget ran out: a hang
  CpuException,       // an exception or interrupt other than INT3, an invalid instruction
  ServiceFault,       // a service stub could not complete (its handler failed)
  Halted,             // HLT somewhere other than the return sentinel
  EngineError,        // anything else Unicorn reports
};
// The name scenario files and reports use: "returned", "hang", "stack-overflow", ...
const char* stopKindName(StopKind kind);

// Instructions a load may run before it counts as a hang, unless a scenario or the
// command line gives another budget.
inline constexpr uint64_t kDefaultInstructionBudget = 5'000'000;
// The largest budget the command line and scenario files accept: a hang that long runs for
// some fifteen seconds, and no load needs a thousandth of it.
inline constexpr uint64_t kMaxInstructionBudget = 1'000'000'000;

}  // namespace emu
