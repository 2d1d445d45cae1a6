// Host build only: the host instances of IoLib and of BaseLib's CPU routines forward
// every hardware access here. A test harness installs a backend (normally the simulated
// machine) before it calls into the module. Module code never includes this header.
#pragma once

#include <Uefi/UefiBaseType.h>

typedef struct {
  VOID *Context;
  // Width in bytes: 1, 2, 4 or 8.
  UINT64 (*IoRead) (VOID *Context, UINT16 Port, UINT8 Width);
  VOID (*IoWrite) (VOID *Context, UINT16 Port, UINT8 Width, UINT64 Value);
  UINT64 (*MmioRead) (VOID *Context, UINT64 Address, UINT8 Width);
  VOID (*MmioWrite) (VOID *Context, UINT64 Address, UINT8 Width, UINT64 Value);
  UINT64 (*ReadMsr) (VOID *Context, UINT32 Index);
  // INT3: the backend acts as the debugger and returns to resume.
  VOID (*Breakpoint) (VOID *Context);
  // PAUSE in a polling loop: the backend's time passes there (may be NULL).
  VOID (*Pause) (VOID *Context);
} HOST_BACKEND;

extern "C" {

// Backend is copied; NULL uninstalls. A call with no backend installed aborts the test.
VOID HostBackendInstall (CONST HOST_BACKEND *Backend);
CONST HOST_BACKEND *HostBackendGet (VOID);

}  // extern "C"
