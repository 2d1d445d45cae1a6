// UEFI system table, boot services and runtime services header (UEFI 2.x, x64 layout).
// Only the services this module calls carry prototypes; the rest are placeholders that
// hold their slot so the offsets match the UEFI specification.
#pragma once

#include <Uefi/UefiBaseType.h>

typedef struct {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;
static_assert (sizeof (EFI_TABLE_HEADER) == 24);

typedef enum {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  // An upper bound for the types above, here 15, and not a type to allocate from.
  EfiMaxMemoryType
} EFI_MEMORY_TYPE;
static_assert (sizeof (EFI_MEMORY_TYPE) == 4);

typedef enum {
  EFI_NATIVE_INTERFACE
} EFI_INTERFACE_TYPE;

// Takes no arguments, so calling a placeholder slot with the real service's arguments does not
// compile. A service needs its own prototype before it can be used.
typedef VOID (EFIAPI *EFI_UNUSED_SERVICE) (VOID);

typedef EFI_STATUS (EFIAPI *EFI_FREE_POOL) (IN VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_HANDLE_PROTOCOL) (IN EFI_HANDLE Handle, IN EFI_GUID *Protocol, OUT VOID **Interface);
typedef EFI_STATUS (EFIAPI *EFI_LOCATE_PROTOCOL) (IN EFI_GUID *Protocol, IN VOID *Registration OPTIONAL,
                                                  OUT VOID **Interface);
typedef EFI_STATUS (EFIAPI *EFI_ALLOCATE_POOL) (IN EFI_MEMORY_TYPE PoolType, IN UINTN Size, OUT VOID **Buffer);
typedef EFI_STATUS (EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE) (IN OUT EFI_HANDLE *Handle, IN EFI_GUID *Protocol,
                                                             IN EFI_INTERFACE_TYPE InterfaceType, IN VOID *Interface);

typedef struct {
  EFI_TABLE_HEADER Hdr;
  EFI_UNUSED_SERVICE RaiseTPL;
  EFI_UNUSED_SERVICE RestoreTPL;
  EFI_UNUSED_SERVICE AllocatePages;
  EFI_UNUSED_SERVICE FreePages;
  EFI_UNUSED_SERVICE GetMemoryMap;
  // Five 8-byte slots after the 24-byte header give 24 + 40 = 64, the 0x40 asserted below.
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  EFI_UNUSED_SERVICE CreateEvent;
  EFI_UNUSED_SERVICE SetTimer;
  EFI_UNUSED_SERVICE WaitForEvent;
  EFI_UNUSED_SERVICE SignalEvent;
  EFI_UNUSED_SERVICE CloseEvent;
  EFI_UNUSED_SERVICE CheckEvent;
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  EFI_UNUSED_SERVICE ReinstallProtocolInterface;
  EFI_UNUSED_SERVICE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  // Still occupies the slot at 0xA0; removing it would pull every later service, LocateProtocol
  // included, 8 bytes forward.
  VOID *Reserved;
  EFI_UNUSED_SERVICE RegisterProtocolNotify;
  EFI_UNUSED_SERVICE LocateHandle;
  EFI_UNUSED_SERVICE LocateDevicePath;
  EFI_UNUSED_SERVICE InstallConfigurationTable;
  EFI_UNUSED_SERVICE LoadImage;
  EFI_UNUSED_SERVICE StartImage;
  EFI_UNUSED_SERVICE Exit;
  EFI_UNUSED_SERVICE UnloadImage;
  EFI_UNUSED_SERVICE ExitBootServices;
  EFI_UNUSED_SERVICE GetNextMonotonicCount;
  EFI_UNUSED_SERVICE Stall;
  EFI_UNUSED_SERVICE SetWatchdogTimer;
  EFI_UNUSED_SERVICE ConnectController;
  EFI_UNUSED_SERVICE DisconnectController;
  EFI_UNUSED_SERVICE OpenProtocol;
  EFI_UNUSED_SERVICE CloseProtocol;
  EFI_UNUSED_SERVICE OpenProtocolInformation;
  EFI_UNUSED_SERVICE ProtocolsPerHandle;
  EFI_UNUSED_SERVICE LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_UNUSED_SERVICE InstallMultipleProtocolInterfaces;
  EFI_UNUSED_SERVICE UninstallMultipleProtocolInterfaces;
  EFI_UNUSED_SERVICE CalculateCrc32;
  EFI_UNUSED_SERVICE CopyMem;
  EFI_UNUSED_SERVICE SetMem;
  EFI_UNUSED_SERVICE CreateEventEx;
} EFI_BOOT_SERVICES;
static_assert (offsetof (EFI_BOOT_SERVICES, AllocatePool) == 0x40);
static_assert (offsetof (EFI_BOOT_SERVICES, FreePool) == 0x48);
static_assert (offsetof (EFI_BOOT_SERVICES, InstallProtocolInterface) == 0x80);
static_assert (offsetof (EFI_BOOT_SERVICES, HandleProtocol) == 0x98);
static_assert (offsetof (EFI_BOOT_SERVICES, LocateProtocol) == 0x140);
static_assert (sizeof (EFI_BOOT_SERVICES) == 0x178);

typedef struct {
  EFI_TABLE_HEADER Hdr;
  // Held as an array because no runtime service is called by name: 24 + 14 * 8 = 136 bytes, or
  // 0x88.
  EFI_UNUSED_SERVICE Services[14];
} EFI_RUNTIME_SERVICES;
static_assert (sizeof (EFI_RUNTIME_SERVICES) == 0x88);

typedef struct {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
} EFI_CONFIGURATION_TABLE;
static_assert (sizeof (EFI_CONFIGURATION_TABLE) == 24);
static_assert (offsetof (EFI_CONFIGURATION_TABLE, VendorTable) == 16);

typedef struct {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  UINT32 FirmwareRevision;
  // Begins at 0x28, after 4 bytes of padding behind the 32-bit revision at 0x20.
  EFI_HANDLE ConsoleInHandle;
  VOID *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  VOID *ConOut;
  EFI_HANDLE StandardErrorHandle;
  VOID *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  // Number of entries in the ConfigurationTable array. Installing a table can change both the
  // count and the array's address, so read the two together when they are needed.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
} EFI_SYSTEM_TABLE;
static_assert (offsetof (EFI_SYSTEM_TABLE, Hdr.Revision) == 0x08);
static_assert (offsetof (EFI_SYSTEM_TABLE, FirmwareRevision) == 0x20);
static_assert (offsetof (EFI_SYSTEM_TABLE, RuntimeServices) == 0x58);
static_assert (offsetof (EFI_SYSTEM_TABLE, BootServices) == 0x60);
static_assert (offsetof (EFI_SYSTEM_TABLE, NumberOfTableEntries) == 0x68);
static_assert (offsetof (EFI_SYSTEM_TABLE, ConfigurationTable) == 0x70);
static_assert (sizeof (EFI_SYSTEM_TABLE) == 0x78);

#define EFI_SYSTEM_TABLE_SIGNATURE 0x5453595320494249ULL      // "IBI SYST"
#define EFI_BOOT_SERVICES_SIGNATURE 0x56524553544f4f42ULL     // "BOOTSERV"
#define EFI_RUNTIME_SERVICES_SIGNATURE 0x56524553544e5552ULL  // "RUNTSERV"

typedef EFI_STATUS (EFIAPI *EFI_IMAGE_ENTRY_POINT) (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
typedef EFI_STATUS (EFIAPI *EFI_IMAGE_UNLOAD) (IN EFI_HANDLE ImageHandle);
