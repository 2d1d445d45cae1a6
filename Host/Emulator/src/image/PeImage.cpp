#include "emu/image/PeImage.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "emu/base/InputFile.h"
#include "emu/base/Text.h"

namespace emu {

namespace {

// Header layout (PE/COFF): offsets from the start of each header.
constexpr uint16_t kDosMagic = 0x5A4D;  // "MZ"
constexpr size_t kDosLfanew = 0x3C;
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr size_t kCoffMachine = 0, kCoffSectionCount = 2, kCoffOptionalSize = 16, kCoffCharacteristics = 18;
constexpr size_t kCoffHeaderSize = 20;
constexpr uint16_t kFileRelocsStripped = 0x0001;
constexpr uint16_t kOptionalMagicPe32Plus = 0x20B;
constexpr size_t kOptMagic = 0, kOptEntry = 16, kOptImageBase = 24, kOptSectionAlignment = 32, kOptSizeOfImage = 56,
                 kOptSizeOfHeaders = 60, kOptSubsystem = 68, kOptRvaCount = 108, kOptDirectories = 112;
constexpr uint32_t kDirImport = 1, kDirBaseReloc = 5, kDirDebug = 6, kDirIat = 12;
constexpr size_t kCoffTimeDateStamp = 4;
constexpr size_t kSectionHeaderSize = 40;
constexpr uint32_t kSectionExecute = 0x20000000, kSectionWrite = 0x80000000;
constexpr uint16_t kRelocAbsolute = 0, kRelocDir64 = 10;

uint32_t pageRound(uint32_t size) { return (size + PeImage::kPageSize - 1) & ~(PeImage::kPageSize - 1); }

}  // namespace

bool PeSection::executable() const { return (characteristics & kSectionExecute) != 0; }
bool PeSection::writable() const { return (characteristics & kSectionWrite) != 0; }
uint32_t PeSection::mappedSize() const { return pageRound(std::max(virtualSize, rawSize)); }

// Bounds-checked little-endian reads of the file: a short file is a truncated image.
class FileReader {
 public:
  explicit FileReader(const std::vector<uint8_t>& file) : file_(file) {}
  template <class T>
  T at(size_t offset, const char* what) const {
    if (offset > file_.size() || file_.size() - offset < sizeof(T)) {
      throw LoadError(std::string("truncated image: ") + what + " at file offset " + hex(offset) +
                      " lies past the end of the file (" + std::to_string(file_.size()) + " bytes)");
    }
    T value;
    std::memcpy(&value, file_.data() + offset, sizeof value);
    return value;
  }

