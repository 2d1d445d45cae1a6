#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SmmServicesTableLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SmmAccess2.h>

extern "C" {

EFI_SMRAM_DESCRIPTOR *mSmramRanges = nullptr;
UINTN mSmramRangeCount = 0;

namespace {

BOOLEAN BufferIsInSmram (CONST VOID *Buffer)
{
  for (UINTN Index = 0; Index < mSmramRangeCount; Index++) {
    CONST EFI_SMRAM_DESCRIPTOR *Range = &mSmramRanges[Index];
    if ((EFI_PHYSICAL_ADDRESS)(UINTN)Buffer >= Range->CpuStart &&
        (EFI_PHYSICAL_ADDRESS)(UINTN)Buffer - Range->CpuStart < Range->PhysicalSize) {
      return TRUE;
    }
  }
  return FALSE;
}

VOID *InternalAllocateSmramPool (UINTN AllocationSize)
{
  if (gSmst == nullptr) {
    return nullptr;
  }
  VOID *Memory = nullptr;
  EFI_STATUS Status = gSmst->SmmAllocatePool (EfiRuntimeServicesData, AllocationSize, &Memory);
  return EFI_ERROR (Status) ? nullptr : Memory;
}

}  // namespace

EFI_STATUS EFIAPI SmmMemoryAllocationLibConstructor (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable)
{
  (void)ImageHandle;
  (void)SystemTable;
  EFI_SMM_ACCESS2_PROTOCOL *SmmAccess = nullptr;
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (gBS != nullptr) {
    Status = gBS->LocateProtocol (&gEfiSmmAccess2ProtocolGuid, nullptr, (VOID **)&SmmAccess);
  }
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status) || SmmAccess == nullptr) {
    return EFI_SUCCESS;
  }

  UINTN Size = 0;
  Status = SmmAccess->GetCapabilities (SmmAccess, &Size, nullptr);
  ASSERT (Status == EFI_BUFFER_TOO_SMALL);
  if (Status != EFI_BUFFER_TOO_SMALL || Size == 0) {
    return EFI_SUCCESS;
  }

  mSmramRanges = (EFI_SMRAM_DESCRIPTOR *)InternalAllocateSmramPool (Size);
  ASSERT (mSmramRanges != NULL);
  if (mSmramRanges == nullptr) {
    return EFI_SUCCESS;
  }
  CONST UINTN Allocated = Size;
  Status = SmmAccess->GetCapabilities (SmmAccess, &Size, mSmramRanges);
  ASSERT_EFI_ERROR (Status);
  // Never more ranges than the copy holds, whatever size the second answer claims.
  mSmramRangeCount = (Size < Allocated ? Size : Allocated) / sizeof (EFI_SMRAM_DESCRIPTOR);
  // The copy lies in SMRAM pool, so a map of SMRAM holds it: one that does not (a fill
  // that answered without filling) would route its own free to the boot services.
  if (EFI_ERROR (Status) || !BufferIsInSmram (mSmramRanges)) {
    // The copy holds no ranges: routing frees by it would be a guess. Without a copy the
    // library refuses to allocate, as when the allocation itself failed.
    gSmst->SmmFreePool (mSmramRanges);
    mSmramRanges = nullptr;
    mSmramRangeCount = 0;
    return EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SmmMemoryAllocationLibDestructor (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable)
{
  (void)ImageHandle;
  (void)SystemTable;
  if (mSmramRanges != nullptr) {
    FreePool (mSmramRanges);
  }
  return EFI_SUCCESS;
}

// Without the range copy (its constructor found no SMM Access2, no ranges or no pool)
// the library could not tell SMRAM buffers apart when freeing: it refuses to allocate,
// so the load ends in an error instead of going on half set up.
VOID *EFIAPI AllocatePool (IN UINTN AllocationSize)
{
  if (mSmramRanges == nullptr) {
    return nullptr;
  }
  return InternalAllocateSmramPool (AllocationSize);
}

VOID EFIAPI FreePool (IN VOID *Buffer)
{
  EFI_STATUS Status;
  if (BufferIsInSmram (Buffer)) {
    Status = gSmst->SmmFreePool (Buffer);
  } else {
    Status = (gBS != nullptr) ? gBS->FreePool (Buffer) : EFI_INVALID_PARAMETER;
  }
  ASSERT_EFI_ERROR (Status);
}

}  // extern "C"
