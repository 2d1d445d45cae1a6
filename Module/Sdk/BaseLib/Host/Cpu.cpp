// Host build: the CPU routines go to the installed backend.
#include <Library/BaseLib.h>

#include "../../Host/HostBackend.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

extern "C" {

VOID EFIAPI CpuBreakpoint (VOID)
{
  const HOST_BACKEND *Backend = HostBackendGet ();
  Backend->Breakpoint (Backend->Context);
}

// A backend without a spin hint lets the loop spin on.
VOID EFIAPI CpuPause (VOID)
{
  const HOST_BACKEND *Backend = HostBackendGet ();
  if (Backend->Pause != nullptr) {
    Backend->Pause (Backend->Context);
  }
}

UINT64 EFIAPI AsmReadMsr64 (IN UINT32 Index)
{
  const HOST_BACKEND *Backend = HostBackendGet ();
  return Backend->ReadMsr (Backend->Context, Index);
}

VOID InternalLongJumpUnwindHint (VOID)
{
#if defined(__SANITIZE_ADDRESS__)
  __asan_handle_no_return ();
#endif
}

}  // extern "C"
