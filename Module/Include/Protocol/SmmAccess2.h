// EFI_SMM_ACCESS2_PROTOCOL (PI specification, volume 4).
#pragma once

#include <Pi/PiSmmCis.h>

#define EFI_SMM_ACCESS2_PROTOCOL_GUID                                              \
  {                                                                                \
    0xc2702b74, 0x800c, 0x4131, { 0x87, 0x46, 0x8f, 0xb5, 0xb8, 0x9c, 0xe4, 0xac } \
  }

// Declared ahead of its body because the function types below take a pointer to it as This.
typedef struct _EFI_SMM_ACCESS2_PROTOCOL EFI_SMM_ACCESS2_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_SMM_OPEN2) (IN EFI_SMM_ACCESS2_PROTOCOL *This);
typedef EFI_STATUS (EFIAPI *EFI_SMM_CLOSE2) (IN EFI_SMM_ACCESS2_PROTOCOL *This);
typedef EFI_STATUS (EFIAPI *EFI_SMM_LOCK2) (IN EFI_SMM_ACCESS2_PROTOCOL *This);
// SmramMapSize in: bytes available at SmramMap; out: bytes the full map needs.
typedef EFI_STATUS (EFIAPI *EFI_SMM_CAPABILITIES2) (IN CONST EFI_SMM_ACCESS2_PROTOCOL *This, IN OUT UINTN *SmramMapSize,
                                                    IN OUT EFI_SMRAM_DESCRIPTOR *SmramMap);

struct _EFI_SMM_ACCESS2_PROTOCOL {
  EFI_SMM_OPEN2 Open;
  EFI_SMM_CLOSE2 Close;
  EFI_SMM_LOCK2 Lock;
  // Usually called twice: a first call with size 0 fails with EFI_BUFFER_TOO_SMALL and reports the
  // bytes needed, and a second fills a buffer of that size. At 32 bytes a descriptor, three ranges
  // need 96 bytes.
  EFI_SMM_CAPABILITIES2 GetCapabilities;
  // One byte each, at 0x20 and 0x21. Widening BOOLEAN would move OpenState and trip the assertion
  // below.
  BOOLEAN LockState;
  BOOLEAN OpenState;
};
static_assert (offsetof (EFI_SMM_ACCESS2_PROTOCOL, Open) == 0x00);
static_assert (offsetof (EFI_SMM_ACCESS2_PROTOCOL, Close) == 0x08);
static_assert (offsetof (EFI_SMM_ACCESS2_PROTOCOL, Lock) == 0x10);
static_assert (offsetof (EFI_SMM_ACCESS2_PROTOCOL, GetCapabilities) == 0x18);
static_assert (offsetof (EFI_SMM_ACCESS2_PROTOCOL, LockState) == 0x20);
static_assert (offsetof (EFI_SMM_ACCESS2_PROTOCOL, OpenState) == 0x21);

extern "C" EFI_GUID gEfiSmmAccess2ProtocolGuid;
