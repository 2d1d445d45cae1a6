#pragma once

#include <Pi/PiHob.h>
#include <Uefi/UefiServices.h>

extern "C" {

// First GUID-extension HOB from mHobList whose Name equals Guid; NULL if none comes
// before the end of the list (or before a malformed record that would stop the walk).
VOID *EFIAPI GetFirstGuidHob (IN CONST EFI_GUID *Guid);
VOID *EFIAPI GetNextGuidHob (IN CONST EFI_GUID *Guid, IN CONST VOID *HobStart);
VOID *EFIAPI GetHobList (VOID);

EFI_STATUS EFIAPI HobLibConstructor (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

}  // extern "C"

#define GET_HOB_TYPE(Hob) (((EFI_HOB_GENERIC_HEADER *)(Hob))->HobType)
#define GET_HOB_LENGTH(Hob) (((EFI_HOB_GENERIC_HEADER *)(Hob))->HobLength)
#define GET_GUID_HOB_DATA(GuidHob) ((VOID *)(((UINT8 *)&((GuidHob)->Name)) + sizeof (EFI_GUID)))
#define GET_GUID_HOB_DATA_SIZE(GuidHob) ((UINT16)(GET_HOB_LENGTH (GuidHob) - sizeof (EFI_HOB_GUID_TYPE)))
