// Carries the three platform data blocks from the HOB list into SMRAM and publishes each
// copy in the SMM protocol database.
#include "Orvalisk.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SmmServicesTableLib.h>

// DATA_BLOCK1_SIZE and the others: how many bytes of each HOB's data make the block, as
// the producers of the HOBs and the readers of the protocols count them too.
#include <OrvaliskFacts.h>

namespace {

// A HOB too short to hold the block would make the copy read past it: it is treated as
// no HOB at all.
EFI_HOB_GUID_TYPE *FindDataBlockHob (CONST EFI_GUID *HobGuid, UINTN BlockSize)
{
  EFI_HOB_GUID_TYPE *GuidHob = (EFI_HOB_GUID_TYPE *)GetFirstGuidHob (HobGuid);
  if (GuidHob != nullptr && GET_HOB_LENGTH (GuidHob) < sizeof (EFI_HOB_GUID_TYPE) + BlockSize) {
    return nullptr;
  }
  return GuidHob;
}

// Look up, allocate, copy, install: one block finished before the next is looked up.
EFI_STATUS PublishDataBlock (CONST EFI_GUID *HobGuid, UINTN BlockSize, EFI_GUID *ProtocolGuid, EFI_HANDLE *Handle)
{
  EFI_HOB_GUID_TYPE *GuidHob = FindDataBlockHob (HobGuid, BlockSize);
  if (GuidHob == nullptr) {
    ASSERT (GuidHob != NULL);
    return EFI_NOT_FOUND;
  }

  VOID *Copy = AllocatePool (BlockSize);
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem (Copy, GET_GUID_HOB_DATA (GuidHob), BlockSize);

  EFI_STATUS Status = gSmst->SmmInstallProtocolInterface (Handle, ProtocolGuid, EFI_NATIVE_INTERFACE, Copy);
  if (EFI_ERROR (Status)) {
    ASSERT_EFI_ERROR (Status);
    return Status;
  }
  return EFI_SUCCESS;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI PublishSmmDataBlocks (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable)
{
  (void)ImageHandle;
  (void)SystemTable;
  EFI_HANDLE Handle = nullptr;

  EFI_STATUS Status = PublishDataBlock (&gDataBlock1HobGuid, DATA_BLOCK1_SIZE, &gDataBlock1ProtocolGuid, &Handle);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Block 2 joins block 1 on the handle that block 1's installation created.
  Status = PublishDataBlock (&gDataBlock2HobGuid, DATA_BLOCK2_SIZE, &gDataBlock2ProtocolGuid, &Handle);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Block 3 goes onto a handle of its own.
  Handle = nullptr;
  return PublishDataBlock (&gDataBlock3HobGuid, DATA_BLOCK3_SIZE, &gDataBlock3ProtocolGuid, &Handle);
}
