#include "emu/base/StopKind.h"

namespace emu {

const char* stopKindName(StopKind kind) {
  switch (kind) {
    case StopKind::Returned:
      return "returned";
    case StopKind::UnmappedAccess:
      return "unmapped-access";
    case StopKind::StackOverflow:
      return "stack-overflow";
    case StopKind::CodeWrite:
      return "code-write";
    case StopKind::ReadOnlyWrite:
      return "read-only-write";
    case StopKind::WriteOutsideSmram:
      return "write-outside-smram";
    case StopKind::FetchProtected:
      return "fetch-protected";
    case StopKind::PoolOverrun:
      return "pool-overrun";
    case StopKind::PoolUnderrun:
      return "pool-underrun";
    case StopKind::UseAfterFree:
      return "use-after-free";
    case StopKind::UnallocatedPool:
      return "unallocated-pool";
    case StopKind::TableWrite:
      return "table-write";
    case StopKind::Budget:
      return "hang";
    case StopKind::CpuException:
      return "cpu-exception";
    case StopKind::ServiceFault:
      return "service-fault";
    case StopKind::Halted:
      return "halted";
    case StopKind::EngineError:
      return "engine-error";
  }
  return "?";
}

}  // namespace emu
