// MemoryAllocationLib library class, SMM instance: pool of type EfiRuntimeServicesData
// from SMRAM through gSmst.
#pragma once

#include <Uefi/UefiServices.h>

extern "C" {

// NULL when the SMM core refuses the allocation.
VOID *EFIAPI AllocatePool (IN UINTN AllocationSize);
// A buffer inside a recorded SMRAM range goes back to gSmst->SmmFreePool, any other
// to gBS->FreePool.
VOID EFIAPI FreePool (IN VOID *Buffer);

EFI_STATUS EFIAPI SmmMemoryAllocationLibConstructor (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI SmmMemoryAllocationLibDestructor (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

}  // extern "C"
