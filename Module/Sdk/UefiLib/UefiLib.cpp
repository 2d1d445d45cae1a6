/*
 * Finds a vendor table by GUID with a linear scan of the system table's configuration array; until
 * gST is set, a lookup with valid arguments ends in EFI_NOT_FOUND.
 */
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

extern "C" EFI_STATUS EFIAPI EfiGetSystemConfigurationTable (IN EFI_GUID *TableGuid, OUT VOID **Table)
{
  ASSERT (TableGuid != NULL);
  ASSERT (Table != NULL);
  if (TableGuid == nullptr || Table == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Table = nullptr;
  if (gST == nullptr || gST->ConfigurationTable == nullptr) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    // The first match wins if a GUID is listed twice.
    if (CompareGuid (TableGuid, &gST->ConfigurationTable[Index].VendorGuid)) {
      *Table = gST->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
