// Reads a loaded PE32+ image: every offset is checked against the image's size first, since
// the probe walks images it did not load.
#include "LoadedPeImage.h"

namespace {

constexpr UINT32 DOS_NEW_HEADER_OFFSET = 0x3C;
constexpr UINT32 PE_SIGNATURE = 0x00004550;  // "PE\0\0"
constexpr UINT16 PE32_PLUS_MAGIC = 0x20B;
constexpr UINT32 COFF_HEADER_SIZE = 20;
// Offsets inside the PE32+ optional header.
constexpr UINT32 OPT_ENTRY_POINT = 16;
constexpr UINT32 OPT_IMAGE_BASE = 24;
constexpr UINT32 OPT_SIZE_OF_IMAGE = 56;
constexpr UINT32 OPT_DATA_DIRECTORIES = 112;
constexpr UINT32 DIRECTORY_BASE_RELOCATION = 5;
constexpr UINT32 DIRECTORY_DEBUG = 6;
constexpr UINT32 DEBUG_ENTRY_SIZE = 28;
constexpr UINT32 DEBUG_TYPE_CODEVIEW = 2;
constexpr UINT32 CODEVIEW_RSDS = 0x53445352;  // "RSDS"
// The name follows the 4-byte signature, a 16-byte GUID and a 4-byte age.
constexpr UINT32 CODEVIEW_NAME_OFFSET = 24;
constexpr UINT16 RELOCATION_DIR64 = 10;

// Assembles the value from single bytes, so At needs no alignment. The caller must already have
// checked the range.
UINT32 Read32 (CONST UINT8 *At)
{
  return (UINT32)At[0] | (UINT32)At[1] << 8 | (UINT32)At[2] << 16 | (UINT32)At[3] << 24;
}

UINT64 Read64 (CONST UINT8 *At) { return (UINT64)Read32 (At) | (UINT64)Read32 (At + 4) << 32; }

BOOLEAN Inside (UINT64 Offset, UINT64 Length, UINT64 Size) { return Offset <= Size && Length <= Size - Offset; }

// The caller has checked that the directory lies in the image. The returned name points into that
// image and is not a copy.
CONST CHAR8 *CodeViewName (CONST UINT8 *Base, UINT64 Size, UINT32 Rva, UINT32 Length)
{
  for (UINT32 At = 0; At + DEBUG_ENTRY_SIZE <= Length; At += DEBUG_ENTRY_SIZE) {
    CONST UINT8 *Entry = Base + Rva + At;
    UINT32 DataSize = Read32 (Entry + 16);
    UINT32 DataRva = Read32 (Entry + 20);
    // The range and minimum size are tested before the signature is read, and they also guarantee
    // at least one name byte.
    if (Read32 (Entry + 12) != DEBUG_TYPE_CODEVIEW || !Inside (DataRva, DataSize, Size) ||
        DataSize <= CODEVIEW_NAME_OFFSET || Read32 (Base + DataRva) != CODEVIEW_RSDS) {
      continue;
    }
    CONST CHAR8 *Name = (CONST CHAR8 *)(Base + DataRva + CODEVIEW_NAME_OFFSET);
    // A zero in the record's last byte ensures that a later scan of the name, as in EndsWith,
    // stops inside the record.
    if (Name[DataSize - CODEVIEW_NAME_OFFSET - 1] == '\0') {
      return Name;
    }
  }
  return nullptr;
}

VOID CountFixups (CONST UINT8 *Base, UINT64 Size, UINT32 Rva, UINT32 Length, LOADED_PE_IMAGE_INFO *Info)
{
  UINT64 Start = (UINT64)(UINTN)Base;
  for (UINT32 Block = 0; Block + 8 <= Length;) {
    UINT32 PageRva = Read32 (Base + Rva + Block);
    UINT32 BlockSize = Read32 (Base + Rva + Block + 4);
    // A size under 8 could stall the loop at zero, and one beyond the remainder would read past
    // the table. Counts gathered so far are kept.
    if (BlockSize < 8 || BlockSize > Length - Block) {
      return;
    }
    for (UINT32 At = Block + 8; At + 2 <= Block + BlockSize; At += 2) {
      UINT16 Entry = (UINT16)(Base[Rva + At] | Base[Rva + At + 1] << 8);
      // The low 12 bits are the offset in the page and the high 4 the type: entry 0xA123 on page
      // 0x2000 is type 10 at 0x2123.
      UINT64 Target = (UINT64)PageRva + (Entry & 0xFFF);
      if (Entry >> 12 != RELOCATION_DIR64 || !Inside (Target, 8, Size)) {
        continue;
      }
      Info->Dir64Fixups++;
      UINT64 Value = Read64 (Base + Target);
      // A relocated pointer into the image falls in this half-open range around its present base.
      if (Value >= Start && Value < Start + Size) {
        Info->FixupsIntoImage++;
      }
    }
    Block += BlockSize;
  }
}

}  // namespace

