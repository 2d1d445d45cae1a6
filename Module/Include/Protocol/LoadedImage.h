// EFI_LOADED_IMAGE_PROTOCOL (UEFI specification).
#pragma once

#include <Uefi/UefiServices.h>

#define EFI_LOADED_IMAGE_PROTOCOL_GUID                                             \
  {                                                                                \
    0x5b1b31a1, 0x9562, 0x11d2, { 0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b } \
  }

typedef struct {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  VOID *FilePath;
  VOID *Reserved;
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  // The two 4-byte enums share the 8-byte slot at 0x50, which keeps Unload at 0x58. Widening
  // either one would move it.
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  // Called by the firmware when the image is to be unloaded; an image that leaves it NULL cannot
  // be unloaded once started.
  EFI_IMAGE_UNLOAD Unload;
} EFI_LOADED_IMAGE_PROTOCOL;
static_assert (offsetof (EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 0x40);
static_assert (offsetof (EFI_LOADED_IMAGE_PROTOCOL, Unload) == 0x58);
static_assert (sizeof (EFI_LOADED_IMAGE_PROTOCOL) == 0x60);

extern "C" EFI_GUID gEfiLoadedImageProtocolGuid;
