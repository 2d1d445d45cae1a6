/*
 * Sets gRT from the constructor's own argument rather than gST; a null system table leaves gRT
 * null.
 */
#include <Library/DebugLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

extern "C" {

EFI_RUNTIME_SERVICES *gRT = nullptr;

EFI_STATUS EFIAPI UefiRuntimeServicesTableLibConstructor (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable)
{
  (void)ImageHandle;
  gRT = (SystemTable != nullptr) ? SystemTable->RuntimeServices : nullptr;
  ASSERT (gRT != NULL);
  return EFI_SUCCESS;
}

}  // extern "C"
