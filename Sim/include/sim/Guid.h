#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// A UEFI GUID in its 16-byte memory form.
struct Guid {
  std::array<uint8_t, 16> bytes{};

  // Registry form "7650A0F2-0D91-4B0C-923B-BDCF22D16435"; nullopt if malformed.
  static std::optional<Guid> parse(std::string_view text);
  std::string str() const;
  bool operator==(const Guid& other) const { return bytes == other.bytes; }
  bool operator<(const Guid& other) const { return bytes < other.bytes; }
};

// The GUIDs the platform model knows by name.
namespace guids {
Guid smmBase2();
Guid smmAccess2();
Guid loadedImage();
Guid hobList();
Guid dataBlock1Hob();
Guid dataBlock2Hob();
Guid dataBlock3Hob();
Guid dataBlock1Protocol();
Guid dataBlock2Protocol();
Guid dataBlock3Protocol();
}  // namespace guids

// A readable name for a known GUID, else its registry form.
std::string guidName(const Guid& guid);

}  // namespace sim
