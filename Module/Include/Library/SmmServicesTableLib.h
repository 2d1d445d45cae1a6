/*
 * Shares one SMM system table pointer across the module, alongside its library constructor.
 */
#pragma once

#include <Pi/PiSmmCis.h>

extern "C" {

extern EFI_SMM_SYSTEM_TABLE2 *gSmst;

EFI_STATUS EFIAPI SmmServicesTableLibConstructor (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

}  // extern "C"
