#pragma once

#include <Uefi/UefiBaseType.h>

extern "C" {

// Copies Length bytes; the buffers may overlap. Returns DestinationBuffer.
VOID *EFIAPI CopyMem (OUT VOID *DestinationBuffer, IN CONST VOID *SourceBuffer, IN UINTN Length);
VOID *EFIAPI SetMem (OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value);
VOID *EFIAPI ZeroMem (OUT VOID *Buffer, IN UINTN Length);
BOOLEAN EFIAPI CompareGuid (IN CONST GUID *Guid1, IN CONST GUID *Guid2);

}  // extern "C"
