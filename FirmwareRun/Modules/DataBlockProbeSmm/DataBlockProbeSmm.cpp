// Probe driver for the firmware test machine: an SMM driver that the SMM core dispatches
// once the three data-block protocols are installed (its dependency). From inside SMM it
// reads back what the driver published - each protocol's handle, interface and bytes,
// through the SMM services table - and where the SMM core loaded and relocated the
// driver's image, prints it all on COM1 and then parks the processor in SMM, so that the
// machine's monitor sees it there. Each line starts with "DataBlockProbeSmm: ".
#include "ProbeServices.h"

#include "Com1Console.h"
#include "DataBlockProtocols.h"
#include "LoadedPeImage.h"

namespace {

// The GUID objects are writable because the lookup services take a plain EFI_GUID pointer, not a
// const one.
EFI_GUID mSmmBase2Guid = EFI_SMM_BASE2_PROTOCOL_GUID;
EFI_GUID mSmmAccess2Guid = EFI_SMM_ACCESS2_PROTOCOL_GUID;
EFI_GUID mLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;

// Capacity of the shared handle buffer. With more than 256 matches a lookup returns an error
// instead of a partial list.
constexpr UINTN MAX_HANDLES = 256;
constexpr UINTN MAX_SMRAM_RANGES = 16;
// ReportProtocols and FindDriverImage both overwrite this buffer with every lookup, so a handle
// must be used before the next lookup runs.
EFI_HANDLE mHandles[MAX_HANDLES];

// Starts an output line but does not end it, so callers append fields and write the line feed
// themselves.
VOID Line (CONST CHAR8 *Text)
{
  com1::Text ("DataBlockProbeSmm: ");
  com1::Text (Text);
}

// Prints 16 digits with leading zeros, so 0x1000 under " size=" comes out as "
// size=0x0000000000001000". The label brings its own leading space and equals sign.
VOID Address (CONST CHAR8 *Label, UINT64 Value)
{
  com1::Text (Label);
  com1::Text ("0x");
  com1::Hex (Value, 16);
}

VOID ReportStatus (CONST CHAR8 *What, EFI_STATUS Status)
{
  Line (What);
  Address (" failed: status=", Status);
  com1::Text ("\n");
}

// Asks through the boot services, not the SMM table. A failure is printed and ends only this part
// of the report.
VOID ReportSmram (EFI_BOOT_SERVICES *BootServices)
{
  EFI_SMM_ACCESS2_PROTOCOL *Access = nullptr;
  EFI_STATUS Status = BootServices->LocateProtocol (&mSmmAccess2Guid, nullptr, (VOID **)&Access);
  if (EFI_ERROR (Status) || Access == nullptr) {
    ReportStatus ("LocateProtocol (SMM Access2)", Status);
    return;
  }
  EFI_SMRAM_DESCRIPTOR Ranges[MAX_SMRAM_RANGES];
  // Goes in as the buffer's capacity in bytes and comes back as the bytes filled. With 32-byte
  // descriptors, 64 returned bytes mean two ranges.
  UINTN Size = sizeof (Ranges);
  Status = Access->GetCapabilities (Access, &Size, Ranges);
  if (EFI_ERROR (Status)) {
    ReportStatus ("GetCapabilities (SMM Access2)", Status);
    return;
  }
  for (UINTN Index = 0; Index < Size / sizeof (EFI_SMRAM_DESCRIPTOR); Index++) {
    Line ("smram");
    Address (" start=", Ranges[Index].PhysicalStart);
    Address (" size=", Ranges[Index].PhysicalSize);
    Address (" state=", Ranges[Index].RegionState);
    com1::Text ("\n");
  }
}

VOID ReportProtocols (EFI_SMM_SYSTEM_TABLE2 *Smst)
{
  for (CONST DATA_BLOCK_PROTOCOL &Protocol : mDataBlockProtocols) {
    // The table row is const and the services want a writable GUID pointer, hence the local copy.
    EFI_GUID Guid = Protocol.Guid;
    // Set again for each protocol, because the previous lookup replaced the capacity with its own
    // result size.
    UINTN Size = sizeof (mHandles);
    EFI_STATUS Status = SmmLocateHandleService (Smst) (ByProtocol, &Guid, nullptr, &Size, mHandles);
    if (EFI_ERROR (Status)) {
      Line ("protocol ");
      com1::Text (Protocol.Name);
      Address (" not found: status=", Status);
      com1::Text ("\n");
      // One missing protocol must not hide the others, so the loop goes on to the next row.
      continue;
    }
    for (UINTN Index = 0; Index < Size / sizeof (EFI_HANDLE); Index++) {
      UINT8 *Interface = nullptr;
      Status = SmmHandleProtocolService (Smst) (mHandles[Index], &Guid, (VOID **)&Interface);
      Line ("protocol ");
      com1::Text (Protocol.Name);
      Address (" handle=", (UINT64)(UINTN)mHandles[Index]);
      Address (" interface=", (UINT64)(UINTN)Interface);
      // Handle and interface are already printed here, so a failed query still shows which handle
      // it concerned.
      if (EFI_ERROR (Status) || Interface == nullptr) {
        Address (" status=", Status);
        com1::Text ("\n");
        continue;
      }
      com1::Text (" bytes=");
      // The length comes from the generated table, not from the driver, so the published block
      // must hold at least that many bytes. They are printed in memory order: 0A then FF gives
      // "0AFF".
      for (UINTN Byte = 0; Byte < Protocol.Size; Byte++) {
        com1::Hex (Interface[Byte], 2);
      }
      com1::Text ("\n");
    }
  }
}

// Image must not be null. Database is only a printed label for the handle database the image was
// found in.
VOID ReportImage (CONST CHAR8 *Label, EFI_LOADED_IMAGE_PROTOCOL *Image, CONST CHAR8 *Database)
{
  LOADED_PE_IMAGE_INFO Info;
  Line ("image ");
  com1::Text (Label);
  Address (" base=", (UINT64)(UINTN)Image->ImageBase);
  Address (" size=", Image->ImageSize);
  com1::Text (" database=");
  com1::Text (Database);
  // An image whose headers do not parse still gets its line, ending after the database name.
  if (ReadLoadedPeImage ((CONST UINT8 *)Image->ImageBase, Image->ImageSize, &Info)) {
    // The entry point is stored relative to the image: base 0x7F000000 with RVA 0x1000 prints
    // 0x7F001000.
    Address (" entry=", (UINT64)(UINTN)Image->ImageBase + Info.EntryPointRva);
    Address (" header-image-base=", Info.HeaderImageBase);
    com1::Text (" dir64-fixups=");
    com1::Decimal (Info.Dir64Fixups);
    com1::Text (" fixups-into-image=");
    com1::Decimal (Info.FixupsIntoImage);
  }
  com1::Text ("\n");
}

// Finds the driver's image among the loaded images by the PDB name its debug record carries.
BOOLEAN FindDriverImage (EFI_LOCATE_HANDLE LocateHandle, EFI_HANDLE_PROTOCOL HandleProtocol, CONST CHAR8 *Database)
{
  UINTN Size = sizeof (mHandles);
  if (EFI_ERROR (LocateHandle (ByProtocol, &mLoadedImageGuid, nullptr, &Size, mHandles))) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Size / sizeof (EFI_HANDLE); Index++) {
    EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
    LOADED_PE_IMAGE_INFO Info;
    // The order of these tests matters: Image must be fetched before its base is read, and Info
    // must be filled before PdbName is looked at.
    if (EFI_ERROR (HandleProtocol (mHandles[Index], &mLoadedImageGuid, (VOID **)&Image)) || Image == nullptr ||
        !ReadLoadedPeImage ((CONST UINT8 *)Image->ImageBase, Image->ImageSize, &Info) || Info.PdbName == nullptr ||
        !EndsWith (Info.PdbName, "Orvalisk.pdb")) {
      continue;
    }
    ReportImage ("driver", Image, Database);
    // Stops at the first match, so at most one driver image is reported for each database.
    return TRUE;
  }
  return FALSE;
}