 private:
  const std::vector<uint8_t>& file_;
};

PeImage PeImage::fromFile(const std::string& path) { return parse(readInputFile(path, "image", kMaxImageSize)); }

PeImage PeImage::parse(std::vector<uint8_t> file) {
  PeImage image;
  image.file_ = std::move(file);
  image.parseHeaders();
  return image;
}

void PeImage::parseHeaders() {
  FileReader read(file_);
  if (read.at<uint16_t>(0, "DOS header") != kDosMagic) throw LoadError("not a PE image: no MZ signature at offset 0");
  const size_t pe = read.at<uint32_t>(kDosLfanew, "DOS header e_lfanew");
  if (read.at<uint32_t>(pe, "PE signature") != kPeSignature) {
    throw LoadError("not a PE image: no PE signature at offset " + hex(pe));
  }
  const size_t coff = pe + 4;
  const uint16_t machine = read.at<uint16_t>(coff + kCoffMachine, "COFF header");
  if (machine != kMachineAmd64)
    throw LoadError("wrong machine " + hex(machine) + ": an x64 SMM driver is AMD64 (0x8664)");
  const uint16_t sectionCount = read.at<uint16_t>(coff + kCoffSectionCount, "COFF header");
  const uint16_t optionalSize = read.at<uint16_t>(coff + kCoffOptionalSize, "COFF header");
  const uint16_t characteristics = read.at<uint16_t>(coff + kCoffCharacteristics, "COFF header");

  const size_t opt = coff + kCoffHeaderSize;
  const uint16_t magic = read.at<uint16_t>(opt + kOptMagic, "optional header");
  if (magic != kOptionalMagicPe32Plus)
    throw LoadError("not PE32+: optional header magic " + hex(magic) + ", expected 0x20b");
  if (optionalSize < kOptDirectories)
    throw LoadError("optional header too small: " + std::to_string(optionalSize) + " bytes");
  entryRva_ = read.at<uint32_t>(opt + kOptEntry, "optional header");
  preferredBase_ = read.at<uint64_t>(opt + kOptImageBase, "optional header");
  const uint32_t sectionAlignment = read.at<uint32_t>(opt + kOptSectionAlignment, "optional header");
  sizeOfImage_ = read.at<uint32_t>(opt + kOptSizeOfImage, "optional header");
  sizeOfHeaders_ = read.at<uint32_t>(opt + kOptSizeOfHeaders, "optional header");
  const uint16_t subsystem = read.at<uint16_t>(opt + kOptSubsystem, "optional header");
  const uint32_t rvaCount = read.at<uint32_t>(opt + kOptRvaCount, "optional header");

  if (subsystem != kSubsystemEfiBootServiceDriver) {
    throw LoadError("wrong subsystem " + std::to_string(subsystem) +
                    ": an SMM driver is an EFI boot service driver (11)");
  }
  if (sectionAlignment != kPageSize) {
    throw LoadError("section alignment " + hex(sectionAlignment) + ": SMRAM protection needs 4 KiB (0x1000)");
  }
  if (sizeOfImage_ == 0 || sizeOfImage_ % kPageSize != 0 || sizeOfHeaders_ > sizeOfImage_) {
    throw LoadError("bad image size " + hex(sizeOfImage_) + " (headers " + hex(sizeOfHeaders_) + ")");
  }
  // The layout allocates SizeOfImage bytes: a size no driver has is refused before that.
  if (sizeOfImage_ > kMaxImageSize) {
    throw LoadError("image size " + hex(sizeOfImage_) + " is more than a driver may have (" + hex(kMaxImageSize) + ")");
  }
  if (sizeOfHeaders_ > file_.size()) {
    throw LoadError("truncated image: headers of " + hex(sizeOfHeaders_) + " bytes, file of " + hex(file_.size()));
  }

  auto directory = [&](uint32_t index, uint32_t& rva, uint32_t& size) {
    rva = size = 0;
    if (index >= rvaCount || kOptDirectories + 8 * (index + 1) > optionalSize) return;
    rva = read.at<uint32_t>(opt + kOptDirectories + 8 * index, "data directory");
    size = read.at<uint32_t>(opt + kOptDirectories + 8 * index + 4, "data directory");
  };
  uint32_t rva = 0, size = 0;
  directory(kDirImport, rva, size);
  if (size != 0) throw LoadError("image has an import table: an SMM driver links against nothing");
  directory(kDirIat, rva, size);
  if (size != 0) throw LoadError("image has an import address table: an SMM driver links against nothing");

  parseSections(opt + optionalSize, sectionCount);
  uint64_t sectionsEnd = 0;
  for (const auto& section : sections_)
    sectionsEnd = std::max<uint64_t>(sectionsEnd, section.virtualAddress + section.mappedSize());
  if (sizeOfImage_ > std::max<uint64_t>(sectionsEnd, pageRound(sizeOfHeaders_))) {
    throw LoadError("image size " + hex(sizeOfImage_) + " is more than its sections span (" + hex(sectionsEnd) + ")");
  }

  const PeSection* entry = sectionAt(entryRva_);
  if (entry == nullptr || !entry->executable()) {
    throw LoadError("entry point RVA " + hex(entryRva_) + " is not inside an executable section");
  }

  directory(kDirDebug, rva, size);
  parseBuildId(read.at<uint32_t>(coff + kCoffTimeDateStamp, "COFF header"), rva, size);

  directory(kDirBaseReloc, rva, size);
  if ((characteristics & kFileRelocsStripped) != 0 || size == 0) {
    throw LoadError("image has no base relocations: it cannot be loaded at an SMRAM address of the core's choosing");
  }
  parseRelocations(rva, size);
}

void PeImage::parseSections(size_t sectionTable, uint16_t count) {
  FileReader read(file_);
  if (count == 0) throw LoadError("image has no sections");
  for (uint16_t i = 0; i < count; ++i) {
    const size_t at = sectionTable + i * kSectionHeaderSize;
    PeSection section;
    char name[9] = {};
    for (int c = 0; c < 8; ++c) {
      // Kept printable: the name goes into one-line errors and the report.
      const uint8_t byte = read.at<uint8_t>(at + c, "section table");
      name[c] = byte == 0 ? '\0' : byte < 0x20 || byte >= 0x7F ? '?' : static_cast<char>(byte);
    }
    section.name = name;
    section.virtualSize = read.at<uint32_t>(at + 8, "section table");
    section.virtualAddress = read.at<uint32_t>(at + 12, "section table");
    section.rawSize = read.at<uint32_t>(at + 16, "section table");
    section.rawOffset = read.at<uint32_t>(at + 20, "section table");
    section.characteristics = read.at<uint32_t>(at + 36, "section table");

    if (section.executable() && section.writable()) {
      throw LoadError("section " + section.name + " is writable and executable: SMRAM code must be read-only");
    }
    if (section.virtualAddress % kPageSize != 0) {
      throw LoadError("section " + section.name + " at RVA " + hex(section.virtualAddress) + " is not 4 KiB aligned");
    }
    // A size past the image is refused before it is rounded: rounding 0xFFFFF001 or more
    // up to a page would wrap to 0.
    if (section.virtualAddress < sizeOfHeaders_ || std::max(section.virtualSize, section.rawSize) > sizeOfImage_ ||
        uint64_t{section.virtualAddress} + section.mappedSize() > sizeOfImage_) {
      throw LoadError("section " + section.name + " at RVA " + hex(section.virtualAddress) + " lies outside the image");
    }
    if (section.rawSize != 0 && uint64_t{section.rawOffset} + section.rawSize > file_.size()) {
      throw LoadError("truncated image: section " + section.name + " needs file bytes up to " +
                      hex(uint64_t{section.rawOffset} + section.rawSize) + ", file has " + hex(file_.size()));
    }
    for (const auto& other : sections_) {
      if (section.virtualAddress < other.virtualAddress + other.mappedSize() &&
          other.virtualAddress < section.virtualAddress + section.mappedSize()) {
        throw LoadError("sections " + other.name + " and " + section.name + " overlap");
      }
    }
    sections_.push_back(section);
  }
}

const PeSection* PeImage::sectionAt(uint32_t rva) const {
  for (const auto& section : sections_) {
    if (rva >= section.virtualAddress && rva - section.virtualAddress < section.mappedSize()) return &section;
  }
  return nullptr;
}

// The relocation directory is an RVA range: read from the file bytes of the section that
// holds it, so nothing the size of the image is allocated before every fixup is checked.
void PeImage::parseRelocations(uint32_t rva, uint32_t size) {
  const PeSection* section = sectionAt(rva);
  if (section == nullptr || uint64_t{rva} + size > uint64_t{section->virtualAddress} + section->rawSize) {
    throw LoadError("relocation directory at RVA " + hex(rva) + " (" + std::to_string(size) +
                    " bytes) lies outside the image's section data");
  }
  const std::vector<uint8_t> directory(file_.begin() + section->rawOffset + (rva - section->virtualAddress),
                                       file_.begin() + section->rawOffset + (rva - section->virtualAddress) + size);
  FileReader read(directory);
  uint32_t offset = 0;
  while (offset < size) {
    const uint32_t page = read.at<uint32_t>(offset, "relocation block");
    const uint32_t blockSize = read.at<uint32_t>(offset + 4, "relocation block");
    if (blockSize < 8 || blockSize % 2 != 0 || blockSize > size - offset) {
      throw LoadError("malformed relocation block at RVA " + hex(rva + offset) + " (size " + std::to_string(blockSize) +
                      ")");
    }
    for (uint32_t e = 8; e < blockSize; e += 2) {
      const uint16_t entry = read.at<uint16_t>(offset + e, "relocation entry");
      const uint16_t type = entry >> 12;
      const uint64_t target = uint64_t{page} + (entry & 0x0FFF);
      if (type == kRelocAbsolute) continue;  // padding to a 32-bit block size
      if (type != kRelocDir64) {
        throw LoadError("relocation type " + std::to_string(type) + " at RVA " + hex(target) +
                        " is not supported: an x64 image uses DIR64 (10) only");
      }
      if (target + 8 > sizeOfImage_) throw LoadError("relocation at RVA " + hex(target) + " lies outside the image");
      relocations_.push_back(static_cast<uint32_t>(target));
    }
    offset += blockSize;
  }
  if (relocations_.empty()) throw LoadError("image has a relocation directory without a single fixup");
}

std::vector<uint8_t> PeImage::layout(uint64_t base) const {
  std::vector<uint8_t> memory(sizeOfImage_, 0);
  std::memcpy(memory.data(), file_.data(), sizeOfHeaders_);
  for (const auto& section : sections_) {
    if (section.rawSize) {
      std::memcpy(memory.data() + section.virtualAddress, file_.data() + section.rawOffset, section.rawSize);
    }
  }
  const uint64_t delta = base - preferredBase_;
  for (uint32_t target : relocations_) {
    uint64_t value;
    std::memcpy(&value, memory.data() + target, sizeof value);
    value += delta;
    std::memcpy(memory.data() + target, &value, sizeof value);
  }
  return memory;
}

}  // namespace emu
