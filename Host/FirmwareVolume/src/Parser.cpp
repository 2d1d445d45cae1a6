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
  // The offset is compared first, so the subtraction cannot wrap.
  if (offset > bytes.size() || bytes.size() - offset < 16) throw Error("GUID past the end of the data");
  Guid guid;
  std::copy_n(bytes.begin() + offset, 16, guid.bytes.begin());
  return guid;
}

// Stops at the first zero unit and ignores an odd last byte. The bytes 41 00 E9 00 00 00 give
// "A?".
std::string ucs2Text(ByteView bytes) {
  std::string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const uint16_t unit = read16(bytes, i);
    if (unit == 0) break;
    text += unit < 0x80 ? char(unit) : '?';
  }
  return text;
}

bool isSectioned(uint8_t fileType) { return fileType >= ffs::kTypeFreeform && fileType <= ffs::kTypeSmmCoreStandalone; }

// What one image's parse shares across the buffers it reads (the image and every
// decompressed section): how much has been decompressed so far.
struct Budget {
  uint64_t decoded = 0;
};

// An error inside a decompressed section's data, whose offsets are in that data: the file
// that holds the section says so in front of it.
struct DecodedDataError : Error {
  using Error::Error;
};

// Too deep a nesting: reported as it is, without the chain of every level's location.
struct NestingError : Error {
  using Error::Error;
};

class Parser {
 public:
  Parser(ByteView buffer, Budget& budget, bool lenient) : buf_(buffer), budget_(budget), lenient_(lenient) {}

  Volume volume(size_t offset, size_t limit, int depth) const;
  File file(size_t offset, size_t limit, bool erasePolarity, int depth) const;
  std::vector<Section> sections(size_t begin, size_t end, int depth) const;

 private:
  Section section(size_t offset, size_t limit, int depth) const;
  void sectionBody(Section& s, int depth) const;
  void guidDefinedBody(Section& s, int depth) const;
  size_t checkHeader(Volume& v, const std::string& at) const;
  void checkExtendedHeader(const Volume& v, size_t ext, const std::string& at) const;
  void listFiles(Volume& v, size_t firstFile, int depth) const;

  // A fault in a structure whose size is sound: refused (strict) or noted on it (lenient).
  void fault(std::string& faults, const std::string& why) const {
    if (!lenient_) throw Error(why);
    faults += (faults.empty() ? "" : "; ") + why;
  }

  ByteView buf_;
  Budget& budget_;
  bool lenient_;
};

std::string where(const char* what, size_t offset) { return std::string(what) + " at " + hexUpper(offset); }

// A level of nesting more: a volume inside a section, or a section inside an encapsulation.
int deeper(int depth) {
  // A depth of kMaxNesting - 1 may still go one level down; kMaxNesting itself may not.
  if (depth + 1 > kMaxNesting)
    throw NestingError("volumes and encapsulation sections nest deeper than " + std::to_string(kMaxNesting) +
                       " levels");
  return depth + 1;
}

