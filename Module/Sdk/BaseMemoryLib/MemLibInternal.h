#pragma once

#include <Uefi/UefiBaseType.h>

extern "C" {

// Overlap-safe copy and byte fill; one instance per build.
VOID *EFIAPI InternalMemCopyMem (OUT VOID *Destination, IN CONST VOID *Source, IN UINTN Length);
VOID *EFIAPI InternalMemSetMem (OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value);

}  // extern "C"
