#pragma once

#include <Uefi/UefiBaseType.h>

extern "C" {

// Appends Length bytes, scrambled, to the log area in the log device's memory window.
// Only the bootstrap processor writes; nothing is reported.
VOID EFIAPI MemoryLogWrite (IN CONST CHAR8 *Buffer, IN UINTN Length);

}  // extern "C"
