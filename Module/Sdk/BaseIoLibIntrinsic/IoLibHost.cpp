// IoLib for the host build: every access goes to the installed backend.
#include <Library/IoLib.h>

#include "../Host/HostBackend.h"

namespace {

// The port number is cut to 16 bits before the backend sees it, so 0x103F8 arrives as 0x3F8. Width
// counts bytes: the wrappers below pass 1, 2 or 4.
UINT64 PortRead (UINTN Port, UINT8 Width)
{
  // Looked up for each access and not cached here, so this layer holds no state of its own between
  // calls.
  const HOST_BACKEND *Backend = HostBackendGet ();
  return Backend->IoRead (Backend->Context, (UINT16)Port, Width);
}

void PortWrite (UINTN Port, UINT8 Width, UINT64 Value)
{
  const HOST_BACKEND *Backend = HostBackendGet ();
  Backend->IoWrite (Backend->Context, (UINT16)Port, Width, Value);
}

// Unlike a port, the address goes to the backend at its full width.
UINT64 MemRead (UINTN Address, UINT8 Width)
{
  const HOST_BACKEND *Backend = HostBackendGet ();
  return Backend->MmioRead (Backend->Context, Address, Width);
}

void MemWrite (UINTN Address, UINT8 Width, UINT64 Value)
{
  const HOST_BACKEND *Backend = HostBackendGet ();
  Backend->MmioWrite (Backend->Context, Address, Width, Value);
}

}  // namespace

extern "C" {

// The backend answers in 64 bits and the cast keeps the low ones: an answer of 0x1FF comes back
// from IoRead8 as 0xFF.
UINT8 EFIAPI IoRead8 (IN UINTN Port) { return (UINT8)PortRead (Port, 1); }
UINT16 EFIAPI IoRead16 (IN UINTN Port) { return (UINT16)PortRead (Port, 2); }
UINT32 EFIAPI IoRead32 (IN UINTN Port) { return (UINT32)PortRead (Port, 4); }

UINT8 EFIAPI IoWrite8 (IN UINTN Port, IN UINT8 Value)
{
  PortWrite (Port, 1, Value);
  // The caller gets its own argument back; nothing is read from the port, so the backend sees one
  // write and no read.
  return Value;
}

UINT16 EFIAPI IoWrite16 (IN UINTN Port, IN UINT16 Value)
{
  PortWrite (Port, 2, Value);
  return Value;
}

UINT32 EFIAPI IoWrite32 (IN UINTN Port, IN UINT32 Value)
{
  PortWrite (Port, 4, Value);
  return Value;
}

UINT8 EFIAPI MmioRead8 (IN UINTN Address) { return (UINT8)MemRead (Address, 1); }
UINT16 EFIAPI MmioRead16 (IN UINTN Address) { return (UINT16)MemRead (Address, 2); }
UINT32 EFIAPI MmioRead32 (IN UINTN Address) { return (UINT32)MemRead (Address, 4); }

UINT8 EFIAPI MmioWrite8 (IN UINTN Address, IN UINT8 Value)
{
  MemWrite (Address, 1, Value);
  return Value;
}

UINT16 EFIAPI MmioWrite16 (IN UINTN Address, IN UINT16 Value)
{
  MemWrite (Address, 2, Value);
  return Value;
}

UINT32 EFIAPI MmioWrite32 (IN UINTN Address, IN UINT32 Value)
{
  MemWrite (Address, 4, Value);
  return Value;
}

}  // extern "C"
