#include <Guid/HobList.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/UefiLib.h>

extern "C" {

VOID *mHobList = nullptr;

EFI_STATUS EFIAPI HobLibConstructor (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable)
{
  (void)ImageHandle;
  (void)SystemTable;
  if (mHobList == nullptr) {
    EFI_STATUS Status = EfiGetSystemConfigurationTable (&gEfiHobListGuid, &mHobList);
    ASSERT_EFI_ERROR (Status);
    ASSERT (mHobList != NULL);
  }
  return EFI_SUCCESS;
}

VOID *EFIAPI GetHobList (VOID) { return mHobList; }

// A record shorter than its own header would step the walk backwards or in place
// forever: the walk ends there as if the list ended.
VOID *EFIAPI GetNextGuidHob (IN CONST EFI_GUID *Guid, IN CONST VOID *HobStart)
{
  CONST UINT8 *Hob = (CONST UINT8 *)HobStart;
  while (Hob != nullptr) {
    CONST EFI_HOB_GENERIC_HEADER *Header = (CONST EFI_HOB_GENERIC_HEADER *)Hob;
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header->HobLength < sizeof (EFI_HOB_GENERIC_HEADER)) {
      return nullptr;
    }
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION && Header->HobLength >= sizeof (EFI_HOB_GUID_TYPE) &&
        CompareGuid (Guid, &((CONST EFI_HOB_GUID_TYPE *)Hob)->Name)) {
      return (VOID *)Hob;
    }
    Hob += Header->HobLength;
  }
  return nullptr;
}

VOID *EFIAPI GetFirstGuidHob (IN CONST EFI_GUID *Guid) { return GetNextGuidHob (Guid, mHobList); }

}  // extern "C"
