// EFI_SMM_BASE2_PROTOCOL (PI specification, volume 4).
#pragma once

#include <Pi/PiSmmCis.h>

#define EFI_SMM_BASE2_PROTOCOL_GUID                                                \
  {                                                                                \
    0xf4ccbfb7, 0xf6e0, 0x47fd, { 0x9d, 0xd4, 0x10, 0xa8, 0xf1, 0x50, 0xc1, 0x91 } \
  }

typedef struct _EFI_SMM_BASE2_PROTOCOL EFI_SMM_BASE2_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_SMM_INSIDE_OUT2) (IN CONST EFI_SMM_BASE2_PROTOCOL *This, OUT BOOLEAN *InSmram);
typedef EFI_STATUS (EFIAPI *EFI_SMM_GET_SMST_LOCATION2) (IN CONST EFI_SMM_BASE2_PROTOCOL *This,
                                                         IN OUT EFI_SMM_SYSTEM_TABLE2 **Smst);

struct _EFI_SMM_BASE2_PROTOCOL {
  EFI_SMM_INSIDE_OUT2 InSmm;
  EFI_SMM_GET_SMST_LOCATION2 GetSmstLocation;
};
static_assert (offsetof (EFI_SMM_BASE2_PROTOCOL, InSmm) == 0x00);
static_assert (offsetof (EFI_SMM_BASE2_PROTOCOL, GetSmstLocation) == 0x08);

extern "C" EFI_GUID gEfiSmmBase2ProtocolGuid;
