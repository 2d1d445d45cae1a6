// UefiDriverEntryPoint library class and the module start-up lists it drives.
#pragma once

#include <Uefi/UefiServices.h>

extern "C" {

extern const UINT32 _gUefiDriverRevision;
extern const UINT8 _gDriverUnloadImageCount;

EFI_STATUS EFIAPI _ModuleEntryPoint (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI _DriverUnloadHandler (IN EFI_HANDLE ImageHandle);
[[noreturn]] VOID EFIAPI ExitDriver (IN EFI_STATUS Status);

// Generated per module in an EDK II build; written by hand in this module's AutoGen.
VOID EFIAPI ProcessLibraryConstructorList (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI ProcessModuleEntryPointList (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
VOID EFIAPI ProcessLibraryDestructorList (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI ProcessModuleUnloadList (IN EFI_HANDLE ImageHandle);

}  // extern "C"