// The header's own checks: length, header length, checksum, revision and block map.
// Returns the offset from the volume's start where files may begin.
size_t Parser::checkHeader(Volume& v, const std::string& at) const {
  const size_t offset = v.offset;
  if (v.headerLength < fvh::kBlockMap + 2 * fvh::kBlockMapEntrySize || v.headerLength > v.length ||
      v.headerLength % 2 != 0)
    throw Error(at + ": header length " + hexUpper(v.headerLength) + " is invalid");
  // Faults that leave the volume's extent known are noted (lenient) and reading goes on.
  uint16_t sum = 0;
  for (size_t i = 0; i < v.headerLength; i += 2) sum = uint16_t(sum + read16(buf_, offset + i));
  if (sum != 0) fault(v.fault, at + ": bad header checksum");
  if (const uint8_t revision = read8(buf_, offset + fvh::kRevision); revision != fvh::kRevisionValue)
    fault(v.fault, at + ": header revision " + std::to_string(revision) + ", only revision 2 is read");
  // {NumBlocks, Length} pairs up to {0, 0}, inside the header, adding up to the volume's length.
  uint64_t covered = 0;
  bool ended = false;
  for (size_t entry = offset + fvh::kBlockMap; entry + fvh::kBlockMapEntrySize <= offset + v.headerLength;
       entry += fvh::kBlockMapEntrySize) {
    const uint64_t blocks = read32(buf_, entry), length = read32(buf_, entry + 4);
    if ((ended = blocks == 0 && length == 0)) break;
    covered += blocks * length;
  }
  if (!ended)
    fault(v.fault, at + ": the block map has no end inside the header");
  else if (covered != v.length)
    fault(v.fault, at + ": the block map covers " + hexUpper(covered) + " bytes, the volume is " + hexUpper(v.length));
  size_t firstFile = v.headerLength;
  if (const uint16_t ext = read16(buf_, offset + fvh::kExtHeaderOffset); ext != 0) {
    if (ext < v.headerLength || uint64_t(ext) + fvh::kExtHeaderMinSize > v.length)
      throw Error(at + ": extended header offset " + hexUpper(ext) + " is invalid");
    const uint32_t size = read32(buf_, offset + ext + fvh::kExtHeaderSize);
    if (size < fvh::kExtHeaderMinSize || size > v.length - ext)
      throw Error(at + ": extended header size " + hexUpper(size) + " is invalid");
    v.name = guidAt(buf_, offset + ext + fvh::kExtFvName);
    // An extended header not wrapped in a pad file sits before the first file.
    if (ext == v.headerLength) firstFile = ext + size;
  }
  return firstFile;
}

// An extended header lies right after the header or in the data of a pad file; anywhere
// else a file or the free space overlaps it, and the first insert would overwrite it.
void Parser::checkExtendedHeader(const Volume& v, size_t ext, const std::string& at) const {
  if (ext == 0 || ext == v.headerLength) return;
  const size_t end = ext + read32(buf_, v.offset + ext + fvh::kExtHeaderSize);
  for (const File& f : v.files) {
    const size_t data = f.offset - v.offset + f.headerSize, fileEnd = f.offset - v.offset + f.size;
    if (f.isPad() && ext >= data && end <= fileEnd) return;
  }
  const bool inFreeSpace = ext >= v.freeOffset;
  throw Error(at + ": the extended header at " + hexUpper(ext) +
              (inFreeSpace ? " lies in the volume's free space" : " lies in no pad file"));
}

Volume Parser::volume(size_t offset, size_t limit, int depth) const {
  const std::string at = where("volume", offset);
  if (limit - offset < fvh::kBlockMap) throw Error(at + ": truncated header");
  if (read32(buf_, offset + fvh::kSignature) != fvh::kSignatureValue) throw Error(at + ": no _FVH signature");
  Volume v;
  v.offset = offset;
  v.fileSystem = guidAt(buf_, offset + fvh::kFileSystemGuid);
  v.length = read64(buf_, offset + fvh::kFvLength);
  v.attributes = read32(buf_, offset + fvh::kAttributes);
  v.headerLength = read16(buf_, offset + fvh::kHeaderLength);
  if (v.length > limit - offset) {
    fault(v.fault, at + ": truncated (the volume claims " + hexUpper(v.length) + " bytes, " + hexUpper(limit - offset) +
                       " are present)");
    v.length = limit - offset;  // what is there is listed
  }
  size_t firstFile = 0;
  try {
    firstFile = checkHeader(v, at);
  } catch (const Error& e) {
    fault(v.fault, e.what());
    // Files are still looked for behind a header whose length is sane.
    if (v.headerLength < fvh::kBlockMap || v.headerLength > v.length) return v;
    firstFile = v.headerLength;
  }
  v.ffs = v.fileSystem == guids::firmwareFileSystem2() || v.fileSystem == guids::firmwareFileSystem3();
  if (v.ffs) {
    listFiles(v, alignUp(firstFile, ffs::kFileAlignment), depth);
    try {
      checkExtendedHeader(v, read16(buf_, offset + fvh::kExtHeaderOffset), at);
    } catch (const Error& e) {
      fault(v.fault, e.what());
    }
  }
  return v;
}

