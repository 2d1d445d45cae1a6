// Small firmware images built with the tool's own builder: a flash image whose first
// volume holds, in an LZMA section, a nested volume (as a compact boot volume holds the
// DXE volume), and a second plain volume.
#pragma once

#include <lzma.h>

#include <string>

#include "fw/Builder.h"
#include "fw/KnownGuids.h"
#include "fw/Parser.h"

namespace fixtures {

inline fw::Guid guid(const char* text) { return *fw::Guid::parse(text); }

inline const fw::Guid kOuterVolume = guid("11111111-2222-3333-4444-000000000001");
inline const fw::Guid kInnerVolume = guid("11111111-2222-3333-4444-000000000002");
inline const fw::Guid kPlainVolume = guid("11111111-2222-3333-4444-000000000003");
inline const fw::Guid kHolderFile = guid("22222222-2222-3333-4444-000000000001");
inline const fw::Guid kTrailerFile = guid("22222222-2222-3333-4444-000000000002");
inline const fw::Guid kInnerFile = guid("22222222-2222-3333-4444-000000000003");
inline const fw::Guid kNewFile = guid("33333333-2222-3333-4444-000000000001");

// A driver file with a PE32 section of `bodySize` patterned bytes and a UI name.
inline fw::Bytes driverFile(const fw::Guid& name, size_t bodySize, const std::string& ui, bool checksum = false) {
  fw::Bytes body(bodySize);
  for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i * 7 + 3);
  fw::FileSpec spec;
  spec.name = name;
  spec.type = fw::ffs::kTypeDriver;
  spec.checksum = checksum;
  spec.sections = {{fw::makeSection(fw::sect::kPe32, body)}, {fw::makeUiSection(ui)}};
  return fw::makeFile(spec);
}

inline fw::VolumeSpec volumeSpec(size_t length, const fw::Guid& name, std::vector<fw::Bytes> files) {
  fw::VolumeSpec spec;
  spec.length = length;
  spec.name = name;
  spec.files = std::move(files);
  return spec;
}

struct ImageOptions {
  size_t innerSize = 0x10000;
  size_t outerSize = 0x20000;
  bool trailer = true;  // a file after the one that holds the compressed volume
};

inline fw::Bytes nestedImage(const ImageOptions& o = {}) {
  fw::VolumeSpec inner = volumeSpec(o.innerSize, kInnerVolume, {driverFile(kInnerFile, 0x300, "Inner")});
  fw::FileSpec holder;
  holder.name = kHolderFile;
  holder.type = fw::ffs::kTypeFirmwareVolumeImage;
  holder.sections = {{fw::makeLzmaSection(fw::makeSection(fw::sect::kFirmwareVolumeImage, fw::makeVolume(inner)))}};
  fw::VolumeSpec outer = volumeSpec(o.outerSize, kOuterVolume, {fw::makeFile(holder)});
  if (o.trailer) outer.files.push_back(driverFile(kTrailerFile, 0x100, "Trailer", true));
  fw::Bytes image = fw::makeVolume(outer);
  fw::append(image, fw::makeVolume(volumeSpec(0x4000, kPlainVolume, {})));
  return image;
}

// Recomputes a volume header's checksum after a field was changed.
inline void resealVolumeHeader(fw::Bytes& image, size_t offset = 0) {
  const size_t length = fw::read16(image, offset + fw::fvh::kHeaderLength);
  fw::writeLe(image, offset + fw::fvh::kChecksum, 0, 2);
  uint16_t sum = 0;
  for (size_t i = 0; i < length; i += 2) sum = uint16_t(sum + fw::read16(image, offset + i));
  fw::writeLe(image, offset + fw::fvh::kChecksum, uint16_t(-sum), 2);
}

// A CRC32 GUID-defined section around `sections`, as a build guards a volume image; a
// CRC32 field of fewer than its 4 bytes makes a truncated header.
inline fw::Bytes crc32Section(const fw::Bytes& sections, size_t crcFieldSize = 4) {
  const fw::Guid crc = fw::guids::crc32GuidedSection();
  fw::Bytes fields(crc.bytes.begin(), crc.bytes.end());
  fields.resize(fw::sect::kGuidFieldsSize + crcFieldSize);
  fw::writeLe(fields, fw::sect::kGuidDataOffset, fw::sect::kHeaderSize + fields.size(), 2);
  fw::writeLe(fields, fw::sect::kGuidAttributes, fw::sect::kGuidAuthStatusValid, 2);
  if (crcFieldSize == 4) fw::writeLe(fields, fw::sect::kGuidCrc32, lzma_crc32(sections.data(), sections.size(), 0), 4);
  fw::append(fields, sections);
  return fw::makeSection(fw::sect::kGuidDefined, fields);
}

// An EFI_SECTION_COMPRESSION: UncompressedLength, CompressionType, then the data. Type 0
// holds `sections` as they are; any other type's data is taken as a compressed stream.
inline fw::Bytes compressionSection(const fw::Bytes& data, uint8_t compressionType = 0) {
  fw::Bytes body(5);
  fw::writeLe(body, 0, data.size(), 4);
  body[4] = compressionType;
  fw::append(body, data);
  return fw::makeSection(fw::sect::kCompression, body);
}

// A volume-image file holding one section: `wrap` applied to the volume-image section of
// the inner volume (a volume of one driver).
inline fw::Bytes volumeFileAround(const fw::Guid& fileName, const fw::Guid& innerName,
                                  fw::Bytes (*wrap)(const fw::Bytes&)) {
  const fw::Bytes inner = fw::makeVolume(volumeSpec(0x4000, innerName, {driverFile(kInnerFile, 0x200, "Inner")}));
  fw::FileSpec holder;
  holder.name = fileName;
  holder.type = fw::ffs::kTypeFirmwareVolumeImage;
  holder.sections = {{wrap(fw::makeSection(fw::sect::kFirmwareVolumeImage, inner))}};
  return fw::makeFile(holder);
}

// The volume at the start of `volume` as a flash part erased to 0x00 would hold it: erase
// polarity 0, the file states stored as they read, and every byte outside the header and
// the files 0x00.
inline fw::Bytes withErasePolarityZero(const fw::Bytes& volume) {
  const fw::Volume v = fw::parseImage(volume).volumes.at(0);
  fw::Bytes out(v.length, 0x00);
  std::copy(volume.begin(), volume.begin() + v.headerLength, out.begin());
  for (const fw::File& f : v.files) {
    std::copy(volume.begin() + f.offset, volume.begin() + f.offset + f.size, out.begin() + f.offset);
    out[f.offset + fw::ffs::kState] = f.state;
  }
  fw::writeLe(out, fw::fvh::kAttributes, v.attributes & ~fw::fvh::kErasePolarity, 4);
  resealVolumeHeader(out);
  return out;
}

}  // namespace fixtures
