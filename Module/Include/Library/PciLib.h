// PciLib library class; in this module every call is the PciExpressLib call of the
// same width at the same address.
#pragma once

#include <Library/PciExpressLib.h>

#define PCI_LIB_ADDRESS(Bus, Device, Function, Register) PCI_EXPRESS_LIB_ADDRESS (Bus, Device, Function, Register)

extern "C" {

UINT8 EFIAPI PciRead8 (IN UINTN Address);
UINT16 EFIAPI PciRead16 (IN UINTN Address);
UINT32 EFIAPI PciRead32 (IN UINTN Address);
UINT8 EFIAPI PciWrite8 (IN UINTN Address, IN UINT8 Value);
UINT16 EFIAPI PciWrite16 (IN UINTN Address, IN UINT16 Value);
UINT32 EFIAPI PciWrite32 (IN UINTN Address, IN UINT32 Value);

}  // extern "C"