void Parser::listFiles(Volume& v, size_t pos, int depth) const {
  const uint8_t erased = v.erasedByte();
  while (pos + ffs::kHeaderSize <= v.length) {
    ByteView header = buf_.subspan(v.offset + pos, ffs::kHeaderSize);
    if (std::all_of(header.begin(), header.end(), [&](uint8_t b) { return b == erased; })) break;
    try {
      File f = file(v.offset + pos, v.offset + v.length, v.erasePolarity(), depth);
      pos = alignUp(pos + f.size, ffs::kFileAlignment);
      v.files.push_back(std::move(f));
    } catch (const Error& e) {
      if (!lenient_) throw;
      // A file whose size cannot be trusted hides where the next one starts: the rest of
      // the volume is this file's.
      File bad;
      bad.offset = v.offset + pos;
      bad.headerSize = ffs::kHeaderSize;
      bad.size = v.length - pos;
      bad.name = guidAt(buf_, bad.offset + ffs::kName);
      bad.type = read8(buf_, bad.offset + ffs::kType);
      bad.attributes = read8(buf_, bad.offset + ffs::kAttributes);
      bad.fault = e.what();
      v.files.push_back(std::move(bad));
      pos = v.length;
    }
  }
  v.freeOffset = std::min<size_t>(pos, v.length);
  size_t end = v.freeOffset;
  while (end < v.length && buf_[v.offset + end] == erased) ++end;
  v.freeSize = end - v.freeOffset;
}

File Parser::file(size_t offset, size_t limit, bool erasePolarity, int depth) const {
  File f;
  f.offset = offset;
  f.name = guidAt(buf_, offset + ffs::kName);
  const std::string at = "file " + f.name.str() + " at " + hexUpper(offset);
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
    throw Error(at + ": size " + hexUpper(f.size) + " does not fit its volume");
  ByteView header = buf_.subspan(offset, f.headerSize);
  const uint8_t excluded = uint8_t(header[ffs::kState] + header[ffs::kFileChecksum]);
  const bool headerValid = (f.state & ffs::kStateHeaderValid) && !(f.state & ffs::kStateHeaderInvalid);
  if (headerValid && uint8_t(sum8(header) - excluded) != 0) fault(f.fault, at + ": bad header checksum");
  const bool live = headerValid && (f.state & ffs::kStateDataValid) && !(f.state & ffs::kStateDeleted);
  const uint8_t fileChecksum = header[ffs::kFileChecksum];
  if (live && (f.attributes & ffs::kAttribChecksum)) {
    if (uint8_t(sum8(buf_.subspan(offset + f.headerSize, f.size - f.headerSize)) + fileChecksum) != 0)
      fault(f.fault, at + ": bad data checksum");
  } else if (live && fileChecksum != ffs::kFixedChecksum) {
    fault(f.fault, at + ": bad data checksum (" + hexUpper(fileChecksum) + ", expected 0xAA)");
  }
  if (live && isSectioned(f.type)) {
    try {
      f.sections = sections(offset + f.headerSize, offset + f.size, depth);
    } catch (const NestingError&) {
      throw;
    } catch (const DecodedDataError& e) {
      throw Error("in the decompressed data of " + at + ": " + e.what());
    } catch (const Error& e) {
      throw Error(at + ": " + e.what());
    }
  }
  return f;
}

std::vector<Section> Parser::sections(size_t begin, size_t end, int depth) const {
  std::vector<Section> list;
  size_t pos = begin;
  while (end - pos >= sect::kHeaderSize) {
    try {
      list.push_back(section(pos, end, depth));
    } catch (const Error& e) {
      if (!lenient_) throw;
      // A section whose size cannot be trusted: the rest of its container is this section's.
      Section bad;
      bad.offset = pos;
      bad.headerSize = sect::kHeaderSize;
      bad.size = end - pos;
      bad.type = read8(buf_, pos + sect::kType);
      bad.fault = e.what();
      list.push_back(std::move(bad));
      break;
    }
    pos = begin + alignUp(pos + list.back().size - begin, sect::kAlignment);
    if (pos > end) break;
  }
  return list;
}

