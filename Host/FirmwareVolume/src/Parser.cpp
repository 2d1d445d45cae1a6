#include "fw/Parser.h"

#include <lzma.h>

#include <algorithm>

#include "fw/Depex.h"
#include "fw/KnownGuids.h"
#include "fw/Lzma.h"

namespace fw {
namespace {

// EFI_COMPRESSION_SECTION after the common header: UncompressedLength (u32), CompressionType (u8).
constexpr size_t kCompressionTypeOffset = 4;
constexpr size_t kCompressionFieldsSize = 5;
constexpr uint8_t kNotCompressed = 0;
constexpr size_t kVersionStringOffset = 2;

Guid guidAt(ByteView bytes, size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 16) throw Error("GUID past the end of the data");
  Guid guid;
  std::copy_n(bytes.begin() + offset, 16, guid.bytes.begin());
  return guid;
}

std::string ucs2Text(ByteView bytes) {
  std::string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const uint16_t unit = read16(bytes, i);
    if (unit == 0) break;
    text += unit < 0x80 ? char(unit) : '?';
  }
  return text;
}

bool isSectioned(uint8_t fileType) {
  return fileType >= ffs::kTypeFreeform && fileType <= ffs::kTypeSmmCoreStandalone;
}

class Parser {
 public:
  explicit Parser(ByteView buffer) : buf_(buffer) {}

  Volume volume(size_t offset, size_t limit) const;
  File file(size_t offset, size_t limit, bool erasePolarity) const;
  std::vector<Section> sections(size_t begin, size_t end) const;

 private:
  Section section(size_t offset, size_t limit) const;
  void sectionBody(Section& s) const;
  void guidDefinedBody(Section& s) const;
  void listFiles(Volume& v, size_t firstFile) const;

  ByteView buf_;
};

std::string where(const char* what, size_t offset) { return std::string(what) + " at " + hex(offset); }

Volume Parser::volume(size_t offset, size_t limit) const {
  const std::string at = where("volume", offset);
  if (limit - offset < fvh::kBlockMap) throw Error(at + ": truncated header");
  if (read32(buf_, offset + fvh::kSignature) != fvh::kSignatureValue) throw Error(at + ": no _FVH signature");
  Volume v;
  v.offset = offset;
  v.fileSystem = guidAt(buf_, offset + fvh::kFileSystemGuid);
  v.length = read64(buf_, offset + fvh::kFvLength);
  v.attributes = read32(buf_, offset + fvh::kAttributes);
  v.headerLength = read16(buf_, offset + fvh::kHeaderLength);
  if (v.length > limit - offset)
    throw Error(at + ": truncated (the volume claims " + hex(v.length) + " bytes, " + hex(limit - offset) +
                " are present)");
  if (v.headerLength < fvh::kBlockMap + 2 * fvh::kBlockMapEntrySize || v.headerLength > v.length ||
      v.headerLength % 2 != 0)
    throw Error(at + ": header length " + hex(v.headerLength) + " is invalid");
  uint16_t sum = 0;
  for (size_t i = 0; i < v.headerLength; i += 2) sum = uint16_t(sum + read16(buf_, offset + i));
  if (sum != 0) throw Error(at + ": bad header checksum");
  size_t firstFile = v.headerLength;
  if (const uint16_t ext = read16(buf_, offset + fvh::kExtHeaderOffset); ext != 0) {
    if (ext + fvh::kExtHeaderMinSize > v.length) throw Error(at + ": extended header past the volume's end");
    v.name = guidAt(buf_, offset + ext + fvh::kExtFvName);
    // An extended header not wrapped in a pad file sits before the first file.
    if (ext == v.headerLength) firstFile = ext + read32(buf_, offset + ext + fvh::kExtHeaderSize);
  }
  v.ffs = v.fileSystem == guids::firmwareFileSystem2() || v.fileSystem == guids::firmwareFileSystem3();
  if (v.ffs) listFiles(v, alignUp(firstFile, ffs::kFileAlignment));
  return v;
}

void Parser::listFiles(Volume& v, size_t pos) const {
  const uint8_t erased = v.erasedByte();
  while (pos + ffs::kHeaderSize <= v.length) {
    ByteView header = buf_.subspan(v.offset + pos, ffs::kHeaderSize);
    if (std::all_of(header.begin(), header.end(), [&](uint8_t b) { return b == erased; })) break;
    File f = file(v.offset + pos, v.offset + v.length, v.erasePolarity());
    pos = alignUp(pos + f.size, ffs::kFileAlignment);
    v.files.push_back(std::move(f));
  }
  v.freeOffset = std::min<size_t>(pos, v.length);
  size_t end = v.freeOffset;
  while (end < v.length && buf_[v.offset + end] == erased) ++end;
  v.freeSize = end - v.freeOffset;
}

