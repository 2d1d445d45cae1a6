#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

extern "C" {

EFI_HANDLE gImageHandle = nullptr;
EFI_SYSTEM_TABLE *gST = nullptr;
EFI_BOOT_SERVICES *gBS = nullptr;

EFI_STATUS EFIAPI UefiBootServicesTableLibConstructor (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable)
{
  gImageHandle = ImageHandle;
  ASSERT (gImageHandle != NULL);
  gST = SystemTable;
  ASSERT (gST != NULL);
  // A missing system table leaves gBS null; every user of gBS tests it.
  gBS = (SystemTable != nullptr) ? SystemTable->BootServices : nullptr;
  ASSERT (gBS != NULL);
  return EFI_SUCCESS;
}

}  // extern "C"