Section Parser::section(size_t offset, size_t limit, int depth) const {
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
    throw Error(where("section", offset) + ": size " + hexUpper(s.size) + " does not fit its file");
  try {
    sectionBody(s, depth);
  } catch (const Error& e) {
    if (!lenient_) throw;
    s.fault = e.what();  // its size holds: the sections after it are still found
  }
  return s;
}

void Parser::sectionBody(Section& s, int depth) const {
  const size_t body = s.offset + s.headerSize, end = s.offset + s.size;
  ByteView bytes = buf_.subspan(body, end - body);
  switch (s.type) {
    case sect::kGuidDefined:
      // Counted as a level before the GUID is known, so one that stays unopened can also hit the
      // limit.
      guidDefinedBody(s, deeper(depth));
      break;
    case sect::kCompression:
      if (bytes.size() < kCompressionFieldsSize) throw Error(where("section", s.offset) + ": truncated");
      // Data under another compression type is not decoded; the section is only marked as
      // unopened.
      if (read8(bytes, kCompressionTypeOffset) == kNotCompressed)
        s.children = sections(body + kCompressionFieldsSize, end, deeper(depth));
      else
        s.opaque = true;
      break;
    case sect::kFirmwareVolumeImage:
      // The nested volume is read in place, so its offsets stay in this buffer. It may end before
      // the section does.
      s.volume.push_back(volume(body, end, deeper(depth)));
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

void Parser::guidDefinedBody(Section& s, int depth) const {
  const std::string at = where("section", s.offset);
  const size_t fields = s.offset + s.headerSize;
  if (s.size - s.headerSize < sect::kGuidFieldsSize) throw Error(at + ": truncated GUID-defined header");
  s.guid = guidAt(buf_, fields + sect::kGuidDefinition);
  s.dataOffset = read16(buf_, fields + sect::kGuidDataOffset);
  s.guidAttributes = read16(buf_, fields + sect::kGuidAttributes);
  if (s.dataOffset < s.headerSize + sect::kGuidFieldsSize || s.dataOffset > s.size)
    throw Error(at + ": data offset " + hexUpper(s.dataOffset) + " is invalid");
  ByteView data = buf_.subspan(s.offset + s.dataOffset, s.size - s.dataOffset);
  if (s.guid == guids::lzmaCustomDecompress()) {
    // The header's claim is checked against what the image's other sections have used.
    if (data.size() >= kLzmaHeaderSize && read64(data, kLzmaSizeOffset) > kMaxDecodedTotal - budget_.decoded)
      throw Error(at + ": the image's compressed sections would decode to more than " + hexUpper(kMaxDecodedTotal) +
                  " bytes in all");
    try {
      s.decoded = lzmaDecompress(data, kMaxDecodedTotal - budget_.decoded);
    } catch (const Error& e) {
      throw Error(at + ": " + e.what());
    }
    budget_.decoded += s.decoded.size();
    s.compressed = true;
    try {
      s.children = Parser(s.decoded, budget_, lenient_).sections(0, s.decoded.size(), depth);
    } catch (const NestingError&) {
      throw;
    } catch (const Error& e) {
      throw DecodedDataError(e.what());
    }
  } else if (s.guid == guids::crc32GuidedSection()) {
    if (s.dataOffset < s.headerSize + sect::kGuidFieldsSize + 4) throw Error(at + ": truncated CRC32 header");
    if (lzma_crc32(data.data(), data.size(), 0) != read32(buf_, fields + sect::kGuidCrc32))
      throw Error(at + ": bad CRC32 checksum");
    s.children = sections(s.offset + s.dataOffset, s.offset + s.size, depth);
  } else if (!(s.guidAttributes & sect::kGuidProcessingRequired)) {
    s.children = sections(s.offset + s.dataOffset, s.offset + s.size, depth);
  } else {
    s.opaque = true;
  }
}

// The offset must not be past the end, or the subtraction wraps.
bool hasVolumeAt(ByteView bytes, size_t offset) {
  return bytes.size() - offset >= fvh::kBlockMap && read32(bytes, offset + fvh::kSignature) == fvh::kSignatureValue;
}

}  // namespace

namespace {
constexpr size_t kAlignments[] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
constexpr size_t kAlignment2Base = 128 * 1024;
constexpr unsigned kAlignmentShift = 3;
}  // namespace

// The three-bit field is an index into the table: 2 gives 128 bytes. With the second attribute bit
// set it is a shift instead, and 2 gives 128 KiB << 2 = 512 KiB.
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
  throw Error("alignment " + hexUpper(alignment) + " is larger than a firmware file can ask for");
}