[[noreturn]] __attribute__ ((noinline)) VOID ParkInSmm (VOID)
{
  for (;;) {
    __asm__ __volatile__("cli\n\thlt");
  }
}

}  // namespace

// Returns an error status only while it has no SMM system table. After that, failed steps are
// printed and skipped, and the function ends in ParkInSmm without returning to the SMM core.
extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;
  EFI_SMM_BASE2_PROTOCOL *SmmBase = nullptr;
  EFI_SMM_SYSTEM_TABLE2 *Smst = nullptr;
  BOOLEAN InSmram = FALSE;
  Line ("start\n");
  EFI_STATUS Status = BootServices->LocateProtocol (&mSmmBase2Guid, nullptr, (VOID **)&SmmBase);
  if (EFI_ERROR (Status) || SmmBase == nullptr) {
    ReportStatus ("LocateProtocol (SMM Base2)", Status);
    return Status;
  }
  // InSmram starts as FALSE, so the report claims SMM only if this call sets it.
  SmmBase->InSmm (SmmBase, &InSmram);
  Status = SmmBase->GetSmstLocation (SmmBase, &Smst);
  if (EFI_ERROR (Status) || Smst == nullptr) {
    ReportStatus ("GetSmstLocation", Status);
    return Status;
  }
  Line (InSmram ? "in-smm=TRUE" : "in-smm=FALSE");
  Address (" smst=", (UINT64)(UINTN)Smst);
  com1::Text ("\n");
  ReportSmram (BootServices);

  EFI_LOADED_IMAGE_PROTOCOL *Self = nullptr;
  if (!EFI_ERROR (BootServices->HandleProtocol (ImageHandle, &mLoadedImageGuid, (VOID **)&Self)) && Self != nullptr) {
    ReportImage ("probe", Self, "boot");
  }
  // The boot database is searched only when the SMM one has no match, and the "database=" field
  // shows which search succeeded.
  if (!FindDriverImage (SmmLocateHandleService (Smst), SmmHandleProtocolService (Smst), "smm") &&
      !FindDriverImage (BootLocateHandleService (BootServices), BootServices->HandleProtocol, "boot")) {
    Line ("image driver not found among the loaded images\n");
  }
  ReportProtocols (Smst);

  // Has to come before parking, since nothing more is printed afterwards.
  Line ("done");
  Address (" park=", (UINT64)(UINTN)&ParkInSmm);
  com1::Text ("\n");
  ParkInSmm ();
}
