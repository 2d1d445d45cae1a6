#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace uefi {

// A GUID as the platform's headers initialise one: { Data1, Data2, Data3, { Data4 } }.
struct GuidFields {
  uint32_t data1;
  uint16_t data2, data3;
  std::array<uint8_t, 8> data4;
};

// A UEFI GUID in its 16-byte memory form.
struct Guid {
  std::array<uint8_t, 16> bytes{};

  // The first three fields are little-endian in memory, the last eight bytes as written.
  static constexpr Guid of(const GuidFields& fields) {
    Guid guid;
    for (size_t i = 0; i < 4; ++i) guid.bytes[i] = static_cast<uint8_t>(fields.data1 >> (8 * i));
    for (size_t i = 0; i < 2; ++i) guid.bytes[4 + i] = static_cast<uint8_t>(fields.data2 >> (8 * i));
    for (size_t i = 0; i < 2; ++i) guid.bytes[6 + i] = static_cast<uint8_t>(fields.data3 >> (8 * i));
    for (size_t i = 0; i < 8; ++i) guid.bytes[8 + i] = fields.data4[i];
    return guid;
  }

  // Registry form "7650A0F2-0D91-4B0C-923B-BDCF22D16435"; nullopt if malformed.
  static std::optional<Guid> parse(std::string_view text);
  std::string str() const;
  bool operator==(const Guid& other) const { return bytes == other.bytes; }
  bool operator<(const Guid& other) const { return bytes < other.bytes; }
};

}  // namespace uefi
