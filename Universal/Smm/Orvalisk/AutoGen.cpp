// The module's start-up file: GUID definitions, the constructor, entry-point, destructor
// and unload lists, and ExitDriver, as an EDK II build would generate them for this module.
#include "AutoGen.h"

#include <Guid/HobList.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/SmmServicesTableLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SmmAccess2.h>
#include <Protocol/SmmBase2.h>

#include "Orvalisk.h"

extern "C" {

EFI_GUID gEfiSmmBase2ProtocolGuid = EFI_SMM_BASE2_PROTOCOL_GUID;
EFI_GUID gEfiSmmAccess2ProtocolGuid = EFI_SMM_ACCESS2_PROTOCOL_GUID;
EFI_GUID gEfiLoadedImageProtocolGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
EFI_GUID gEfiHobListGuid = HOB_LIST_GUID;

EFI_GUID gDataBlock1HobGuid = { 0x7650a0f2, 0x0d91, 0x4b0c, { 0x92, 0x3b, 0xbd, 0xcf, 0x22, 0xd1, 0x64, 0x35 } };
EFI_GUID gDataBlock2HobGuid = { 0x5ac718a1, 0xfba0, 0x4f5f, { 0xaf, 0x9f, 0x20, 0x4a, 0x1a, 0xf6, 0x15, 0x32 } };
EFI_GUID gDataBlock3HobGuid = { 0xbea8d1f4, 0xc2fd, 0x4d74, { 0xbd, 0xf2, 0xb7, 0xb5, 0x40, 0x34, 0xd7, 0xc0 } };
EFI_GUID gDataBlock1ProtocolGuid = { 0xe7039336, 0x70a9, 0x42f6, { 0x8d, 0x58, 0xcb, 0x5f, 0x23, 0xab, 0x02, 0xd0 } };
EFI_GUID gDataBlock2ProtocolGuid = { 0xcec51df0, 0x8233, 0x4cda, { 0xad, 0xf6, 0xb3, 0x7d, 0xd5, 0xeb, 0x44, 0xe1 } };
EFI_GUID gDataBlock3ProtocolGuid = { 0x93e49ce5, 0x789e, 0x4ffe, { 0xb9, 0x3a, 0xa8, 0x09, 0xbb, 0xdd, 0x89, 0xf4 } };

const UINT32 _gUefiDriverRevision = FixedPcdGet32 (PcdUefiDriverRevision);
const UINT8 _gDriverUnloadImageCount = FixedPcdGet8 (PcdDriverUnloadImageCount);

RETURN_STATUS EFIAPI BaseDebugLibSerialPortConstructor (VOID);

EFI_STATUS mEntryStatus = 0;
BASE_LIBRARY_JUMP_BUFFER mExitJumpBuffer;
static_assert(alignof(BASE_LIBRARY_JUMP_BUFFER) >= BASE_LIBRARY_JUMP_BUFFER_ALIGNMENT);

// The debug library comes first so every later report reaches the console; the boot
// services table before the libraries that call through gBS and gST; the SMM services
// table before the allocator that calls through gSmst.
VOID EFIAPI ProcessLibraryConstructorList (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable)
{
  // One status variable for every constructor: the assertion reports carry its name.
  EFI_STATUS Status = BaseDebugLibSerialPortConstructor ();
  ASSERT_RETURN_ERROR (Status);

  Status = UefiBootServicesTableLibConstructor (ImageHandle, SystemTable);
  ASSERT_EFI_ERROR (Status);

  Status = SmmServicesTableLibConstructor (ImageHandle, SystemTable);
  ASSERT_EFI_ERROR (Status);

  Status = SmmMemoryAllocationLibConstructor (ImageHandle, SystemTable);
  ASSERT_EFI_ERROR (Status);

  Status = UefiRuntimeServicesTableLibConstructor (ImageHandle, SystemTable);
  ASSERT_EFI_ERROR (Status);

  Status = HobLibConstructor (ImageHandle, SystemTable);
  ASSERT_EFI_ERROR (Status);
}

VOID EFIAPI ProcessLibraryDestructorList (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = SmmMemoryAllocationLibDestructor (ImageHandle, SystemTable);
  ASSERT_EFI_ERROR (Status);
}

EFI_STATUS EFIAPI ProcessModuleEntryPointList (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable)
{
  mEntryStatus = EFI_LOAD_ERROR;
  if (SetJump (&mExitJumpBuffer) == 0) {
    ExitDriver (PublishSmmDataBlocks (ImageHandle, SystemTable));
  }
  return mEntryStatus;
}

// An error never replaces a stored success; any status replaces a stored error.
VOID EFIAPI ExitDriver (IN EFI_STATUS Status)
{
  if (!EFI_ERROR (Status) || EFI_ERROR (mEntryStatus)) {
    mEntryStatus = Status;
  }
  LongJump (&mExitJumpBuffer, (UINTN)-1);
}

EFI_STATUS EFIAPI ProcessModuleUnloadList (IN EFI_HANDLE ImageHandle)
{
  (void)ImageHandle;
  return EFI_SUCCESS;
}

}  // extern "C"
