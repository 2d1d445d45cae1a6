// The services the probe driver calls that the driver itself does not, typed here over the
// tables' unused slots (UEFI and PI specifications; x64 layout).
#pragma once

#include <PiSmm.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SmmAccess2.h>
#include <Protocol/SmmBase2.h>

typedef enum {
  AllHandles,
  ByRegisterNotify,
  ByProtocol
} EFI_LOCATE_SEARCH_TYPE;

// Fills Buffer with the handles that carry Protocol; *BufferSize in bytes, in and out.
typedef EFI_STATUS (EFIAPI *EFI_LOCATE_HANDLE) (IN EFI_LOCATE_SEARCH_TYPE SearchType, IN EFI_GUID *Protocol,
                                                IN VOID *SearchKey, IN OUT UINTN *BufferSize, OUT EFI_HANDLE *Buffer);

inline EFI_LOCATE_HANDLE SmmLocateHandleService (EFI_SMM_SYSTEM_TABLE2 *Smst)
{
  return (EFI_LOCATE_HANDLE)(VOID *)Smst->SmmLocateHandle;
}

inline EFI_HANDLE_PROTOCOL SmmHandleProtocolService (EFI_SMM_SYSTEM_TABLE2 *Smst)
{
  return (EFI_HANDLE_PROTOCOL)(VOID *)Smst->SmmHandleProtocol;
}

inline EFI_LOCATE_HANDLE BootLocateHandleService (EFI_BOOT_SERVICES *BootServices)
{
  return (EFI_LOCATE_HANDLE)(VOID *)BootServices->LocateHandle;
}

static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmmHandleProtocol) == 0xB8);
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmmLocateHandle) == 0xC8);
static_assert (offsetof (EFI_BOOT_SERVICES, LocateHandle) == 0xB0);

// Name, GUID and interface size of one data-block protocol (the generated table's rows).
typedef struct {
  CONST CHAR8 *Name;
  EFI_GUID Guid;
  UINTN Size;
} DATA_BLOCK_PROTOCOL;