// Looks only at the file's own sections, not inside encapsulations, and takes the first match.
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
  Budget budget;
  File f = Parser(bytes, budget, false).file(0, bytes.size(), false, 0);
  if (f.size != bytes.size())
    throw Error("the file header says " + hexUpper(f.size) + " bytes, the data has " + hexUpper(bytes.size()));
  return f;
}

namespace {

// A lone firmware file (.ffs) says so itself: its header's size is the data's length. An
// erased flash prefix (all ones) never does, whatever its attribute bits read as.
bool sizedAsOneFile(ByteView all) {
  if (all.size() < ffs::kHeaderSize) return false;
  if (read8(all, ffs::kAttributes) & ffs::kAttribLargeFile)
    return all.size() >= ffs::kHeader2Size && read64(all, ffs::kExtendedSize) == all.size();
  return read24(all, ffs::kSize) == all.size();
}

bool headerChecksumHolds(ByteView all) {
  const size_t headerSize =
      (read8(all, ffs::kAttributes) & ffs::kAttribLargeFile) ? ffs::kHeader2Size : ffs::kHeaderSize;
  ByteView header = all.first(headerSize);
  return uint8_t(sum8(header) - header[ffs::kState] - header[ffs::kFileChecksum]) == 0;
}

}  // namespace

Image parseImage(Bytes bytes, Parse mode) {
  Image image;
  image.bytes = std::move(bytes);
  ByteView all = image.bytes;
  const bool lenient = mode == Parse::Lenient;
  const bool oneFile = !hasVolumeAt(all, 0) && sizedAsOneFile(all);
  Budget budget;
  Parser parser(all, budget, lenient);
  if (oneFile && headerChecksumHolds(all)) {
    image.file = lenient ? parser.file(0, all.size(), false, 0) : parseFirmwareFile(all);
    return image;
  }
  // Volumes anywhere on an 8-byte boundary: a flash image has other regions (a reset
  // vector, descriptors, erased gaps) before, between and after them.
  for (size_t pos = 0; pos + fvh::kBlockMap <= all.size();) {
    if (!hasVolumeAt(all, pos)) {
      pos += ffs::kFileAlignment;
      continue;
    }
    image.volumes.push_back(parser.volume(pos, all.size(), 0));
    pos += alignUp(std::max<uint64_t>(image.volumes.back().length, 1), ffs::kFileAlignment);
  }
  if (image.volumes.empty()) {
    if (oneFile && lenient) {
      image.file = parser.file(0, all.size(), false, 0);  // its header checksum is noted
      if (!image.file->fault.empty()) return image;
      image.file.reset();
    }
    if (oneFile) image.file = parseFirmwareFile(all);  // reports what is wrong with the file
    throw Error("neither a firmware volume nor a firmware file");
  }
  return image;
}

namespace {

size_t faultsIn(const std::vector<Volume>& volumes);

size_t faultsIn(const std::vector<Section>& sections) {
  size_t count = 0;
  for (const Section& s : sections) count += !s.fault.empty() + faultsIn(s.children) + faultsIn(s.volume);
  return count;
}

size_t faultsIn(const File& f) { return !f.fault.empty() + faultsIn(f.sections); }

size_t faultsIn(const std::vector<Volume>& volumes) {
  size_t count = 0;
  for (const Volume& v : volumes) {
    count += !v.fault.empty();
    for (const File& f : v.files) count += faultsIn(f);
  }
  return count;
}

}  // namespace

size_t faultCount(const Image& image) { return (image.file ? faultsIn(*image.file) : 0) + faultsIn(image.volumes); }

}  // namespace fw
