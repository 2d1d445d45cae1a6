// Builds sections, firmware files and firmware volumes the way a PI build does, for the
// module's own .ffs and for other images (a PEIM, a test driver) that go into firmware.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/Bytes.h"
#include "fw/Layout.h"

namespace fw {

// A section with the common header (or the large header when it does not fit 24 bits).
Bytes makeSection(uint8_t type, ByteView body);
Bytes makeUiSection(std::string_view name);
Bytes makeVersionSection(uint16_t buildNumber, std::string_view version);
// A GUID-defined section whose data is `sections` LZMA-compressed, as a build wraps a volume.
Bytes makeLzmaSection(ByteView sections);

// The largest volume the builder makes: more than any flash part holds.
inline constexpr uint64_t kMaxVolumeSize = uint64_t(256) << 20;
// The largest alignment a file's attributes can ask for.
inline constexpr size_t kMaxDataAlignment = size_t(16) << 20;

struct SectionPlan {
  Bytes bytes;
  size_t bodyAlignment = 1;  // a power of two: the body starts this aligned from the file data
};

struct FileSpec {
  Guid name;
  uint8_t type = ffs::kTypeRaw;
  std::vector<SectionPlan> sections;  // laid out in order; raw bytes for a non-sectioned type
  bool checksum = false;              // FFS_ATTRIB_CHECKSUM: a real data checksum, not 0xAA
};

// The file in positive state logic (header and data valid), as a build writes a .ffs;
// storeFile() sets the state a volume expects. Sections that ask for alignment get a raw
// pad section before them, and the file asks its volume for the largest alignment.
Bytes makeFile(const FileSpec& spec);
// A pad file of `size` bytes (header included) for a volume of the given erase polarity.
Bytes makePadFile(size_t size, bool erasePolarity);
// Recomputes a file's header checksum and its data checksum (a real one when the file's
// attributes ask for it, else 0xAA); the state byte counts in neither.
void sealFile(std::span<uint8_t> file, size_t headerSize);
// Rewrites the state byte for a volume of the given erase polarity.
void storeFile(std::span<uint8_t> file, uint8_t state, bool erasePolarity);

struct VolumeSpec {
  uint64_t length = 0;  // a multiple of the block size
  uint32_t blockSize = 0x1000;
  std::optional<Guid> name;  // FvName in an extended header (wrapped in a pad file)
  std::vector<Bytes> files;  // .ffs files, placed in order
};

// An FFS2 volume (FFS3 when a file needs the large header) with erase polarity 1.
Bytes makeVolume(const VolumeSpec& spec);

// The file-type names the command line accepts ("smm", "peim", "driver", ...).
std::optional<uint8_t> fileTypeByName(std::string_view name);
std::string fileTypeName(uint8_t type);
std::string sectionTypeName(uint8_t type);

}  // namespace fw

namespace fw {

// Writes a firmware file into a volume (`volume` is the whole volume) at the first 8-byte
// offset from `pos` on where the file's data meets its alignment, with a pad file in the
// gap when there is one; stores the state for the volume's polarity. Returns the offset
// past the file. Throws when it does not fit before the volume's end.
size_t placeFile(std::span<uint8_t> volume, size_t pos, ByteView file, bool erasePolarity);

}  // namespace fw
