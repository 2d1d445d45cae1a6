// The module's own entry routine and the GUIDs of the data blocks it publishes.
#pragma once

#include <PiSmm.h>

extern "C" {

// HOB GUIDs (producer side) and protocol GUIDs (consumer side) of the three blocks.
extern EFI_GUID gDataBlock1HobGuid;
extern EFI_GUID gDataBlock2HobGuid;
extern EFI_GUID gDataBlock3HobGuid;
extern EFI_GUID gDataBlock1ProtocolGuid;
extern EFI_GUID gDataBlock2ProtocolGuid;
extern EFI_GUID gDataBlock3ProtocolGuid;

// Copies each block into SMRAM pool and installs the copy as an SMM protocol: blocks 1
// and 2 on one new handle, block 3 on another. EFI_NOT_FOUND for a missing (or too short)
// HOB, EFI_OUT_OF_RESOURCES when the pool refuses a copy, or the installation's error;
// blocks published before a failure stay published.
EFI_STATUS EFIAPI PublishSmmDataBlocks (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

}  // extern "C"
