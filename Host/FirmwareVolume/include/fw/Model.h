// The parsed form of a firmware image: volumes hold files, files hold sections, and
// encapsulation sections hold further sections or a nested volume. Every offset is an
// absolute offset into the buffer that holds the structure: the image itself, or the
// decompressed bytes an LZMA section keeps in `decoded`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fw/Bytes.h"
#include "fw/Layout.h"

namespace fw {

struct Volume;

struct Section {
  size_t offset = 0;
  size_t headerSize = 0;
  size_t size = 0;  // header included
  uint8_t type = 0;

  // GUID-defined sections.
  Guid guid;
  uint16_t dataOffset = 0;  // from the section's start
  uint16_t guidAttributes = 0;

  // Encapsulations: the sections inside, in `decoded` when the section is LZMA-compressed,
  // else in the same buffer as this section.
  bool compressed = false;
  Bytes decoded;
  std::vector<Section> children;
  std::vector<Volume> volume;  // the volume of a firmware-volume-image section (0 or 1)

  std::string text;          // user-interface name, version string, decoded depex
  uint16_t buildNumber = 0;  // version sections
  bool opaque = false;       // an encapsulation this tool cannot open
  std::string fault;         // why it is malformed (a lenient parse); empty when sound
};

// The alignment FFS attributes ask of a file's data, and the attribute bits for one.
size_t dataAlignmentOf(uint8_t attributes);
uint8_t dataAlignmentAttributes(size_t alignment);  // rounds up to the next one encodable

struct File {
  size_t offset = 0;
  size_t headerSize = 0;
  size_t size = 0;  // header included
  Guid name;
  uint8_t type = 0;
  uint8_t attributes = 0;
  uint8_t state = 0;  // positive logic, whatever the erase polarity
  std::vector<Section> sections;
  std::string fault;  // why it is malformed (a lenient parse); empty when sound

  size_t dataAlignment() const { return dataAlignmentOf(attributes); }
  std::optional<std::string> uiName() const;
  bool isPad() const { return type == ffs::kTypePad; }
};

struct Volume {
  size_t offset = 0;
  uint64_t length = 0;
  Guid fileSystem;
  std::optional<Guid> name;  // FvName of the extended header
  uint32_t attributes = 0;
  uint16_t headerLength = 0;
  bool ffs = false;  // a firmware file system this tool reads (FFS2 or FFS3)
  std::vector<File> files;
  size_t freeOffset = 0;  // from the volume's start: past the last file, 8-aligned
  size_t freeSize = 0;    // erased bytes from freeOffset on
  std::string fault;      // why it is malformed (a lenient parse); empty when sound

  bool erasePolarity() const { return (attributes & fvh::kErasePolarity) != 0; }
  uint8_t erasedByte() const { return erasePolarity() ? 0xFF : 0x00; }
  // The alignment the volume's base is guaranteed; no file in it may ask for more.
  uint64_t alignment() const { return uint64_t(1) << ((attributes & fvh::kAlignmentMask) >> fvh::kAlignmentShift); }
  std::string displayName() const;  // the build's name when known, else the FvName
};

struct Image {
  Bytes bytes;
  std::vector<Volume> volumes;
  std::optional<File> file;  // the input was one firmware file (.ffs) rather than volumes
};

// Calls visit(volume, depth) for every volume, nested ones included, outermost first.
template <class Visit>
void forEachVolume(const std::vector<Volume>& volumes, Visit&& visit, int depth = 0);

template <class Visit>
void forEachVolumeIn(const std::vector<Section>& sections, Visit&& visit, int depth) {
  for (const Section& section : sections) {
    forEachVolume(section.volume, visit, depth);
    forEachVolumeIn(section.children, visit, depth);
  }
}

template <class Visit>
void forEachVolume(const std::vector<Volume>& volumes, Visit&& visit, int depth) {
  for (const Volume& volume : volumes) {
    visit(volume, depth);
    for (const File& file : volume.files) forEachVolumeIn(file.sections, visit, depth + 1);
  }
}

}  // namespace fw
