#pragma once

#include <Uefi/UefiBaseType.h>

extern "C" {

// Opens the legacy serial decode and the Super I/O serial devices. Always succeeds.
RETURN_STATUS EFIAPI PlatformHookSerialPortInitialize (VOID);

}  // extern "C"
