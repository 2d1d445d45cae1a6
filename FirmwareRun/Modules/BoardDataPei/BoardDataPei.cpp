// Board-data PEIM for the firmware test machine: builds the data-block GUID HOBs an
// earlier boot phase leaves for the driver, with the bytes of one emulator scenario, so the
// driver finds on the real machine the board data the emulator hands it. Dispatched once
// permanent memory is installed (its dependency), so the HOBs are built in memory that
// reaches DXE and SMM unchanged.
#include "PeiServices.h"
#include "BoardDataHobs.h"
#include "Com1Console.h"

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint (IN EFI_PEI_FILE_HANDLE FileHandle, IN CONST EFI_PEI_SERVICES **PeiServices)
{
  (VOID)FileHandle;
  com1::Text ("BoardDataPei: scenario " BOARD_DATA_SCENARIO ", data block HOBs omitted: [" BOARD_DATA_OMITTED "]\n");

  for (UINTN Offset = 0; Offset + GUID_HOB_HEADER_SIZE <= BOARD_DATA_HOBS_SIZE;) {
    CONST UINT8 *Record = &mBoardDataHobs[Offset];
    UINT16 Length = (UINT16)com1::ReadLe (Record + 2, 2);
    VOID *Hob = nullptr;
    EFI_STATUS Status = (*PeiServices)->CreateHob (PeiServices, EFI_HOB_TYPE_GUID_EXTENSION, Length, &Hob);
    if (EFI_ERROR (Status) || Hob == nullptr) {
      com1::Text ("BoardDataPei: CreateHob failed, status 0x");
      com1::Hex (Status, 8);
      com1::Text ("\n");
      return Status;
    }
    // The PEI core has written the generic header; the GUID and the data follow it.
    UINT8 *Bytes = (UINT8 *)Hob;
    for (UINTN Index = sizeof (EFI_HOB_GENERIC_HEADER); Index < Length; Index++) {
      Bytes[Index] = Record[Index];
    }
    com1::Text ("BoardDataPei: GUID HOB ");
    com1::Guid (Record + sizeof (EFI_HOB_GENERIC_HEADER));
    com1::Text (" at 0x");
    com1::Hex ((UINT32)(UINTN)Hob, 8);
    com1::Text (", ");
    com1::Decimal (Length - GUID_HOB_HEADER_SIZE);
    com1::Text (" data bytes\n");
    Offset += Length;
  }
  return EFI_SUCCESS;
}
