// Routines private to the memory-window log. They carry C linkage so that the image's
// map names them and host tests can drive them on their own.
#pragma once

#include <Uefi/UefiBaseType.h>

extern "C" {

// TRUE on the bootstrap processor (IA32_APIC_BASE bit 8).
BOOLEAN EFIAPI MemoryLogIsBsp (VOID);

// Programs the root port RootBus:28.4, the bridge SecondaryBus:0.0 and the log device
// (SecondaryBus + 1):0.0 with the window WindowValue and BAR 0 BarValue. EFI_NOT_FOUND
// when no log device answers; the path is then already cleared again.
EFI_STATUS EFIAPI MemoryLogEnableDevice (IN UINT8 RootBus, IN UINT8 SecondaryBus, IN UINT32 BarValue,
                                         IN UINT32 WindowValue);

// Clears, device first and root-port bus numbers last, what MemoryLogEnableDevice programmed.
VOID EFIAPI MemoryLogDisableDevice (IN UINT8 RootBus, IN UINT8 SecondaryBus);

}  // extern "C"
