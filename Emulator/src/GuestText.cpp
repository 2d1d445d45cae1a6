/*
 * Turns engine and CPU codes into the fixed words used in stop messages and reports. Each function
 * shown here is a plain switch over its argument that returns a string literal, so the pointer
 * stays valid for the whole program.
 */
#include "GuestText.h"

#include <unicorn/unicorn.h>

#include "emu/GuestMachine.h"

namespace emu {

// Only data accesses have cases of their own; fetch types such as UC_MEM_FETCH_PROT reach the
// default.
const char* accessVerb(int type) {
  switch (type) {
    case UC_MEM_READ_UNMAPPED:
    case UC_MEM_READ_PROT:
      return "read";
    case UC_MEM_WRITE_UNMAPPED:
    case UC_MEM_WRITE_PROT:
      return "write";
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
    default: return "interrupt";
  }
}

// Scenarios name their expected outcome with these words, so a change here must be repeated in
// kOutcomes in Scenario.cpp.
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
  return "?";
}

}  // namespace emu
