#include <Library/DebugLib.h>
#include <Library/SmmServicesTableLib.h>
#include <Protocol/SmmBase2.h>

extern "C" {

EFI_SMM_SYSTEM_TABLE2 *gSmst = nullptr;

namespace {
EFI_SMM_BASE2_PROTOCOL *mInternalSmmBase2 = nullptr;
}

// Reaches the boot services through its argument, not gBS: it must not depend on the
// order of the other constructors.
EFI_STATUS EFIAPI SmmServicesTableLibConstructor (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable)
{
  (void)ImageHandle;
  EFI_SMM_BASE2_PROTOCOL *InternalSmmBase2 = nullptr;
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (SystemTable != nullptr && SystemTable->BootServices != nullptr) {
    Status = SystemTable->BootServices->LocateProtocol (&gEfiSmmBase2ProtocolGuid, nullptr, (VOID **)&InternalSmmBase2);
  }
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    InternalSmmBase2 = nullptr;
  }
  ASSERT (InternalSmmBase2 != NULL);
  mInternalSmmBase2 = InternalSmmBase2;
  if (InternalSmmBase2 != nullptr && EFI_ERROR (InternalSmmBase2->GetSmstLocation (InternalSmmBase2, &gSmst))) {
    gSmst = nullptr;  // a failed call may still have stored a pointer: it is no table
  }
  // Without the SMM system table gSmst stays null: the allocation library then refuses
  // every allocation, so the load ends in an error and nothing calls through it.
  ASSERT (gSmst != NULL);
  return EFI_SUCCESS;
}

}  // extern "C"
