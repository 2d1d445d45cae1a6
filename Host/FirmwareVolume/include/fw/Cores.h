// The phase cores an image holds, found wherever they sit (nested volumes, compressed
// sections): the PEI core, whose machine type every PEIM in the image must share, and the
// SMM cores, without which no SMM driver is ever dispatched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fw/Model.h"

namespace fw {

// IMAGE_FILE_MACHINE_* of the PE/COFF header (TE images carry the same field).
namespace machine {
inline constexpr uint16_t kIa32 = 0x014C;
inline constexpr uint16_t kX64 = 0x8664;
inline constexpr uint16_t kArm = 0x01C2;
inline constexpr uint16_t kAarch64 = 0xAA64;
inline constexpr uint16_t kRiscv64 = 0x5064;
}  // namespace machine

// "IA32", "X64", ... as a build names its architectures; else the number in hex.
std::string machineName(uint16_t machine);

struct CoreFile {
  Guid name;
  uint8_t type = 0;                 // ffs::kTypePeiCore, kTypeSmmCore, ...
  std::optional<std::string> ui;    // its user-interface name
  std::optional<uint16_t> machine;  // of its PE32 or TE section; none when it has neither
};

struct Cores {
  std::vector<CoreFile> files;  // every core file, in image order

  const CoreFile* first(uint8_t type) const;
  const CoreFile* peiCore() const { return first(ffs::kTypePeiCore); }
  // The core that loads traditional SMM drivers (file type SMM, combined SMM/DXE).
  const CoreFile* smmCore() const { return first(ffs::kTypeSmmCore); }
};

Cores findCores(const Image& image);

// Whether a driver of this file type runs only under an SMM core.
bool needsSmmCore(uint8_t fileType);

}  // namespace fw