BOOLEAN ReadLoadedPeImage (CONST UINT8 *Base, UINT64 Size, LOADED_PE_IMAGE_INFO *Info)
{
  *Info = LOADED_PE_IMAGE_INFO{};
  // The first 0x40 bytes cover the DOS header, including the four-byte field at 0x3C read next.
  if (Base == nullptr || !Inside (0, 0x40, Size) || Base[0] != 'M' || Base[1] != 'Z') {
    return FALSE;
  }
  UINT32 Pe = Read32 (Base + DOS_NEW_HEADER_OFFSET);
  UINT32 Optional = Pe + 4 + COFF_HEADER_SIZE;
  // Requires room for all 16 directories, 264 bytes from the signature on. Optional is not used
  // for a read until this has passed.
  if (!Inside (Pe, 4 + COFF_HEADER_SIZE + OPT_DATA_DIRECTORIES + 16 * 8, Size) || Read32 (Base + Pe) != PE_SIGNATURE ||
      (UINT16)(Base[Optional] | Base[Optional + 1] << 8) != PE32_PLUS_MAGIC) {
    return FALSE;
  }
  Info->EntryPointRva = Read32 (Base + Optional + OPT_ENTRY_POINT);
  Info->HeaderImageBase = Read64 (Base + Optional + OPT_IMAGE_BASE);
  Info->SizeOfImage = Read32 (Base + Optional + OPT_SIZE_OF_IMAGE);
  CONST UINT8 *Directories = Base + Optional + OPT_DATA_DIRECTORIES;
  UINT32 DebugRva = Read32 (Directories + 8 * DIRECTORY_DEBUG);
  UINT32 DebugSize = Read32 (Directories + 8 * DIRECTORY_DEBUG + 4);
  // An absent directory, zero RVA and size, passes and yields no name. One outside the image is
  // skipped without failing the whole read.
  if (Inside (DebugRva, DebugSize, Size)) {
    Info->PdbName = CodeViewName (Base, Size, DebugRva, DebugSize);
  }
  UINT32 RelocRva = Read32 (Directories + 8 * DIRECTORY_BASE_RELOCATION);
  UINT32 RelocSize = Read32 (Directories + 8 * DIRECTORY_BASE_RELOCATION + 4);
  if (Inside (RelocRva, RelocSize, Size)) {
    CountFixups (Base, Size, RelocRva, RelocSize, Info);
  }
  return TRUE;
}

BOOLEAN EndsWith (CONST CHAR8 *Name, CONST CHAR8 *Suffix)
{
  UINTN NameLength = 0;
  UINTN SuffixLength = 0;
  while (Name[NameLength] != '\0') {
    NameLength++;
  }
  while (Suffix[SuffixLength] != '\0') {
    SuffixLength++;
  }
  // Also keeps the unsigned subtraction below from wrapping. A 20-character name and a
  // 12-character suffix are compared from index 8, with case significant.
  if (SuffixLength > NameLength) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < SuffixLength; Index++) {
    if (Name[NameLength - SuffixLength + Index] != Suffix[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}
