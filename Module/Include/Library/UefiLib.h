#pragma once

#include <Uefi/UefiServices.h>

extern "C" {

// The VendorTable of the first entry of gST's configuration table whose VendorGuid is
// TableGuid; EFI_NOT_FOUND (and *Table = NULL) when none matches.
EFI_STATUS EFIAPI EfiGetSystemConfigurationTable (IN EFI_GUID *TableGuid, OUT VOID **Table);

}  // extern "C"
