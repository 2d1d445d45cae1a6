#include "fw/Builder.h"

#include <algorithm>

#include "fw/Lzma.h"
#include "fw/Model.h"

namespace fw {
namespace {

// Read, write and lock capabilities and status, sticky write, memory mapped, erase
// polarity 1, 16-byte alignment: a flash volume a PI build would write.
constexpr uint32_t kVolumeAttributes = 0x0004FEFF;
// Room for two block map entries, the one run of blocks and the {0, 0} end mark: 0x38 + 2 * 8 =
// 0x48.
constexpr size_t kVolumeHeaderLength = fvh::kBlockMap + 2 * fvh::kBlockMapEntrySize;
constexpr size_t kSmallHeaderMarker = 0xFFFFFF;

size_t fileHeaderSize(ByteView file) {
  return (read8(file, ffs::kAttributes) & ffs::kAttribLargeFile) ? ffs::kHeader2Size : ffs::kHeaderSize;
}

size_t sectionHeaderSize(ByteView section) {
  return read24(section, sect::kSize) == kSmallHeaderMarker ? sect::kHeader2Size : sect::kHeaderSize;
}

Bytes ucs2(std::string_view text) {
  Bytes out;
  for (char c : text) {
    out.push_back(uint8_t(c));
    out.push_back(0);
  }
  out.insert(out.end(), {0, 0});
  return out;
}

// Appends a raw section that moves `pos + headerSize` onto a multiple of `alignment`.
void padForAlignment(Bytes& data, size_t headerSize, size_t alignment) {
  // With no data yet, a 4-byte header and alignment 16, gap is 12: a raw section of 4 header and 8
  // zero bytes, which puts the next header at 12 and its body at 16.
  size_t gap = (alignment - (data.size() + headerSize) % alignment) % alignment;
  if (gap == 0) return;
  while (gap < sect::kHeaderSize) gap += alignment;
  append(data, makeSection(sect::kRaw, Bytes(gap - sect::kHeaderSize, 0)));
}

}  // namespace

// Header and data must be complete before this call. The header sum is taken with the state and
// both checksum bytes zero, so a later change of state, such as storeFile makes, leaves it valid.
void sealFile(std::span<uint8_t> file, size_t headerSize) {
  file[ffs::kHeaderChecksum] = 0;
  file[ffs::kFileChecksum] = 0;
  const uint8_t state = file[ffs::kState];
  file[ffs::kState] = 0;
  file[ffs::kHeaderChecksum] = uint8_t(-sum8(file.first(headerSize)));
  file[ffs::kState] = state;
  file[ffs::kFileChecksum] =
      (file[ffs::kAttributes] & ffs::kAttribChecksum) ? uint8_t(-sum8(file.subspan(headerSize))) : ffs::kFixedChecksum;
}

Bytes makeSection(uint8_t type, ByteView body) {
  Bytes out;
  const size_t small = sect::kHeaderSize + body.size();
  if (small <= sect::kMaxSmallSize) {
    out.resize(sect::kHeaderSize);
    writeLe(out, sect::kSize, small, 3);
  } else {
    const size_t large = sect::kHeader2Size + body.size();
    if (large > UINT32_MAX) throw Error("section body of " + hexUpper(body.size()) + " bytes is too large");
    out.resize(sect::kHeader2Size);
    writeLe(out, sect::kSize, kSmallHeaderMarker, 3);
    writeLe(out, sect::kExtendedSize, large, 4);
  }
  out[sect::kType] = type;
  append(out, body);
  return out;
}

Bytes makeUiSection(std::string_view name) { return makeSection(sect::kUserInterface, ucs2(name)); }

Bytes makeVersionSection(uint16_t buildNumber, std::string_view version) {
  Bytes body(2);
  writeLe(body, 0, buildNumber, 2);
  append(body, ucs2(version));
  return makeSection(sect::kVersion, body);
}

Bytes makeLzmaSection(ByteView sections) {
  const Guid lzma = guids::lzmaCustomDecompress();
  Bytes fields(lzma.bytes.begin(), lzma.bytes.end());
  fields.resize(sect::kGuidFieldsSize);
  // The offset counts from the section's start: 4 + 20 = 24 with the small header. It becomes 8 +
  // 20 = 28 below when makeSection will choose the large one; the two size tests must agree, or a
  // reader would start decoding at the wrong byte.
  writeLe(fields, sect::kGuidDataOffset, sect::kHeaderSize + sect::kGuidFieldsSize, 2);
  writeLe(fields, sect::kGuidAttributes, sect::kGuidProcessingRequired, 2);
  append(fields, lzmaCompress(sections));
  if (sect::kHeaderSize + fields.size() > sect::kMaxSmallSize)
    writeLe(fields, sect::kGuidDataOffset, sect::kHeader2Size + sect::kGuidFieldsSize, 2);
  return makeSection(sect::kGuidDefined, fields);
}

Bytes makeFile(const FileSpec& spec) {
  Bytes data;
  size_t alignment = 1;
  for (const SectionPlan& plan : spec.sections) {
    if (plan.bodyAlignment == 0 || (plan.bodyAlignment & (plan.bodyAlignment - 1)) != 0 ||
        plan.bodyAlignment > kMaxDataAlignment)
      throw Error("alignment " + hexUpper(plan.bodyAlignment) + " is not a power of two up to " +
                  hexUpper(kMaxDataAlignment));
    data.resize(alignUp(data.size(), sect::kAlignment), 0);
    if (plan.bodyAlignment > sect::kAlignment) {
      padForAlignment(data, sectionHeaderSize(plan.bytes), plan.bodyAlignment);
      alignment = std::max(alignment, plan.bodyAlignment);
    }
    append(data, plan.bytes);
  }
  uint8_t attributes = uint8_t((spec.checksum ? ffs::kAttribChecksum : 0) | dataAlignmentAttributes(alignment));
  size_t headerSize = ffs::kHeaderSize;
  if (ffs::kHeaderSize + data.size() > ffs::kMaxSmallSize) {
    headerSize = ffs::kHeader2Size;
    attributes |= ffs::kAttribLargeFile;
  }
  Bytes file(headerSize);
  std::copy(spec.name.bytes.begin(), spec.name.bytes.end(), file.begin() + ffs::kName);
  file[ffs::kType] = spec.type;
  file[ffs::kAttributes] = attributes;
  if (headerSize == ffs::kHeaderSize)
    writeLe(file, ffs::kSize, headerSize + data.size(), 3);
  else
    writeLe(file, ffs::kExtendedSize, headerSize + data.size(), 8);
  file[ffs::kState] = ffs::kStateValidFile;
  append(file, data);
  sealFile(file, headerSize);
  return file;
}

Bytes makePadFile(size_t size, bool erasePolarity) {
  if (size < ffs::kHeaderSize || size > ffs::kMaxSmallSize)
    throw Error("pad file size " + hexUpper(size) + " is invalid");
  FileSpec spec;
  spec.name.bytes.fill(0xFF);
  spec.type = ffs::kTypePad;
  spec.sections.push_back({Bytes(size - ffs::kHeaderSize, erasePolarity ? 0xFF : 0x00)});
  Bytes file = makeFile(spec);
  storeFile(file, ffs::kStateValidFile, erasePolarity);
  return file;
}

// With erase polarity 1 a valid file's 0x07 is stored as 0xF8.
void storeFile(std::span<uint8_t> file, uint8_t state, bool erasePolarity) {
  file[ffs::kState] = erasePolarity ? uint8_t(~state) : state;
}

size_t placeFile(std::span<uint8_t> volume, size_t pos, ByteView file, bool erasePolarity) {
  const size_t headerSize = fileHeaderSize(file);
  const size_t alignment = std::max<size_t>(dataAlignmentOf(read8(file, ffs::kAttributes)), 1);
  pos = alignUp(pos, ffs::kFileAlignment);
  size_t at = pos;
  while ((at + headerSize) % alignment != 0 || (at != pos && at - pos < ffs::kHeaderSize)) at += ffs::kFileAlignment;
  if (at > volume.size() || file.size() > volume.size() - at)
    throw Error("the file needs " + hexUpper(file.size() + (at - pos)) + " bytes, the volume has " +
                hexUpper(volume.size() > pos ? volume.size() - pos : 0) + " free");
  if (at != pos) {
    Bytes pad = makePadFile(at - pos, erasePolarity);
    std::copy(pad.begin(), pad.end(), volume.begin() + pos);
  }
  std::copy(file.begin(), file.end(), volume.begin() + at);
  // The file's own state is the positive-logic one a build writes; a volume stores its own.
  const uint8_t state = read8(file, ffs::kState);
  storeFile(volume.subspan(at), state, erasePolarity);
  return at + file.size();
}

Bytes makeVolume(const VolumeSpec& spec) {
  if (spec.length > kMaxVolumeSize)
    throw Error("volume size " + hexUpper(spec.length) + " is larger than the " + hexUpper(kMaxVolumeSize) +
                " bytes allowed");
  if (spec.blockSize == 0 || spec.length == 0 || spec.length % spec.blockSize != 0)
    throw Error("volume size " + hexUpper(spec.length) + " is not a multiple of the block size " +
                hexUpper(spec.blockSize));
  Bytes volume(spec.length, 0xFF);
  std::fill_n(volume.begin(), kVolumeHeaderLength, 0);
  // Files of 16 MiB and more have the large header, which only the FFSv3 file system knows.
  const bool large = std::any_of(spec.files.begin(), spec.files.end(),
                                 [](const Bytes& f) { return fileHeaderSize(f) == ffs::kHeader2Size; });
  const Guid fs = large ? guids::firmwareFileSystem3() : guids::firmwareFileSystem2();
  std::copy(fs.bytes.begin(), fs.bytes.end(), volume.begin() + fvh::kFileSystemGuid);
  writeLe(volume, fvh::kFvLength, spec.length, 8);
  writeLe(volume, fvh::kSignature, fvh::kSignatureValue, 4);
  // The volume asks for the alignment its most demanding file needs.
  uint32_t attributes = kVolumeAttributes;
  for (const Bytes& file : spec.files) {
    const uint64_t needed = dataAlignmentOf(read8(file, ffs::kAttributes));
    while ((uint64_t(1) << ((attributes & fvh::kAlignmentMask) >> fvh::kAlignmentShift)) < needed)
      attributes += uint32_t(1) << fvh::kAlignmentShift;
  }
  writeLe(volume, fvh::kAttributes, attributes, 4);
  writeLe(volume, fvh::kHeaderLength, kVolumeHeaderLength, 2);
  volume[fvh::kRevision] = fvh::kRevisionValue;
  writeLe(volume, fvh::kBlockMap, spec.length / spec.blockSize, 4);
  writeLe(volume, fvh::kBlockMap + 4, spec.blockSize, 4);
  size_t pos = kVolumeHeaderLength;
  if (spec.name) {
    // The extended header rides in a pad file, so readers that walk files skip it.
    writeLe(volume, fvh::kExtHeaderOffset, kVolumeHeaderLength + ffs::kHeaderSize, 2);
    Bytes ext(spec.name->bytes.begin(), spec.name->bytes.end());
    ext.resize(fvh::kExtHeaderMinSize);
    writeLe(ext, fvh::kExtHeaderSize, fvh::kExtHeaderMinSize, 4);
    FileSpec pad;
    pad.name.bytes.fill(0xFF);
    pad.type = ffs::kTypePad;
    pad.sections.push_back({ext});
    pos = placeFile(volume, pos, makeFile(pad), true);
  }
  uint16_t sum = 0;
  for (size_t i = 0; i < kVolumeHeaderLength; i += 2) sum = uint16_t(sum + read16(volume, i));
  writeLe(volume, fvh::kChecksum, uint16_t(-sum), 2);
  for (const Bytes& file : spec.files) pos = placeFile(volume, pos, file, true);
  return volume;
}

namespace {
struct TypeName {
  uint8_t type;
  const char* name;
};
constexpr TypeName kFileTypes[] = {
    {ffs::kTypeRaw, "raw"},
    {ffs::kTypeFreeform, "freeform"},
    {ffs::kTypeSecurityCore, "sec-core"},
    {ffs::kTypePeiCore, "pei-core"},
    {ffs::kTypeDxeCore, "dxe-core"},
    {ffs::kTypePeim, "peim"},
    {ffs::kTypeDriver, "driver"},
    {ffs::kTypeCombinedPeimDriver, "combined-peim-driver"},
    {ffs::kTypeApplication, "application"},
    {ffs::kTypeSmm, "smm"},
    {ffs::kTypeFirmwareVolumeImage, "volume-image"},
    {ffs::kTypeCombinedSmmDxe, "combined-smm-dxe"},
    {ffs::kTypeSmmCore, "smm-core"},
    {ffs::kTypeSmmStandalone, "smm-standalone"},
    {ffs::kTypeSmmCoreStandalone, "smm-core-standalone"},
    {ffs::kTypePad, "pad"},
};
constexpr TypeName kSectionTypes[] = {
    {sect::kCompression, "compression"},
    {sect::kGuidDefined, "guid-defined"},
    {sect::kDisposable, "disposable"},
    {sect::kPe32, "pe32"},
    {sect::kPic, "pic"},
    {sect::kTe, "te"},
    {sect::kDxeDepex, "dxe-depex"},
    {sect::kVersion, "version"},
    {sect::kUserInterface, "ui"},
    {sect::kCompatibility16, "compatibility16"},
    {sect::kFirmwareVolumeImage, "volume-image"},
    {sect::kFreeformSubtypeGuid, "freeform-subtype-guid"},
    {sect::kRaw, "raw"},
    {sect::kPeiDepex, "pei-depex"},
    {sect::kSmmDepex, "smm-depex"},
};

template <size_t N>
std::string nameIn(const TypeName (&table)[N], uint8_t type) {
  for (const auto& entry : table) {
    if (entry.type == type) return entry.name;
  }
  return "type-" + hexUpper(type);
}
}  // namespace

std::optional<uint8_t> fileTypeByName(std::string_view name) {
  for (const auto& entry : kFileTypes) {
    if (name == entry.name) return entry.type;
  }
  return std::nullopt;
}

std::string fileTypeName(uint8_t type) { return nameIn(kFileTypes, type); }
std::string sectionTypeName(uint8_t type) { return nameIn(kSectionTypes, type); }

}  // namespace fw
