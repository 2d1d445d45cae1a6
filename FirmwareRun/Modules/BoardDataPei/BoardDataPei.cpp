// Board-data PEIM for the firmware test machine: builds the data-block GUID HOBs an
// earlier boot phase leaves for the driver, with the bytes of one emulator scenario, so the
// driver finds on the real machine the board data the emulator hands it. Dispatched once
// permanent memory is installed (its dependency), so the HOBs are built in memory that
// reaches DXE and SMM unchanged. It also sets the scenario's print-level mask in the RTC's
// CMOS, where the driver reads it, and reads it back to COM1.
// The types first: the generated tables use them.
#include "PeiServices.h"

#include "BoardDataHobs.h"
#include "Com1Console.h"

// The RTC's CMOS, standard bank: an index written to 0x70, the byte through 0x71. Bit 7
// of the index masks NMIs and is left clear.
STATIC CONST UINT16 CMOS_INDEX_PORT = 0x70;
STATIC CONST UINT16 CMOS_DATA_PORT = 0x71;

STATIC VOID SetPrintLevelMask (VOID)
{
  UINT32 Written = 0;
  UINT32 ReadBack = 0;
  for (UINTN Index = 0; Index < sizeof (mBoardDataCmos); Index++) {
    com1::PortWrite8 (CMOS_INDEX_PORT, (UINT8)(BOARD_DATA_CMOS_OFFSET + Index));
    com1::PortWrite8 (CMOS_DATA_PORT, mBoardDataCmos[Index]);
    Written |= (UINT32)mBoardDataCmos[Index] << (8 * Index);
  }
  for (UINTN Index = 0; Index < sizeof (mBoardDataCmos); Index++) {
    com1::PortWrite8 (CMOS_INDEX_PORT, (UINT8)(BOARD_DATA_CMOS_OFFSET + Index));
    ReadBack |= (UINT32)com1::PortRead8 (CMOS_DATA_PORT) << (8 * Index);
  }
  com1::Text ("BoardDataPei: cmos print-level-mask=0x");
  com1::Hex (Written, 8);
  com1::Text (" read-back=0x");
  com1::Hex (ReadBack, 8);
  com1::Text ("\n");
}

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint (IN EFI_PEI_FILE_HANDLE FileHandle,
                                                IN CONST EFI_PEI_SERVICES **PeiServices)
{
  (void)FileHandle;
  com1::Text ("BoardDataPei: scenario " BOARD_DATA_SCENARIO ", data block HOBs omitted: [" BOARD_DATA_OMITTED "]\n");
  SetPrintLevelMask ();

  for (UINTN Offset = 0; Offset + GUID_HOB_HEADER_SIZE <= BOARD_DATA_HOBS_SIZE;) {
    CONST UINT8 *Record = &mBoardDataHobs[Offset];
    UINT16 Length = (UINT16)com1::ReadLe (Record + 2, 2);
    VOID *Hob = nullptr;
    EFI_STATUS Status = (*PeiServices)->CreateHob (PeiServices, EFI_HOB_TYPE_GUID_EXTENSION, Length, &Hob);
    if (EFI_ERROR (Status) || Hob == nullptr) {
      com1::Text ("BoardDataPei: CreateHob failed, status 0x");
      com1::Hex (Status, sizeof (UINTN) * 2);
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
    com1::Hex ((UINTN)Hob, sizeof (UINTN) * 2);
    com1::Text (", ");
    com1::Decimal (Length - GUID_HOB_HEADER_SIZE);
    com1::Text (" data bytes\n");
    Offset += Length;
  }
  return EFI_SUCCESS;
}