File Parser::file(size_t offset, size_t limit, bool erasePolarity) const {
  File f;
  f.offset = offset;
  f.name = guidAt(buf_, offset + ffs::kName);
  const std::string at = "file " + f.name.str() + " at " + hex(offset);
  f.type = read8(buf_, offset + ffs::kType);
  f.attributes = read8(buf_, offset + ffs::kAttributes);
  const uint8_t stored = read8(buf_, offset + ffs::kState);
  f.state = erasePolarity ? uint8_t(~stored) : stored;
  f.headerSize = ffs::kHeaderSize;
  f.size = read24(buf_, offset + ffs::kSize);
  if (f.attributes & ffs::kAttribLargeFile) {
    f.headerSize = ffs::kHeader2Size;
    if (limit - offset < f.headerSize) throw Error(at + ": truncated header");
    f.size = read64(buf_, offset + ffs::kExtendedSize);
  }
  if (f.size < f.headerSize || f.size > limit - offset)
    throw Error(at + ": size " + hex(f.size) + " does not fit its volume");
  ByteView header = buf_.subspan(offset, f.headerSize);
  const uint8_t excluded = uint8_t(header[ffs::kState] + header[ffs::kFileChecksum]);
  const bool headerValid = (f.state & ffs::kStateHeaderValid) && !(f.state & ffs::kStateHeaderInvalid);
  if (headerValid && uint8_t(sum8(header) - excluded) != 0) throw Error(at + ": bad header checksum");
  const bool live = headerValid && (f.state & ffs::kStateDataValid) && !(f.state & ffs::kStateDeleted);
  const uint8_t fileChecksum = header[ffs::kFileChecksum];
  if (live && (f.attributes & ffs::kAttribChecksum)) {
    if (uint8_t(sum8(buf_.subspan(offset + f.headerSize, f.size - f.headerSize)) + fileChecksum) != 0)
      throw Error(at + ": bad data checksum");
  } else if (live && fileChecksum != ffs::kFixedChecksum) {
    throw Error(at + ": bad data checksum (" + hex(fileChecksum) + ", expected 0xAA)");
  }
  if (live && isSectioned(f.type)) {
    try {
      f.sections = sections(offset + f.headerSize, offset + f.size);
    } catch (const Error& e) {
      throw Error(at + ": " + e.what());
    }
  }
  return f;
}

std::vector<Section> Parser::sections(size_t begin, size_t end) const {
  std::vector<Section> list;
  size_t pos = begin;
  while (end - pos >= sect::kHeaderSize) {
    list.push_back(section(pos, end));
    pos = begin + alignUp(pos + list.back().size - begin, sect::kAlignment);
    if (pos > end) break;
  }
  return list;
}

Section Parser::section(size_t offset, size_t limit) const {
  Section s;
  s.offset = offset;
  s.type = read8(buf_, offset + sect::kType);
  s.headerSize = sect::kHeaderSize;
  s.size = read24(buf_, offset + sect::kSize);
  if (s.size == 0xFFFFFF) {
    s.headerSize = sect::kHeader2Size;
    if (limit - offset < s.headerSize) throw Error(where("section", offset) + ": truncated header");
    s.size = read32(buf_, offset + sect::kExtendedSize);
  }
  if (s.size < s.headerSize || s.size > limit - offset)
    throw Error(where("section", offset) + ": size " + hex(s.size) + " does not fit its file");
  sectionBody(s);
  return s;
}

void Parser::sectionBody(Section& s) const {
  const size_t body = s.offset + s.headerSize, end = s.offset + s.size;
  ByteView bytes = buf_.subspan(body, end - body);
  switch (s.type) {
    case sect::kGuidDefined:
      guidDefinedBody(s);
      break;
    case sect::kCompression:
      if (bytes.size() < kCompressionFieldsSize) throw Error(where("section", s.offset) + ": truncated");
      if (read8(bytes, kCompressionTypeOffset) == kNotCompressed)
        s.children = sections(body + kCompressionFieldsSize, end);
      else
        s.opaque = true;
      break;
    case sect::kFirmwareVolumeImage:
      s.volume.push_back(volume(body, end));
      break;
    case sect::kUserInterface:
      s.text = ucs2Text(bytes);
      break;
    case sect::kVersion:
      s.buildNumber = read16(buf_, body);
      s.text = ucs2Text(bytes.subspan(kVersionStringOffset));
      break;
    case sect::kDxeDepex:
    case sect::kPeiDepex:
    case sect::kSmmDepex:
      s.text = decodeDepex(bytes);
      break;
    default:
      break;
  }
}

