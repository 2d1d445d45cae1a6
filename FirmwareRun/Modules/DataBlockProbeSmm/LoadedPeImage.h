// What the probe reads back from a PE32+ image as the SMM core left it in memory.
#pragma once

#include <Uefi.h>

typedef struct {
  UINT64 HeaderImageBase;  // the optional header's ImageBase field, as loaded
  UINT32 EntryPointRva;
  UINT32 SizeOfImage;
  CONST CHAR8 *PdbName;    // the CodeView record's file name, or NULL
  UINT32 Dir64Fixups;      // DIR64 base relocations listed
  UINT32 FixupsIntoImage;  // of those, how many now hold an address inside the loaded image
} LOADED_PE_IMAGE_INFO;

// FALSE when Base does not hold a PE32+ image of at most Size bytes.
BOOLEAN ReadLoadedPeImage (CONST UINT8 *Base, UINT64 Size, LOADED_PE_IMAGE_INFO *Info);

// TRUE when Name ends in Suffix.
BOOLEAN EndsWith (CONST CHAR8 *Name, CONST CHAR8 *Suffix);
