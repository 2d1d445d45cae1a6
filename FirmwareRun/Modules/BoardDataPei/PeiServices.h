// The few PEI phase types the board-data PEIM uses (PI specification, volume 1), for either
// PEI phase a firmware may have: a 32-bit one (UINTN and pointers of 32 bits, EFIAPI the C
// calling convention) or a 64-bit one (64 bits, the Microsoft x64 convention, which is
// what the x86_64 Windows target calls with anyway). The build makes the PEIM for the
// machine type of the firmware's PEI core.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
#if defined(__x86_64__)
typedef uint64_t UINTN;
#define EFIAPI __attribute__ ((ms_abi))
#elif defined(__i386__)
typedef uint32_t UINTN;
#define EFIAPI __cdecl
#else
#error "the board-data PEIM is built for IA32 or X64"
#endif
static_assert (sizeof (UINTN) == sizeof (void *));
typedef char CHAR8;
typedef void VOID;
typedef UINTN EFI_STATUS;
typedef VOID *EFI_PEI_FILE_HANDLE;

#define IN
#define OUT
#define CONST const
#define STATIC static

#define EFI_SUCCESS 0u
#define EFI_ERROR(Status) (((Status) >> (sizeof (UINTN) * 8 - 1)) != 0)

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
// 0x34 in a 32-bit PEI phase, 0x50 in a 64-bit one.
static_assert (offsetof (EFI_PEI_SERVICES, CreateHob) == sizeof (EFI_TABLE_HEADER) + 7 * sizeof (VOID *));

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
