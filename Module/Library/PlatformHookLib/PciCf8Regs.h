// The legacy PCI configuration mechanism: an address dword to CF8, then the data dword
// at CFC.
#pragma once

#include <Uefi/UefiBaseType.h>

#define R_PCI_CONFIG_ADDRESS 0xCF8
#define B_PCI_CONFIG_ADDRESS_ENABLE 0x80000000u
#define R_PCI_CONFIG_DATA 0xCFC

#define PCI_CF8_ADDRESS(Bus, Device, Function, Register)                                                        \
  (B_PCI_CONFIG_ADDRESS_ENABLE | ((UINT32)(Bus) << 16) | ((UINT32)(Device) << 11) | ((UINT32)(Function) << 8) | \
   (UINT32)(Register))
