// How a HOB list lies in memory: records one after the other, each on an 8-byte boundary,
// each starting with the 8-byte generic header (type, length, reserved); a GUID-extension
// record adds its name, then its data. The list ends with an end-of-list record.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "uefi/Guid.h"

namespace sim::hob {

inline constexpr uint16_t kGuidExtension = 0x0004;
inline constexpr uint16_t kEndOfList = 0xFFFF;
inline constexpr size_t kGenericHeaderSize = 8;
inline constexpr size_t kNameOffset = 8;       // a GUID-extension record's name
inline constexpr size_t kGuidHeaderSize = 24;  // the generic header and the name
inline constexpr size_t kAlignment = 8;

struct Header {
  uint16_t type;
  uint16_t length;
};

// The generic header of the record at `at`; the caller has checked that it lies in the list.
inline Header headerAt(const std::vector<uint8_t>& list, size_t at) {
  return {static_cast<uint16_t>(list[at] | list[at + 1] << 8), static_cast<uint16_t>(list[at + 2] | list[at + 3] << 8)};
}

// The name of the GUID-extension record at `at`; the caller has checked its header lies in the list.
inline uefi::Guid nameAt(const std::vector<uint8_t>& list, size_t at) {
  uefi::Guid name;
  std::copy_n(list.begin() + static_cast<std::ptrdiff_t>(at + kNameOffset), name.bytes.size(), name.bytes.begin());
  return name;
}

// The data of the first GUID-extension record of a name, as the module's lookup walks the
// list: the end-of-list record, a record shorter than the generic header or one running
// past the list ends the walk with none.
inline std::optional<std::vector<uint8_t>> firstGuidData(const std::vector<uint8_t>& list, const uefi::Guid& name) {
  size_t at = 0;
  while (at + kGenericHeaderSize <= list.size()) {
    const auto [type, length] = headerAt(list, at);
    if (type == kEndOfList || length < kGenericHeaderSize || at + length > list.size()) break;
    if (type == kGuidExtension && length >= kGuidHeaderSize && nameAt(list, at) == name) {
      return std::vector<uint8_t>(list.begin() + static_cast<std::ptrdiff_t>(at + kGuidHeaderSize),
                                  list.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    at += length;
  }
  return std::nullopt;
}

}  // namespace sim::hob