void Parser::guidDefinedBody(Section& s) const {
  const std::string at = where("section", s.offset);
  const size_t fields = s.offset + s.headerSize;
  if (s.size - s.headerSize < sect::kGuidFieldsSize) throw Error(at + ": truncated GUID-defined header");
  s.guid = guidAt(buf_, fields + sect::kGuidDefinition);
  s.dataOffset = read16(buf_, fields + sect::kGuidDataOffset);
  s.guidAttributes = read16(buf_, fields + sect::kGuidAttributes);
  if (s.dataOffset < s.headerSize + sect::kGuidFieldsSize || s.dataOffset > s.size)
    throw Error(at + ": data offset " + hex(s.dataOffset) + " is invalid");
  ByteView data = buf_.subspan(s.offset + s.dataOffset, s.size - s.dataOffset);
  if (s.guid == guids::lzmaCustomDecompress()) {
    try {
      s.decoded = lzmaDecompress(data);
    } catch (const Error& e) {
      throw Error(at + ": " + e.what());
    }
    s.compressed = true;
    s.children = Parser(s.decoded).sections(0, s.decoded.size());
  } else if (s.guid == guids::crc32GuidedSection()) {
    if (s.dataOffset < s.headerSize + sect::kGuidFieldsSize + 4) throw Error(at + ": truncated CRC32 header");
    if (lzma_crc32(data.data(), data.size(), 0) != read32(buf_, fields + sect::kGuidCrc32))
      throw Error(at + ": bad CRC32 checksum");
    s.children = sections(s.offset + s.dataOffset, s.offset + s.size);
  } else if (!(s.guidAttributes & sect::kGuidProcessingRequired)) {
    s.children = sections(s.offset + s.dataOffset, s.offset + s.size);
  } else {
    s.opaque = true;
  }
}

bool hasVolumeAt(ByteView bytes, size_t offset) {
  return bytes.size() - offset >= fvh::kBlockMap && read32(bytes, offset + fvh::kSignature) == fvh::kSignatureValue;
}

}  // namespace

namespace {
constexpr size_t kAlignments[] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
constexpr size_t kAlignment2Base = 128 * 1024;
constexpr unsigned kAlignmentShift = 3;
}  // namespace

size_t dataAlignmentOf(uint8_t attributes) {
  const unsigned index = (attributes & ffs::kAttribDataAlignment) >> kAlignmentShift;
  if (attributes & ffs::kAttribDataAlignment2) return kAlignment2Base << index;
  return kAlignments[index];
}

uint8_t dataAlignmentAttributes(size_t alignment) {
  for (unsigned i = 0; i < std::size(kAlignments); ++i) {
    if (kAlignments[i] >= alignment) return uint8_t(i << kAlignmentShift);
  }
  for (unsigned i = 0; i < std::size(kAlignments); ++i) {
    if ((kAlignment2Base << i) >= alignment) return uint8_t(i << kAlignmentShift | ffs::kAttribDataAlignment2);
  }
  throw Error("alignment " + hex(alignment) + " is larger than a firmware file can ask for");
}

std::optional<std::string> File::uiName() const {
  for (const Section& s : sections) {
    if (s.type == sect::kUserInterface) return s.text;
  }
  return std::nullopt;
}

std::string Volume::displayName() const {
  if (name) return volumeName(*name).value_or(name->str());
  return "(unnamed)";
}

File parseFirmwareFile(ByteView bytes) {
  if (bytes.size() < ffs::kHeaderSize) throw Error("shorter than a firmware file header");
  File f = Parser(bytes).file(0, bytes.size(), false);
  if (f.size != bytes.size())
    throw Error("the file header says " + hex(f.size) + " bytes, the data has " + hex(bytes.size()));
  return f;
}

Image parseImage(Bytes bytes) {
  Image image;
  image.bytes = std::move(bytes);
  ByteView all = image.bytes;
  if (!hasVolumeAt(all, 0) && all.size() >= ffs::kHeaderSize) {
    const uint32_t size = read24(all, ffs::kSize);
    if (size == all.size() || (read8(all, ffs::kAttributes) & ffs::kAttribLargeFile)) {
      image.file = parseFirmwareFile(all);
      return image;
    }
  }
  Parser parser(all);
  for (size_t pos = 0; pos + fvh::kBlockMap <= all.size();) {
    if (!hasVolumeAt(all, pos)) {
      pos += ffs::kFileAlignment;
      continue;
    }
    image.volumes.push_back(parser.volume(pos, all.size()));
    pos += alignUp(std::max<uint64_t>(image.volumes.back().length, 1), ffs::kFileAlignment);
  }
  if (image.volumes.empty()) throw Error("neither a firmware volume nor a firmware file");
  return image;
}

}  // namespace fw
