#include "uefi/Guid.h"

#include <cstdio>

namespace uefi {
namespace {

std::optional<uint8_t> hexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// Reads `digits` hex digits at `pos` as one big-endian number.
std::optional<uint64_t> hexField(std::string_view text, size_t pos, size_t digits) {
  // Nothing here checks the length: the caller guarantees pos + digits lies within the text, and
  // at most 16 digits fit the result.
  uint64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    auto digit = hexDigit(text[pos + i]);
    if (!digit) return std::nullopt;
    // "1A" goes from 1 to (1 << 4) | 10 = 26.
    value = (value << 4) | *digit;
  }
  return value;
}

void putLittleEndian(Guid& guid, size_t offset, uint64_t value, size_t size) {
  // 0x7650A0F2 with size 4 is stored as F2 A0 50 76.
  for (size_t i = 0; i < size; ++i) guid.bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t getLittleEndian(const Guid& guid, size_t offset, size_t size) {
  uint64_t value = 0;
  // Widened before the shift: as an int, a byte of 0x80 or more shifted by 24 would go negative
  // and fill the upper half with ones.
  for (size_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(guid.bytes[offset + i]) << (8 * i);
  return value;
}

}  // namespace

// Registry form: Data1-Data2-Data3-Data4[0..1]-Data4[2..7]. The first three fields are
// little-endian in memory, the last eight bytes are stored as written.
std::optional<Guid> Guid::parse(std::string_view text) {
  // 32 digits and four dashes; this check also keeps every index below in bounds.
  if (text.size() != 36) return std::nullopt;
  for (size_t dash : {8u, 13u, 18u, 23u}) {
    if (text[dash] != '-') return std::nullopt;
  }
  Guid guid;
  auto data1 = hexField(text, 0, 8);
  auto data2 = hexField(text, 9, 4);
  auto data3 = hexField(text, 14, 4);
  if (!data1 || !data2 || !data3) return std::nullopt;
  putLittleEndian(guid, 0, *data1, 4);
  putLittleEndian(guid, 4, *data2, 2);
  putLittleEndian(guid, 6, *data3, 2);
  // The jump from 21 to 24 steps over the dash at 23.
  static constexpr size_t kData4Pos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < 8; ++i) {
    auto byte = hexField(text, kData4Pos[i], 2);
    if (!byte) return std::nullopt;
    guid.bytes[8 + i] = static_cast<uint8_t>(*byte);
  }
  return guid;
}

std::string Guid::str() const {
  char text[37];
  std::snprintf(text, sizeof text, "%08llX-%04llX-%04llX-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned long long>(getLittleEndian(*this, 0, 4)),
                static_cast<unsigned long long>(getLittleEndian(*this, 4, 2)),
                static_cast<unsigned long long>(getLittleEndian(*this, 6, 2)), bytes[8], bytes[9], bytes[10], bytes[11],
                bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

}  // namespace uefi
