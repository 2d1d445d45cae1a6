// UefiDriverEntryPoint: the image entry point around the module's AutoGen lists.
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Protocol/LoadedImage.h>

extern "C" {

EFI_STATUS EFIAPI _DriverUnloadHandler (IN EFI_HANDLE ImageHandle)
{
  EFI_STATUS Status = ProcessModuleUnloadList (ImageHandle);
  // A refused unload leaves the driver resident, so its libraries must stay constructed.
  if (!EFI_ERROR (Status)) {
    // gST stands in for the SystemTable argument, which an unload handler does not receive.
    ProcessLibraryDestructorList (ImageHandle, gST);
  }
  return Status;
}

EFI_STATUS EFIAPI _ModuleEntryPoint (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable)
{
  if (_gUefiDriverRevision != 0) {
    if (SystemTable == nullptr || SystemTable->Hdr.Revision < _gUefiDriverRevision) {
      // No constructor has run yet, so there is nothing to destruct.
      return EFI_INCOMPATIBLE_VERSION;
    }
  }

  // Must come before the gBS test below: gBS stays null until its library's constructor runs.
  ProcessLibraryConstructorList (ImageHandle, SystemTable);

  if (_gDriverUnloadImageCount != 0) {
    EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
    EFI_STATUS Status = EFI_NOT_FOUND;
    if (gBS != nullptr) {
      Status = gBS->HandleProtocol (ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage);
    }
    ASSERT_EFI_ERROR (Status);
    if (!EFI_ERROR (Status) && LoadedImage != nullptr) {
      LoadedImage->Unload = _DriverUnloadHandler;
    }
  }

  EFI_STATUS Status = ProcessModuleEntryPointList (ImageHandle, SystemTable);
  // A failed start gets no later unload call, so the destructors run here.
  if (EFI_ERROR (Status)) {
    ProcessLibraryDestructorList (ImageHandle, SystemTable);
  }
  return Status;
}

}  // extern "C"
