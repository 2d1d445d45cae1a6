// SMM system table (PI specification, volume 4, EFI_SMM_SYSTEM_TABLE2), x64 layout.
#pragma once

#include <Uefi/UefiServices.h>

typedef struct {
  EFI_UNUSED_SERVICE Read;
  EFI_UNUSED_SERVICE Write;
} EFI_SMM_IO_ACCESS2;

typedef struct {
  EFI_SMM_IO_ACCESS2 Mem;
  EFI_SMM_IO_ACCESS2 Io;
} EFI_SMM_CPU_IO2_PROTOCOL;
static_assert (sizeof (EFI_SMM_CPU_IO2_PROTOCOL) == 32);

typedef EFI_STATUS (EFIAPI *EFI_SMM_INSTALL_PROTOCOL_INTERFACE) (IN OUT EFI_HANDLE *Handle, IN EFI_GUID *Protocol,
                                                                 IN EFI_INTERFACE_TYPE InterfaceType,
                                                                 IN VOID *Interface);

typedef struct {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *SmmFirmwareVendor;
  UINT32 SmmFirmwareRevision;
  // Four bytes of alignment padding precede this pointer, because the 32-bit revision at 0x20 ends
  // at 0x24.
  EFI_UNUSED_SERVICE SmmInstallConfigurationTable;
  EFI_SMM_CPU_IO2_PROTOCOL SmmIo;
  // The pool services reuse the boot services' function types, so both pools are called alike. A
  // buffer must still be freed through the table that allocated it.
  EFI_ALLOCATE_POOL SmmAllocatePool;
  EFI_FREE_POOL SmmFreePool;
  EFI_UNUSED_SERVICE SmmAllocatePages;
  EFI_UNUSED_SERVICE SmmFreePages;
  EFI_UNUSED_SERVICE SmmStartupThisAp;
  UINTN CurrentlyExecutingCpu;
  UINTN NumberOfCpus;
  UINTN *CpuSaveStateSize;
  VOID **CpuSaveState;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *SmmConfigurationTable;
  // Publishes into the SMM protocol database, which is separate from the one behind gBS; a
  // protocol installed here is not found by gBS->LocateProtocol.
  EFI_SMM_INSTALL_PROTOCOL_INTERFACE SmmInstallProtocolInterface;
  EFI_UNUSED_SERVICE SmmUninstallProtocolInterface;
  EFI_UNUSED_SERVICE SmmHandleProtocol;
  EFI_UNUSED_SERVICE SmmRegisterProtocolNotify;
  EFI_UNUSED_SERVICE SmmLocateHandle;
  EFI_UNUSED_SERVICE SmmLocateProtocol;
  EFI_UNUSED_SERVICE SmiManage;
  EFI_UNUSED_SERVICE SmiHandlerRegister;
  EFI_UNUSED_SERVICE SmiHandlerUnRegister;
} EFI_SMM_SYSTEM_TABLE2;
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmmFirmwareVendor) == 0x18);
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmmFirmwareRevision) == 0x20);
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmmInstallConfigurationTable) == 0x28);
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmmIo) == 0x30);
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmmAllocatePool) == 0x50);
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmmFreePool) == 0x58);
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmmInstallProtocolInterface) == 0xA8);
static_assert (sizeof (EFI_SMM_SYSTEM_TABLE2) == 0xF0);

#define SMM_SMST_SIGNATURE 0x54534D53ULL  // "SMST"

// SMRAM range record (PI specification, EFI_SMRAM_DESCRIPTOR).
typedef struct {
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  // Where the processor sees the range, which may differ from PhysicalStart.
  EFI_PHYSICAL_ADDRESS CpuStart;
  UINT64 PhysicalSize;
  UINT64 RegionState;
} EFI_SMRAM_DESCRIPTOR;
static_assert (sizeof (EFI_SMRAM_DESCRIPTOR) == 32);
