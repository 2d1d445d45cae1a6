// The few PEI phase types the board-data PEIM uses (PI specification, volume 1), for the
// 32-bit PEI phase of the firmware it runs in: UINTN and pointers are 32 bits there and
// EFIAPI is the C calling convention.
#pragma once

#include <stddef.h>
#include <stdint.h>

static_assert (sizeof (void *) == 4, "the firmware's PEI phase runs in 32-bit mode");

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef uint32_t UINTN;
typedef char CHAR8;
typedef void VOID;
typedef UINTN EFI_STATUS;
typedef VOID *EFI_PEI_FILE_HANDLE;

#define IN
#define OUT
#define CONST const
#define STATIC static
#define EFIAPI __cdecl

#define EFI_SUCCESS 0u
#define EFI_ERROR(Status) (((Status)&0x80000000u) != 0)

typedef struct {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;
static_assert (sizeof (EFI_TABLE_HEADER) == 24);

typedef struct _EFI_PEI_SERVICES EFI_PEI_SERVICES;

// Allocates a HOB of Type and Length (header included) at the end of the HOB list and
// fills in its generic header; *Hob points at that header.
typedef EFI_STATUS (EFIAPI *EFI_PEI_CREATE_HOB) (IN CONST EFI_PEI_SERVICES **PeiServices, IN UINT16 Type,
                                                 IN UINT16 Length, OUT VOID **Hob);

typedef VOID *EFI_PEI_UNUSED_SERVICE;

struct _EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_UNUSED_SERVICE InstallPpi;
  EFI_PEI_UNUSED_SERVICE ReInstallPpi;
  EFI_PEI_UNUSED_SERVICE LocatePpi;
  EFI_PEI_UNUSED_SERVICE NotifyPpi;
  EFI_PEI_UNUSED_SERVICE GetBootMode;
  EFI_PEI_UNUSED_SERVICE SetBootMode;
  EFI_PEI_UNUSED_SERVICE GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
};
static_assert (offsetof (EFI_PEI_SERVICES, CreateHob) == 0x34);

#define EFI_HOB_TYPE_GUID_EXTENSION 0x0004

// The generic header every HOB starts with.
typedef struct {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
} EFI_HOB_GENERIC_HEADER;
static_assert (sizeof (EFI_HOB_GENERIC_HEADER) == 8);

// A GUID-extension HOB's header; its data follows at offset 24.
#define GUID_HOB_HEADER_SIZE 24
