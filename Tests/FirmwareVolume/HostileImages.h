// Generators for images built to hurt a reader: nesting far past any real image, a
// decompression bomb, and volume headers with fields that point where they must not.
// Every checksum in them is valid, so only the tool's limits and layout checks stop them.
#pragma once

#include "Fixtures.h"
#include "fw/Lzma.h"

namespace hostile {

using fw::Bytes;

// A volume (block size 8, no name) exactly as long as the one file in it, which holds `sections`.
inline Bytes volumeAround(const Bytes& sections, uint8_t fileType = fw::ffs::kTypeFirmwareVolumeImage) {
  fw::FileSpec file;
  file.name = fixtures::kHolderFile;
  file.type = fileType;
  file.sections = {{sections}};
  fw::VolumeSpec volume;
  volume.blockSize = 8;
  volume.files = {fw::makeFile(file)};
  volume.length = fw::alignUp(0x48 + volume.files[0].size(), 8);
  return fw::makeVolume(volume);
}

// `levels` volumes, each in a volume-image section of a file of the one around it.
inline Bytes nestedVolumes(int levels) {
  Bytes volume = volumeAround(fw::makeSection(fw::sect::kRaw, Bytes{1, 2, 3, 4}), fw::ffs::kTypeFreeform);
  for (int i = 1; i < levels; ++i) volume = volumeAround(fw::makeSection(fw::sect::kFirmwareVolumeImage, volume));
  return volume;
}

// `levels` LZMA sections, each holding the next, in one file of one volume.
inline Bytes nestedLzmaSections(int levels) {
  Bytes section = fw::makeSection(fw::sect::kRaw, Bytes{1, 2, 3, 4});
  for (int i = 0; i < levels; ++i) section = fw::makeLzmaSection(section);
  return volumeAround(section, fw::ffs::kTypeFreeform);
}

// One file holding `count` copies of an LZMA section that decodes to `each` zero bytes
// (a raw section's body): a few kilobytes that ask for count * each bytes of memory.
inline Bytes decompressionBomb(size_t count, size_t each) {
  const Bytes section = fw::makeLzmaSection(fw::makeSection(fw::sect::kRaw, Bytes(each - 8, 0)));
  Bytes sections;
  for (size_t i = 0; i < count; ++i) {
    sections.resize(fw::alignUp(sections.size(), 4), 0);
    fw::append(sections, section);
  }
  return volumeAround(sections, fw::ffs::kTypeFreeform);
}

using fixtures::resealVolumeHeader;

}  // namespace hostile

namespace hostile {

enum class HeaderFault {
  kExtendedHeaderInFreeSpace,  // a copy of the extended header placed past the files
  kExtendedHeaderInAFile,      // ... inside a driver's data, where no pad file holds it
  kExtendedHeaderSizeZero,
  kExtendedHeaderSizeAllOnes,
  kRevisionOne,
  kBlockMapLongerThanTheVolume,
  kDataInFreeSpace,  // a stray byte in the erased space after the files
};

// A 0x2000-byte volume named kPlainVolume, holding one driver, with the fault given and
// its header checksum valid again.
inline Bytes volumeWith(HeaderFault fault) {
  Bytes image = fw::makeVolume(
      fixtures::volumeSpec(0x2000, fixtures::kPlainVolume, {fixtures::driverFile(fixtures::kInnerFile, 0x40, "D")}));
  const fw::Volume v = fw::parseImage(image).volumes.at(0);
  const size_t ext = fw::read16(image, fw::fvh::kExtHeaderOffset);
  const Bytes extHeader(image.begin() + ext, image.begin() + ext + fw::fvh::kExtHeaderMinSize);
  auto moveExtendedHeader = [&](size_t to) {
    std::copy(extHeader.begin(), extHeader.end(), image.begin() + to);
    fw::writeLe(image, fw::fvh::kExtHeaderOffset, to, 2);
  };
  switch (fault) {
    case HeaderFault::kExtendedHeaderInFreeSpace:
      moveExtendedHeader(v.freeOffset + 0x100);
      break;
    case HeaderFault::kExtendedHeaderInAFile:
      moveExtendedHeader(v.files.at(1).offset + 0x20);
      break;
    case HeaderFault::kExtendedHeaderSizeZero:
      fw::writeLe(image, ext + fw::fvh::kExtHeaderSize, 0, 4);
      break;
    case HeaderFault::kExtendedHeaderSizeAllOnes:
      fw::writeLe(image, ext + fw::fvh::kExtHeaderSize, 0xFFFFFFFF, 4);
      break;
    case HeaderFault::kRevisionOne:
      image[fw::fvh::kRevision] = 1;
      break;
    case HeaderFault::kBlockMapLongerThanTheVolume:
      fw::writeLe(image, fw::fvh::kBlockMap, fw::read32(image, fw::fvh::kBlockMap) + 1, 4);
      break;
    case HeaderFault::kDataInFreeSpace:
      image[v.freeOffset + 0x200] = 0x5A;
      break;
  }
  resealVolumeHeader(image);
  return image;
}

}  // namespace hostile
