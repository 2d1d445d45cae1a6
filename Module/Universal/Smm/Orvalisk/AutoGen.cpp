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
#include <OrvaliskFacts.h>

extern "C" {

EFI_GUID gEfiSmmBase2ProtocolGuid = EFI_SMM_BASE2_PROTOCOL_GUID;
EFI_GUID gEfiSmmAccess2ProtocolGuid = EFI_SMM_ACCESS2_PROTOCOL_GUID;
EFI_GUID gEfiLoadedImageProtocolGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
EFI_GUID gEfiHobListGuid = HOB_LIST_GUID;

EFI_GUID gDataBlock1HobGuid = DATA_BLOCK1_HOB_GUID;
EFI_GUID gDataBlock2HobGuid = DATA_BLOCK2_HOB_GUID;
EFI_GUID gDataBlock3HobGuid = DATA_BLOCK3_HOB_GUID;
EFI_GUID gDataBlock1ProtocolGuid = DATA_BLOCK1_PROTOCOL_GUID;
EFI_GUID gDataBlock2ProtocolGuid = DATA_BLOCK2_PROTOCOL_GUID;
EFI_GUID gDataBlock3ProtocolGuid = DATA_BLOCK3_PROTOCOL_GUID;

const UINT32 _gUefiDriverRevision = FixedPcdGet32 (PcdUefiDriverRevision);
const UINT8 _gDriverUnloadImageCount = FixedPcdGet8 (PcdDriverUnloadImageCount);

RETURN_STATUS EFIAPI BaseDebugLibSerialPortConstructor (VOID);

EFI_STATUS mEntryStatus = 0;
BASE_LIBRARY_JUMP_BUFFER mExitJumpBuffer;
static_assert (alignof (BASE_LIBRARY_JUMP_BUFFER) >= BASE_LIBRARY_JUMP_BUFFER_ALIGNMENT);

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
