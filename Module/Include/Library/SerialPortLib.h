#pragma once

#include <Uefi/UefiBaseType.h>

extern "C" {

RETURN_STATUS EFIAPI SerialPortInitialize (VOID);
// Returns NumberOfBytes when all were sent, 0 otherwise (0 also flushes when
// NumberOfBytes is 0).
UINTN EFIAPI SerialPortWrite (IN UINT8 *Buffer, IN UINTN NumberOfBytes);

}  // extern "C"
