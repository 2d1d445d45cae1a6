// A PE32+ image checked the way an SMM core checks a driver before it loads it into
// SMRAM, and laid out at a base of the loader's choosing with every base relocation
// applied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emu/base/LoadError.h"

namespace emu {

struct PeSection {
  std::string name;
  uint32_t virtualAddress = 0;  // RVA
  uint32_t virtualSize = 0;
  uint32_t rawOffset = 0;
  uint32_t rawSize = 0;
  uint32_t characteristics = 0;

  bool executable() const;
  bool writable() const;
  // The span the section occupies once loaded, rounded up to whole pages.
  uint32_t mappedSize() const;
};

// Which build an image is: its link time and the CodeView record that names its PDB.
struct BuildId {
  uint32_t timeDateStamp = 0;
  std::string pdbGuid;  // registry form
  uint32_t pdbAge = 0;
  std::string pdbPath;  // as the linker wrote it
};

class PeImage {
 public:
  static constexpr uint32_t kPageSize = 0x1000;
  static constexpr uint16_t kMachineAmd64 = 0x8664;
  static constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;
  // Far more than any SMM driver needs; a bigger SizeOfImage or file is refused unread.
  static constexpr uint32_t kMaxImageSize = 16u << 20;

  // Checks the headers and every size in them against the file before anything is
  // allocated for the image; throws LoadError naming the first thing that is wrong.
  static PeImage parse(std::vector<uint8_t> file);
  static PeImage fromFile(const std::string& path);

  uint64_t preferredBase() const { return preferredBase_; }
  uint32_t entryRva() const { return entryRva_; }
  uint32_t sizeOfImage() const { return sizeOfImage_; }
  uint32_t sizeOfHeaders() const { return sizeOfHeaders_; }
  const std::vector<PeSection>& sections() const { return sections_; }
  // The section holding an RVA, or nullptr (the headers, a gap).
  const PeSection* sectionAt(uint32_t rva) const;
  size_t relocationCount() const { return relocations_.size(); }
  const std::vector<uint32_t>& relocations() const { return relocations_; }  // RVAs of DIR64 fixups
  // Absent when the image has no CodeView debug record (which does not stop a load).
  const std::optional<BuildId>& buildId() const { return buildId_; }

  // The image as it lies in memory at `base`: headers, sections at their RVAs, zero fill,
  // every DIR64 fixup moved by base - preferredBase.
  std::vector<uint8_t> layout(uint64_t base) const;

 private:
  PeImage() = default;
  void parseHeaders();
  void parseSections(size_t sectionTable, uint16_t count);
  void parseRelocations(uint32_t rva, uint32_t size);
  void parseBuildId(uint32_t timeDateStamp, uint32_t debugRva, uint32_t debugSize);

  std::vector<uint8_t> file_;
  uint64_t preferredBase_ = 0;
  uint32_t entryRva_ = 0;
  uint32_t sizeOfImage_ = 0;
  uint32_t sizeOfHeaders_ = 0;
  std::vector<PeSection> sections_;
  std::vector<uint32_t> relocations_;  // RVAs of DIR64 fixups
  std::optional<BuildId> buildId_;
};

}  // namespace emu
