// The firmware-file-system layouts of the PI specification (volume 3): firmware volume
// header and block map, file headers, section headers, dependency opcodes, and the GUIDs
// that give those structures a meaning. Every offset and code is named here once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "uefi/Guid.h"

namespace fw {

using Guid = uefi::Guid;

// EFI_FIRMWARE_VOLUME_HEADER, then the block map ({NumBlocks, Length} pairs, {0, 0} last).
namespace fvh {
inline constexpr size_t kZeroVector = 0x00;  // 16 bytes
inline constexpr size_t kFileSystemGuid = 0x10;
inline constexpr size_t kFvLength = 0x20;         // u64
inline constexpr size_t kSignature = 0x28;        // u32 "_FVH"
inline constexpr size_t kAttributes = 0x2C;       // u32
inline constexpr size_t kHeaderLength = 0x30;     // u16
inline constexpr size_t kChecksum = 0x32;         // u16: the header's 16-bit words sum to 0
inline constexpr size_t kExtHeaderOffset = 0x34;  // u16, 0 when absent
inline constexpr size_t kRevision = 0x37;         // u8
inline constexpr size_t kBlockMap = 0x38;
inline constexpr size_t kBlockMapEntrySize = 8;
inline constexpr uint32_t kSignatureValue = 0x4856465F;  // "_FVH"
inline constexpr uint8_t kRevisionValue = 2;
inline constexpr uint32_t kErasePolarity = 0x00000800;  // EFI_FVB2_ERASE_POLARITY
inline constexpr uint32_t kAlignmentMask = 0x001F0000;  // EFI_FVB2_ALIGNMENT: log2 of it
inline constexpr unsigned kAlignmentShift = 16;
// EFI_FIRMWARE_VOLUME_EXT_HEADER: FvName, then ExtHeaderSize (u32).
inline constexpr size_t kExtFvName = 0x00;
inline constexpr size_t kExtHeaderSize = 0x10;
inline constexpr size_t kExtHeaderMinSize = 0x14;
}  // namespace fvh

// EFI_FFS_FILE_HEADER (24 bytes) and EFI_FFS_FILE_HEADER2 (32 bytes, for large files).
namespace ffs {
inline constexpr size_t kName = 0x00;
inline constexpr size_t kHeaderChecksum = 0x10;
inline constexpr size_t kFileChecksum = 0x11;
inline constexpr size_t kType = 0x12;
inline constexpr size_t kAttributes = 0x13;
inline constexpr size_t kSize = 0x14;  // 3 bytes
inline constexpr size_t kState = 0x17;
inline constexpr size_t kExtendedSize = 0x18;  // u64, EFI_FFS_FILE_HEADER2 only
inline constexpr size_t kHeaderSize = 24;
inline constexpr size_t kHeader2Size = 32;
inline constexpr size_t kMaxSmallSize = 0xFFFFFF;
inline constexpr size_t kFileAlignment = 8;  // files start 8-byte aligned in a volume

inline constexpr uint8_t kAttribLargeFile = 0x01;
inline constexpr uint8_t kAttribDataAlignment2 = 0x02;
inline constexpr uint8_t kAttribFixed = 0x04;
inline constexpr uint8_t kAttribDataAlignment = 0x38;  // bits 3-5
inline constexpr uint8_t kAttribChecksum = 0x40;
inline constexpr uint8_t kFixedChecksum = 0xAA;  // file checksum when kAttribChecksum is clear

// State bits in positive logic; a volume with erase polarity 1 stores them inverted.
inline constexpr uint8_t kStateHeaderConstruction = 0x01;
inline constexpr uint8_t kStateHeaderValid = 0x02;
inline constexpr uint8_t kStateDataValid = 0x04;
inline constexpr uint8_t kStateMarkedForUpdate = 0x08;
inline constexpr uint8_t kStateDeleted = 0x10;
inline constexpr uint8_t kStateHeaderInvalid = 0x20;
inline constexpr uint8_t kStateValidFile = kStateHeaderConstruction | kStateHeaderValid | kStateDataValid;

// EFI_FV_FILETYPE_*
inline constexpr uint8_t kTypeRaw = 0x01;
inline constexpr uint8_t kTypeFreeform = 0x02;
inline constexpr uint8_t kTypeSecurityCore = 0x03;
inline constexpr uint8_t kTypePeiCore = 0x04;
inline constexpr uint8_t kTypeDxeCore = 0x05;
inline constexpr uint8_t kTypePeim = 0x06;
inline constexpr uint8_t kTypeDriver = 0x07;
inline constexpr uint8_t kTypeCombinedPeimDriver = 0x08;
inline constexpr uint8_t kTypeApplication = 0x09;
inline constexpr uint8_t kTypeSmm = 0x0A;
inline constexpr uint8_t kTypeFirmwareVolumeImage = 0x0B;
inline constexpr uint8_t kTypeCombinedSmmDxe = 0x0C;
inline constexpr uint8_t kTypeSmmCore = 0x0D;
inline constexpr uint8_t kTypeSmmStandalone = 0x0E;
inline constexpr uint8_t kTypeSmmCoreStandalone = 0x0F;
inline constexpr uint8_t kTypePad = 0xF0;
}  // namespace ffs

// EFI_COMMON_SECTION_HEADER (4 bytes) and EFI_COMMON_SECTION_HEADER2 (8 bytes: Size[3]
// all ones, then a u32 ExtendedSize). Sections start 4-byte aligned.
namespace sect {
inline constexpr size_t kSize = 0x00;  // 3 bytes
inline constexpr size_t kType = 0x03;
inline constexpr size_t kExtendedSize = 0x04;  // u32
inline constexpr size_t kHeaderSize = 4;
inline constexpr size_t kHeader2Size = 8;
inline constexpr size_t kMaxSmallSize = 0xFFFFFE;  // 0xFFFFFF marks the large header
inline constexpr size_t kAlignment = 4;

// EFI_GUID_DEFINED_SECTION after the common header: GUID, DataOffset (u16), Attributes (u16).
inline constexpr size_t kGuidDefinition = 0x00;
inline constexpr size_t kGuidDataOffset = 0x10;
inline constexpr size_t kGuidAttributes = 0x12;
inline constexpr size_t kGuidCrc32 = 0x14;  // the CRC32 section's own field
inline constexpr size_t kGuidFieldsSize = 0x14;
inline constexpr uint16_t kGuidProcessingRequired = 0x01;
inline constexpr uint16_t kGuidAuthStatusValid = 0x02;

// EFI_SECTION_*
inline constexpr uint8_t kCompression = 0x01;
inline constexpr uint8_t kGuidDefined = 0x02;
inline constexpr uint8_t kDisposable = 0x03;
inline constexpr uint8_t kPe32 = 0x10;
inline constexpr uint8_t kPic = 0x11;
inline constexpr uint8_t kTe = 0x12;
inline constexpr uint8_t kDxeDepex = 0x13;
inline constexpr uint8_t kVersion = 0x14;
inline constexpr uint8_t kUserInterface = 0x15;
inline constexpr uint8_t kCompatibility16 = 0x16;
inline constexpr uint8_t kFirmwareVolumeImage = 0x17;
inline constexpr uint8_t kFreeformSubtypeGuid = 0x18;
inline constexpr uint8_t kRaw = 0x19;
inline constexpr uint8_t kPeiDepex = 0x1B;
inline constexpr uint8_t kSmmDepex = 0x1C;
}  // namespace sect

// Dependency expression opcodes (EFI_DEP_*).
namespace dep {
inline constexpr uint8_t kBefore = 0x00;
inline constexpr uint8_t kAfter = 0x01;
inline constexpr uint8_t kPush = 0x02;
inline constexpr uint8_t kAnd = 0x03;
inline constexpr uint8_t kOr = 0x04;
inline constexpr uint8_t kNot = 0x05;
inline constexpr uint8_t kTrue = 0x06;
inline constexpr uint8_t kFalse = 0x07;
inline constexpr uint8_t kEnd = 0x08;
inline constexpr uint8_t kSor = 0x09;
}  // namespace dep

namespace guids {
Guid firmwareFileSystem2();   // EFI_FIRMWARE_FILE_SYSTEM2_GUID
Guid firmwareFileSystem3();   // EFI_FIRMWARE_FILE_SYSTEM3_GUID
Guid lzmaCustomDecompress();  // LZMA_CUSTOM_DECOMPRESS_GUID
Guid crc32GuidedSection();    // EFI_CRC32_GUIDED_SECTION_EXTRACTION_GUID
Guid volumeTopFile();         // EFI_FFS_VOLUME_TOP_FILE_GUID
}  // namespace guids

}  // namespace fw
